// How a spreadsheet cell's number format shows its value, for the formats
// whose stored number reads otherwise: dates and times, which a workbook
// stores as days since its epoch, percentages, stored as fractions, and the
// General format, whose numbers are stored with every digit a double holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace docreader {

enum class NumberShape {
  kGeneral,   // at most 11 significant digits, as a cell of normal width shows them
  kNumber,    // the stored number as it is
  kDate,      // YYYY-MM-DD
  kDateTime,  // YYYY-MM-DD HH:MM:SS
  kTime,      // HH:MM:SS
  kDuration,  // hours past 24 kept: [h]:mm:ss
  kPercent,   // a hundred times the number, with the format's decimals and "%"
};

struct NumberFormat {
  NumberFormat() = default;
  NumberFormat(NumberShape s, int d = 0) : shape(s), decimals(d) {}  // NOLINT: a shape is a format

  NumberShape shape = NumberShape::kGeneral;
  int decimals = 0;  // of a percentage
};

// The shape of a format given by its code ("yyyy-mm-dd", "0.00", "[h]:mm").
NumberFormat ShapeOfFormatCode(std::string_view code);
// The shape of a built-in format number (14 is a short date, 20 a time).
NumberFormat ShapeOfBuiltinFormat(int id);

// The stored value `number` shown in `format`; `epoch_1904` for workbooks
// that count days from 1904. A value that is no number, or that lies outside
// the years 0 to 9999, is shown as stored.
std::string ShowNumber(std::string_view number, const NumberFormat& format, bool epoch_1904);

}  // namespace docreader
