/*
 * Does the non-template part of binding: it works out the names of a record field, turns JSON
 * values into text, and reads texts and floating-point numbers as integers, floats and booleans.
 * The readers and truncations report no error: a text that does not read becomes 0 or false, and a
 * number too large for its type is clamped. NameField serves the schema, the decoding and the
 * encoding of records alike, so a change to it moves all three together.
 */
#include "toolmanager/binding.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "base/utf8.h"
#include "toolmanager/similarity.h"

namespace toolmanager::binding {

// Without a tag the two names differ: "FilePath" gives the property "filePath" but the encoded key
// "FilePath". With a tag they are equal: "limit,omitempty" gives "limit" for both, and
// ",omitempty" keeps "FilePath" for both.
FieldNaming NameField(const char* name, const char* tag) {
  FieldNaming out;
  const std::string field = name;
  if (tag == nullptr) {
    out.property = field;
    if (!out.property.empty())
      out.property[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(field[0])));
    out.json_name = field;
    return out;
  }
  const std::string_view t = tag;
  if (t == "-") {
    out.skipped = true;
    return out;
  }
  const auto comma = t.find(',');
  const std::string_view given = t.substr(0, comma);
  if (comma != std::string_view::npos) {
    std::string_view options = t.substr(comma + 1);
    while (!options.empty()) {
      const auto next = options.find(',');
      if (options.substr(0, next) == "omitempty") out.omit_empty = true;
      if (next == std::string_view::npos) break;
      options.remove_prefix(next + 1);
    }
  }
  out.property = given.empty() ? field : std::string(given);
  out.json_name = out.property;
  return out;
}

namespace {

std::string NumberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  const auto e = text.find('e');
  // The exponent decides the layout, so the scientific form is made first: 100000 is "1e+05",
  // exponent 5, and is rewritten as "100000", while 1000000 has exponent 6 and stays "1e+06".
  const int exponent = std::atoi(text.c_str() + e + 1);
  if (exponent < -4 || exponent >= 6) return text;
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace

std::string TextForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return NumberText(value.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ' ';
        out += TextForm(value[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      // nlohmann keeps object keys sorted, as the text form wants them.
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + TextForm(v);
      }
      return out + "]";
    }
    default:
      return "<nil>";
  }
}

std::int64_t ParseSigned(std::string_view text) {
  const std::string_view t = base::TrimSpace(text);
  std::string_view digits = t;
  // from_chars takes a minus but no plus, so a plus is dropped here. The check below then turns
  // down "+-5", where a minus follows the plus, as well as "12x" and numbers out of range.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
      (digits.size() != t.size() && digits[0] == '-'))
    return 0;
  return v;
}

std::uint64_t ParseUnsigned(std::string_view text) {
  const std::string_view t = base::TrimSpace(text);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return 0;
  return v;
}

double ParseFloat(std::string_view text) {
  const std::string t(base::TrimSpace(text));
  if (t.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5x" must be caught by comparing the
  // end. errno is cleared beforehand because a success leaves an old ERANGE standing.
  if (end != t.c_str() + t.size() || errno == ERANGE) return 0;
  return v;
}

std::int64_t TruncateSigned(double v) {
  if (std::isnan(v)) return 0;
  // Casting a double outside the target range is undefined, so the bounds come first. 2^63 is
  // exact as a double and the largest int64 is not, hence >= here; -2^63 itself fits, hence <
  // below.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(v));
}

std::uint64_t TruncateUnsigned(double v) {
  if (std::isnan(v)) return 0;
  // -1.5 is first cut to -1 and then becomes 2^64 - 1, while -0.5 becomes 0.
  if (v < 0) return static_cast<std::uint64_t>(TruncateSigned(v));  // wraps around
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::trunc(v));
}

bool TextIsTrue(const std::string& text) {
  const std::string lower = LowerText(text);
  return lower == "true" || lower == "1" || lower == "yes";
}

// DecodeRecord falls back on this only when no key equals the property exactly.
bool KeyMatches(std::string_view key, std::string_view property) {
  return EqualFold(key, property);
}

base::Error DecodeError(std::string_view want, const Json& got) {
  return base::Error("cannot decode " + std::string(got.type_name()) + " " +
                     base::ToJsonText(got, base::HtmlEscape::kNo) + " into " + std::string(want));
}

}  // namespace toolmanager::binding
