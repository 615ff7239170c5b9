/*
 * Turns numbers and JSON values into text. ArgumentText chooses the form by JSON type;
 * floating-point numbers, and integers unless their digits are asked for, go through FormatNumber.
 * That takes the shortest scientific form from to_chars and moves the decimal point itself when
 * the exponent is small.
 */
#include "mcpservermanager/arg_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mcpservermanager {
std::string FormatNumber(double value) {
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  // sci: [-]d[.ddd]e(+|-)XX
  const std::size_t e = sci.find('e');
  const bool negative = sci.front() == '-';
  std::string digits;
  for (char c : sci.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  // atoi reads the sign as well: "+06" gives 6, "-05" gives -5.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exponent < -4 || exponent >= 6) return std::string(sci);
  std::string out = negative ? "-" : "";
  if (exponent < 0) {
    out += "0.";
    // 0.00012 arrives as 1.2e-04: digits "12" and exponent -4 add three zeros after "0.", giving
    // "0.00012".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // Number of digits before the point. 1200 is 1.2e+03: point is 4, so "12" gets two zeros. 12.5
  // is 1.25e+01: point is 2, so "125" splits into "12" and "5".
  const auto point = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= point) {
    out += digits;
    out.append(point - digits.size(), '0');
  } else {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

std::string ArgumentText(const base::Json& value, bool integers_as_digits) {
  switch (value.type()) {
    case base::Json::value_t::string:
      return value.get<std::string>();
    case base::Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case base::Json::value_t::null:
      return "";
    case base::Json::value_t::number_integer:
      if (integers_as_digits) return std::to_string(value.get<std::int64_t>());
      return FormatNumber(value.get<double>());
    case base::Json::value_t::number_unsigned:
      if (integers_as_digits) return std::to_string(value.get<std::uint64_t>());
      return FormatNumber(value.get<double>());
    case base::Json::value_t::number_float:
      return FormatNumber(value.get<double>());
    default:
      return base::ToJsonText(value);
  }
}

}  // namespace mcpservermanager
