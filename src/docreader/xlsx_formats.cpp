/*
 * Sorts a number format into a shape, then shows a stored value in that shape. A format number or
 * code is classified first, codes that turn out not to be dates or times going on to
 * NumberCode::Parse, and the resulting NumberFormat is handed to ShowNumber or ShowText with a
 * cell's stored text. ShowNumber gives its input back unchanged, rather than an error, when that
 * is no finite number or lies outside the date range. Dates and times are worked out in whole
 * seconds, then whole days, then a calendar date.
 */
#include "docreader/xlsx_formats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace docreader {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date `days` after 1970-01-01.
CivilDate CivilFromDays(std::int64_t days) {
  // Counts from 0000-03-01 instead, so that the leap day is the last day of its year. Day 0
  // becomes 719468: era 4, day 135080 of the era, year 369, day 306 of that year, which is
  // 1970-01-01.
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down: -1 gives era
  // -1 and not 0, which keeps doe within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0; five of them from March on take 153 days.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

std::string TwoDigits(std::int64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

}  // namespace

// In code 13 the escaped question mark keeps the characters after it from forming a trigraph.
NumberFormat ShapeOfBuiltinFormat(int id) {
  // The codes of the built-in number formats, by number; the currency ones
  // as an English (US) workbook shows them.
  static constexpr std::pair<int, std::string_view> kCodes[] = {
      {1, "0"},
      {2, "0.00"},
      {3, "#,##0"},
      {4, "#,##0.00"},
      {5, "$#,##0_);($#,##0)"},
      {6, "$#,##0_);[Red]($#,##0)"},
      {7, "$#,##0.00_);($#,##0.00)"},
      {8, "$#,##0.00_);[Red]($#,##0.00)"},
      {9, "0%"},
      {10, "0.00%"},
      {11, "0.00E+00"},
      {12, "# ?/?"},
      {13, "# ?\?/??"},
      {37, "#,##0 ;(#,##0)"},
      {38, "#,##0 ;[Red](#,##0)"},
      {39, "#,##0.00;(#,##0.00)"},
      {40, "#,##0.00;[Red](#,##0.00)"},
      {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
      {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
      {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
      {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)"},
      {48, "##0.0E+0"},
  };
  for (const auto& [number, code] : kCodes)
    if (number == id) return NumberFormat(NumberCode::Parse(code));
  // The layout of the format itself is dropped: 14 to 17 all print as YYYY-MM-DD.
  if (id >= 14 && id <= 17) return NumberShape::kDate;
  if (id == 22) return NumberShape::kDateTime;
  if ((id >= 18 && id <= 21) || id == 45 || id == 47) return NumberShape::kTime;
  if (id == 46) return NumberShape::kDuration;
  // The East Asian built-in date formats.
  if ((id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
    return NumberShape::kDate;
  if (id == 32 || id == 33) return NumberShape::kTime;
  return NumberShape::kGeneral;  // text (49), or a number no workbook defines
}

NumberFormat ShapeOfFormatCode(std::string_view code) {
  if (code.size() == 7) {
    std::string lower(code);
    for (char& c : lower)
      c = static_cast<char>(c | 0x20);
    if (lower == "general") return NumberShape::kGeneral;
  }
  bool date = false;
  bool time = false;
  bool month = false;
  bool digits = false;
  // Only the first section counts: it shows the positive numbers dates are.
  for (std::size_t i = 0; i < code.size() && code[i] != ';'; ++i) {
    // Punctuation is compared through code[i], because setting this bit would turn '[' into '{'.
    const char c = static_cast<char>(code[i] | 0x20);  // ASCII letters in lower case
    if (code[i] == '"') {
      const std::size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (code[i] == '\\' || code[i] == '_' || code[i] == '*') {
      ++i;  // an escaped or spacing character is shown, not read
    } else if (code[i] == '[') {
      // A colour or a locale, or the elapsed hours, minutes or seconds of a duration.
      const std::size_t end = code.find(']', i);
      if (end == std::string_view::npos) break;
      const std::string_view inner = code.substr(i + 1, end - i - 1);
      // "[h]" or "[mm]" settles the shape at once. Other brackets must be skipped whole, or the d
      // of "[Red]" would count as a day.
      if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos)
        return NumberShape::kDuration;
      i = end;
    } else if (c == 'y' || c == 'd') {
      date = true;
    } else if (c == 'h' || c == 's') {
      time = true;
    } else if (c == 'm') {
      // An m may be months or minutes, so it is weighed after the scan: "h:mm" is a time through
      // its h, "mmm" alone a date.
      month = true;
    } else if (code[i] == '0' || code[i] == '#' || code[i] == '?') {
      digits = true;
    }
  }
  if (date && time) return NumberShape::kDateTime;
  if (date) return NumberShape::kDate;
  if (time) return NumberShape::kTime;
  if (month && !digits) return NumberShape::kDate;
  // A code that shows no numbers gets the General shape here but stays attached for ShowText.
  return NumberFormat(NumberCode::Parse(code));
}

std::string ShowNumber(std::string_view number, const NumberFormat& format, bool epoch_1904) {
  const NumberShape shape = format.shape;
  if (shape == NumberShape::kGeneral && GeneralShowsAsStored(number)) return std::string(number);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole text must be a number: "12x" and an empty value come back as stored.
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
    return std::string(number);
  }
  if (shape == NumberShape::kGeneral) return GeneralNumber(value);
  if (shape == NumberShape::kCode) return format.code->Show(value);
  if (value < 0 || value > 2958465.0) return std::string(number);  // 9999-12-31
  // Rounding before the split lets a carry reach the day: 0.999999 becomes 86400 seconds, so day 1
  // at 00:00:00 and not 24:00:00 on day 0.
  auto seconds = static_cast<std::int64_t>(std::llround(value * 86400.0));
  std::int64_t days = seconds / 86400;
  seconds %= 86400;
  const std::string clock = TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
                            TwoDigits(seconds % 60);
  if (shape == NumberShape::kTime) return clock;
  // 1.5 is day 1 and 43200 seconds, hence 24 + 12 hours: "36:00:00".
  if (shape == NumberShape::kDuration) {
    return std::to_string(days * 24 + seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
           TwoDigits(seconds % 60);
  }
  std::string date;
  if (!epoch_1904 && days == 60) {
    date = "1900-02-29";  // the day the 1900 system counts though it never was
  } else {
    // Day 1 is 1900-01-01 (or 1904-01-02); the 1900 system counts a
    // 29 February 1900, so its days from 61 on are one short of the calendar.
    std::int64_t from_1970 = epoch_1904 ? days - 24107 : days - 25568;
    // Day 61 gives 61 - 25568 - 1 = -25508, which is 1900-03-01.
    if (!epoch_1904 && days > 60) --from_1970;
    const CivilDate d = CivilFromDays(from_1970);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month,
                  d.day);
    date = buf;
  }
  return shape == NumberShape::kDate ? date : date + " " + clock;
}

// Date and time shapes carry no code, so text in such cells passes through unchanged.
std::string ShowText(std::string_view text, const NumberFormat& format) {
  return format.code ? format.code->ShowText(text) : std::string(text);
}

}  // namespace docreader
