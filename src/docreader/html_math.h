// MathML as the plain text of its formula ("m = n", "x^2", "a/b"), for the
// HTML walk: a formula dropped would leave a sentence with a hole in it.
#pragma once

#include <gumbo.h>

#include <string>

namespace docreader {

// The text of a <math> element; its "alttext" when its elements give none.
// Elements nest no deeper than the walk that reached `math` allows.
std::string MathText(const GumboNode* math);

}  // namespace docreader
