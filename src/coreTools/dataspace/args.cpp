/*
 * Turns loosely typed request arguments into strings, objects, booleans and integers, and builds
 * the results and messages that go back. Data text is normalised first, then parsed into an object
 * whose fields the readers take one by one. The field readers don't report errors: a value of the
 * wrong type yields the empty string or the caller's fallback. The only shared state read here is
 * the current configuration, for the data folder.
 */
#include "coreTools/dataspace/args.h"

#include <time.h>

#include <charconv>
#include <cmath>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "registrymanager/config.h"

namespace dataspace {

base::Result<std::string> NormalizeDataParam(const base::Json* data) {
  if (data == nullptr || data->is_null()) return std::string();
  if (data->is_string()) return data->get<std::string>();
  try {
    return data->dump();
  } catch (const std::exception& e) {
    return base::Error(e.what());
  }
}

base::Result<base::Json> ParseRawDataObject(std::string_view text) {
  // Blank text is caught before parsing, because an empty string is not a JSON document and would
  // come back as a parse error.
  if (base::TrimSpace(text).empty()) return base::Json::object();
  auto parsed = TRY(base::ParseJson(text));
  if (parsed.is_null()) return base::Json::object();
  if (!parsed.is_object())
    return base::Error("data must be a JSON object, not " + std::string(parsed.type_name()));
  return parsed;
}

std::string ParseStringField(const base::Json* value) {
  if (value == nullptr || !value->is_string()) return "";
  return std::string(base::TrimSpace(value->get_ref<const std::string&>()));
}

// The fallback covers an absent value and types other than boolean or string. A string always
// decides: " Yes " gives true, while "maybe" gives false even when the fallback is true.
bool ParseBoolField(const base::Json* value, bool fallback) {
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) {
    const std::string v = Lower(base::TrimSpace(value->get_ref<const std::string&>()));
    return v == "1" || v == "true" || v == "yes" || v == "on";
  }
  return fallback;
}

std::int64_t ParseIntField(const base::Json* value, std::int64_t fallback) {
  if (value == nullptr) return fallback;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (value->is_number_float()) {
    const double d = std::trunc(value->get<double>());
    // The bounds lie just inside the 64-bit range, so the cast below is always defined. 3.9 gives
    // 3 and -3.9 gives -3; infinities and NaN give the fallback.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return fallback;
    return static_cast<std::int64_t>(d);
  }
  if (value->is_string()) {
    std::string_view s = base::TrimSpace(value->get_ref<const std::string&>());
    // from_chars accepts a minus sign but no plus, so "+5" is read as "5".
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be consumed: "12a" stops early and "99999999999999999999" sets ec, and
    // both give the fallback.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return fallback;
    return out;
  }
  return fallback;
}

std::string FindPresentAliasField(const base::Json& object,
                                  std::initializer_list<std::string_view> aliases) {
  for (std::string_view alias : aliases) {
    if (object.is_object() && object.contains(std::string(alias))) return std::string(alias);
  }
  return "";
}

std::string MissingFieldMessage(std::string_view field, std::string_view sent,
                                std::string_view example) {
  if (!sent.empty()) {
    return "Missing required field " + base::Quote(field) + ". You sent " + base::Quote(sent) +
           "; rename it to " + base::Quote(field) + ".\n" + std::string(example);
  }
  return "Missing required field " + base::Quote(field) + ".\n" + std::string(example);
}

std::string DataDir() {
  // Read without the configuration lock: the data folder is set once at start-up.
  return registrymanager::CurrentConfig().data_dir;
}

std::string GeneRootDir() {
  const std::string data = DataDir();
  if (data.empty()) return "";
  return base::JoinPath({data, "Gene"});
}

schemas::MCPToolResult TextResult(std::string text) {
  return {schemas::MCPToolResultType::Text, base::Json(std::move(text)), "", ""};
}

schemas::MCPToolResult Failure(std::string message) {
  return {schemas::MCPToolResultType::Failure, base::Json(std::move(message)), "", ""};
}

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Rfc3339Seconds(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace dataspace
