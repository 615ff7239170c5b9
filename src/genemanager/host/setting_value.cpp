/*
 * Turns a stored setting into the small JSON object a gene receives. marshalGeneSettingValue
 * checks that the stored type may answer the requested one, chooses between the stored value and
 * the default, and writes the result. Numbers pass through ParseWholeFloat when a default is used
 * and then through JsonNumber, which stops a NaN or infinity that the parser accepted. Failures
 * come back as results.
 */
#include "genemanager/host/setting_value.h"

#include <charconv>
#include <cmath>

#include "base/json.h"

namespace genemanager::host {
namespace {

// Folds only the ASCII letters, so the outcome does not depend on the locale.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Inserts both parts unescaped: value_json must already be valid JSON and type a plain word.
std::string Answer(std::string_view type, const std::string& value_json) {
  return "{\"type\":\"" + std::string(type) + "\",\"value\":" + value_json + "}";
}

}  // namespace

// Sign and "0x" are taken off by hand because from_chars accepts neither "+" nor a hex prefix.
// "-0x1p-2" leaves "1p-2", which is 0.25, and returns -0.25.
std::optional<double> ParseWholeFloat(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  auto format = std::chars_format::general;
  // A bare "0x" is too short for hex; it is read as 0, stops at the "x" and is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    format = std::chars_format::hex;
    text.remove_prefix(2);
  }
  // from_chars takes no sign of its own here: the one above was the only one.
  if (text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
  // Refuses numbers out of range, such as "1e999", and text left over, as in "1x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

base::Result<std::string> JsonNumber(double x) {
  if (std::isnan(x)) return base::Error("json: unsupported value: NaN");
  if (std::isinf(x))
    return base::Error(x > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  const double magnitude = std::fabs(x);
  // Zero is excluded because it lies below 1e-6 and would be written "0e+00".
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, x,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  if (ec != std::errc()) return base::Error("json: unsupported value");
  std::string text(buf, end);
  // e-07 reads as e-7.
  const std::size_t n = text.size();
  // to_chars writes at least two exponent digits, so 1e-7 arrives as "1e-07". "1e+21" and "1e-100"
  // do not match and stay as they are.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  return text;
}

base::Result<std::string> marshalGeneSettingValue(std::string_view requested,
                                                  const schemas::GeneSetting& setting) {
  const std::string& stored = setting.type;
  if (requested == "number") {
    if (stored != "number" && stored != "range") {
      return base::Error("setting type mismatch: expected number/range, got " + stored);
    }
    double value = setting.number_value;
    // A zero saved in the configuration stands; only a declared setting falls back to its default,
    // and one that is no number counts as 0.
    if (!setting.set_from_config && value == 0 && !setting.default_value.empty()) {
      value = ParseWholeFloat(setting.default_value).value_or(0);
    }
    auto number = JsonNumber(value);
    if (!number.ok()) {
      return base::Error::Wrap("failed to serialize setting to JSON", std::move(number).error());
    }
    return Answer("number", *number);
  }
  if (requested == "string") {
    if (stored != "string" && stored != "text" && stored != "list") {
      return base::Error("setting type mismatch: expected string/text/list, got " + stored);
    }
    std::string value = setting.string_value;
    if (!setting.set_from_config && value.empty()) value = setting.default_value;
    return Answer("string", base::ToJsonText(base::Json(value)));
  }
  if (requested == "boolean") {
    if (stored != "boolean") {
      return base::Error("setting type mismatch: expected boolean, got " + stored);
    }
    bool value = setting.boolean_value;
    // Unlike the other types, the default replaces the value even when that is true. Anything but
    // "true", in whatever case, reads as false.
    if (!setting.set_from_config && !setting.default_value.empty()) {
      value = IEquals(setting.default_value, "true");
    }
    return Answer("boolean", value ? "true" : "false");
  }
  return base::Error("invalid setting type: " + std::string(requested));
}

}  // namespace genemanager::host
