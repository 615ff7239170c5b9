// How a spreadsheet cell's number format shows its value: dates and times,
// which a workbook stores as days since its epoch, the General format, whose
// numbers are stored with every digit a double holds, and number codes with
// their decimals, exponents, separators, percentages, fractions and text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "docreader/number_code.h"

namespace docreader {

enum class NumberShape {
  kGeneral,   // at most 11 significant digits, as a cell of normal width shows them
  kCode,      // as its number code shows it
  kDate,      // YYYY-MM-DD
  kDateTime,  // YYYY-MM-DD HH:MM:SS
  kTime,      // HH:MM:SS
  kDuration,  // hours past 24 kept: [h]:mm:ss
};

struct NumberFormat {
  NumberFormat() = default;
  NumberFormat(NumberShape s) : shape(s) {}  // NOLINT: a shape is a format
  explicit NumberFormat(std::shared_ptr<const NumberCode> c)
      : shape(c && c->ShowsNumbers() ? NumberShape::kCode : NumberShape::kGeneral),
        code(std::move(c)) {}

  NumberShape shape = NumberShape::kGeneral;
  std::shared_ptr<const NumberCode> code;  // of kCode, or one that only shows text
};

// The shape of a format given by its code ("yyyy-mm-dd", "0.00", "[h]:mm").
NumberFormat ShapeOfFormatCode(std::string_view code);
// The shape of a built-in format number (14 is a short date, 20 a time, 4
// "#,##0.00").
NumberFormat ShapeOfBuiltinFormat(int id);

// The stored value `number` shown in `format`; `epoch_1904` for workbooks
// that count days from 1904. A value that is no number, or that lies outside
// the years 0 to 9999, is shown as stored.
std::string ShowNumber(std::string_view number, const NumberFormat& format, bool epoch_1904);

// A text cell's `text` as `format`'s text section shows it ("0;-0;0;\"Note: \"@").
std::string ShowText(std::string_view text, const NumberFormat& format);

}  // namespace docreader
