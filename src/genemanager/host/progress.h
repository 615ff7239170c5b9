// How a gene's progress text becomes the fraction a progress callback gets.
#pragma once

#include <string_view>

namespace genemanager::host {

// The number at the start of `text`, as parseFloat reads it (leading blanks,
// a sign, decimal digits with a point and an exponent, 0x with hexadecimal
// digits and a p exponent, or inf; whatever follows is ignored), clamped into
// 0 to 1. The empty text, a text that does not start with a number, and nan
// give 0.
double ProgressFraction(std::string_view text);

}  // namespace genemanager::host
