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
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

std::string TwoDigits(std::int64_t n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

// |value| times 10^shift, rounded to `decimals` places with halves away from
// zero, as a spreadsheet rounds: on the shortest decimal that reads back as
// `value` (0.025 is 0.025 there, not the 0.0250000000000000013 it stores).
std::string RoundedDecimal(double value, int shift, int decimals) {
  char buf[32];
  const auto result =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  const std::string_view exp = sci.substr(e + 1);
  std::from_chars(exp.data() + (exp.front() == '+' ? 1 : 0), exp.data() + exp.size(), exponent);
  // Digits of the rounded number scaled to an integer: those left of the point
  // once it has moved `shift + decimals` places.
  const int kept = exponent + 1 + shift + decimals;
  std::string whole;
  bool up = false;
  if (kept > 0) {
    whole = digits.substr(0, std::min<std::size_t>(digits.size(), kept));
    whole.append(static_cast<std::size_t>(kept) - whole.size(), '0');
    up = static_cast<std::size_t>(kept) < digits.size() && digits[kept] >= '5';
  } else {
    whole = "0";
    up = kept == 0 && digits[0] >= '5';
  }
  if (up) {
    std::size_t i = whole.size();
    while (i > 0 && whole[i - 1] == '9')
      whole[--i] = '0';
    if (i == 0) {
      whole.insert(whole.begin(), '1');
    } else {
      ++whole[i - 1];
    }
  }
  const auto places = static_cast<std::size_t>(decimals);
  if (whole.size() <= places) whole.insert(0, places + 1 - whole.size(), '0');
  if (places > 0) whole.insert(whole.size() - places, ".");
  const bool zero = whole.find_first_not_of("0.") == std::string::npos;
  return (value < 0 && !zero ? "-" : "") + whole;
}

// A number in the General format: the fewest digits that read back as it, up
// to 11 significant ones, in scientific notation where plain digits would not
// fit ("1.2345678901E+13").
std::string GeneralNumber(double value) {
  if (value == 0) return "0";
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 11);
  std::string out(buf, result.ptr);
  if (const std::size_t e = out.find('e'); e != std::string::npos) out[e] = 'E';
  return out;
}

}  // namespace

NumberFormat ShapeOfBuiltinFormat(int id) {
  if (id == 0) return NumberShape::kGeneral;
  if (id == 9) return {NumberShape::kPercent, 0};
  if (id == 10) return {NumberShape::kPercent, 2};
  if (id >= 14 && id <= 17) return NumberShape::kDate;
  if (id == 22) return NumberShape::kDateTime;
  if ((id >= 18 && id <= 21) || id == 45 || id == 47) return NumberShape::kTime;
  if (id == 46) return NumberShape::kDuration;
  // The East Asian built-in date formats.
  if ((id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
    return NumberShape::kDate;
  if (id == 32 || id == 33) return NumberShape::kTime;
  return NumberShape::kNumber;
}

NumberFormat ShapeOfFormatCode(std::string_view code) {
  if (code.size() == 7) {
    std::string lower(code);
    for (char& c : lower)
      c = static_cast<char>(c | 0x20);
    if (lower == "general") return NumberShape::kGeneral;
  }
  bool date = false;
  bool percent = false;
  int decimals = -1;  // digits after the point, once there is a point
  bool time = false;
  bool month = false;
  bool digits = false;
  // Only the first section counts: it shows the positive numbers dates are.
  for (std::size_t i = 0; i < code.size() && code[i] != ';'; ++i) {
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
      if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos)
        return NumberShape::kDuration;
      i = end;
    } else if (c == 'y' || c == 'd') {
      date = true;
    } else if (c == 'h' || c == 's') {
      time = true;
    } else if (c == 'm') {
      month = true;
    } else if (code[i] == '0' || code[i] == '#' || code[i] == '?') {
      digits = true;
      if (decimals >= 0) ++decimals;
    } else if (code[i] == '.') {
      decimals = 0;
    } else if (code[i] == '%') {
      percent = true;
    }
  }
  if (date && time) return NumberShape::kDateTime;
  if (date) return NumberShape::kDate;
  if (time) return NumberShape::kTime;
  if (month && !digits) return NumberShape::kDate;
  if (percent) return {NumberShape::kPercent, std::max(decimals, 0)};
  return NumberShape::kNumber;
}

std::string ShowNumber(std::string_view number, const NumberFormat& format, bool epoch_1904) {
  const NumberShape shape = format.shape;
  if (shape == NumberShape::kNumber) return std::string(number);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) {
    return std::string(number);
  }
  if (shape == NumberShape::kGeneral) return GeneralNumber(value);
  if (shape == NumberShape::kPercent)
    return RoundedDecimal(value, 2, std::min(format.decimals, 15)) + "%";
  if (value < 0 || value > 2958465.0) return std::string(number);  // 9999-12-31
  auto seconds = static_cast<std::int64_t>(std::llround(value * 86400.0));
  std::int64_t days = seconds / 86400;
  seconds %= 86400;
  const std::string clock = TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
                            TwoDigits(seconds % 60);
  if (shape == NumberShape::kTime) return clock;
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
    if (!epoch_1904 && days > 60) --from_1970;
    const CivilDate d = CivilFromDays(from_1970);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month,
                  d.day);
    date = buf;
  }
  return shape == NumberShape::kDate ? date : date + " " + clock;
}

}  // namespace docreader
