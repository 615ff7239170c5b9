// A spreadsheet number format code ("#,##0.00;(#,##0.00);\"nil\"", "0.00E+00",
// "# ?/?") read once and applied to many numbers, the way a spreadsheet shows
// a number in it: sections by sign or condition, digit placeholders, the
// thousands separator and scaling, percent, exponent, fractions and literal
// text. Dates and times are not this code's business (xlsx_formats.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace docreader {

class NumberCode {
 public:
  // Null when the code has no section that shows a number or a text.
  static std::shared_ptr<const NumberCode> Parse(std::string_view code);

  // Whether a number shows by this code; one that only places text shows numbers as General.
  bool ShowsNumbers() const { return !sections_.empty(); }

  // `value` as the code shows it.
  std::string Show(double value) const;
  // A text cell's `text` as the code's text section shows it; as it is without one.
  std::string ShowText(std::string_view text) const;

  struct Section;

 private:
  std::vector<Section> sections_;
  std::shared_ptr<const Section> text_;
  bool conditions_ = false;
};

// The text the General format shows for `value`: the fewest digits that read
// back as it, at most 11 significant ones, in scientific notation where plain
// digits would not fit ("1.2345678901E+13").
std::string GeneralNumber(double value);

// Whether General shows the number stored as `stored` as it stands (a plain
// decimal of at most 11 significant digits and no needless zero), as most
// stored numbers are; the rest need reading.
bool GeneralShowsAsStored(std::string_view stored);

// |value| times 10^shift rounded half away from zero to a whole number, as
// its decimal digits; rounded on the shortest decimal that reads back as
// `value` (0.025 is 0.025 there, not the 0.0250000000000000013 it stores).
std::string ScaledRound(double value, int shift);

}  // namespace docreader
