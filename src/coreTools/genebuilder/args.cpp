/*
 * Turns the loosely typed arguments of a tool call into a `CallArgs`, or into an error text for
 * the caller. `NormaliseArgs` reads the operation first, because it decides how `data` is
 * understood. Text data is linted and then decoded to a map of strings, with exceptions for
 * `write` and `ast`. Object data is taken directly, and its values are turned into text.
 */
#include "coreTools/genebuilder/args.h"

#include <charconv>
#include <cstdlib>

#include "coreTools/genebuilder/lint.h"

namespace genebuilder {
namespace {

// A missing member and one that is not a string both give an empty text: an operation of 5 reads
// as no operation.
std::string TextArg(const base::Json& args, const char* name) {
  const auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string MessageA(const LintResult& lint) {
  return std::string("Call failed: Data parameter must be a valid JSON string: ") + lint.error +
         " error at offset " + std::to_string(lint.offset) +
         ".\nAssistant: correct the JSON format, make sure there are no escape errors and "
         "everything is formatted correctly, then retry.";
}

std::string MessageB(const std::string& why) {
  return "Call failed: Data parameter must be a JSON representation of a map of string keys to "
         "string values: " +
         why +
         "\nAssistant: correct the JSON format, make sure there are no escape errors is "
         "formatted correctly, then retry.";
}

std::string MessageC(const base::Json& value) {
  return "Call failed: Data parameter must be a string " + base::ToJsonText(value) +
         ". Make sure everything is formatted correctly and there are no escape errors.";
}

const char* TypeName(const base::Json& v) {
  if (v.is_object()) return "an object";
  if (v.is_array()) return "an array";
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "a boolean";
  if (v.is_null()) return "null";
  return "a number";
}

// Null, arrays and objects become their JSON text. Numbers go through `double`, so integers beyond
// 2^53 may lose digits.
std::string MemberText(const base::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return NumberText(v.get<double>());
  return base::ToJsonText(v);
}

// Decodes a linted text into the map; an error text when it is not an object of strings.
std::variant<DataMap, std::string> DecodeDataText(const std::string& text) {
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return MessageB(parsed.error().message());
  if (!parsed->is_object()) {
    return MessageB(std::string("the JSON value is ") + TypeName(*parsed) + ", not an object");
  }
  DataMap map;
  // One member that is not a string refuses the whole map: `{"a":"x","b":2}` fails with `member
  // "b" is a number, not a string`. The same data sent as an object is accepted, with `2` as text.
  for (const auto& [key, value] : parsed->items()) {
    if (!value.is_string()) {
      return MessageB("member " + base::ToJsonText(base::Json(key)) + " is " + TypeName(value) +
                      ", not a string");
    }
    map[key] = value.get<std::string>();
  }
  return map;
}

}  // namespace

// Gives the shortest digits that read back as the same value, in the layout of `%g`: plain for
// exponents from -4 to 5, otherwise scientific.
std::string NumberText(double value) {
  char sci[64];
  const auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  const std::size_t e = s.find('e');
  if (e == std::string_view::npos) return std::string(s);  // inf, nan
  const int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  // 123456 has exponent 5 and stays `123456`; 1000000 has 6 and becomes `1e+06`. At the low end
  // 0.0001 stays plain and 0.00001 becomes `1e-05`. The exponent gets at least two digits.
  if (exp < -4 || exp >= 6) {
    std::string out(s.substr(0, e));
    const int mag = exp < 0 ? -exp : exp;
    out += exp < 0 ? "e-" : "e+";
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
  }
  char fixed[64];
  const auto f = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
  return std::string(fixed, f.ptr);
}

std::variant<CallArgs, std::string> NormaliseArgs(const base::Json& args) {
  CallArgs out;
  // Arguments that are no object give an empty result, not an error.
  if (!args.is_object()) return out;
  out.operation = TextArg(args, "operation");
  out.parameter = TextArg(args, "parameter");
  const auto it = args.find("data");
  if (it == args.end()) return out;
  const base::Json& data = *it;
  if (data.is_string()) {
    const std::string& text = data.get_ref<const std::string&>();
    // Content to write is taken as it is, before any lint, because it need not be JSON. Even an
    // empty text sets `content`.
    if (out.operation == "write") {
      out.data["content"] = text;
      return out;
    }
    if (text.empty()) return out;
    // Linting comes before decoding, so a syntax error is reported with its offset.
    if (const LintResult lint = Validate(text); !lint.ok()) return MessageA(lint);
    // `ast` keeps the linted text undecoded, so it may be JSON other than a map of strings.
    if (out.operation == "ast") {
      out.data_text = text;
      return out;
    }
    auto decoded = DecodeDataText(text);
    if (auto* error = std::get_if<std::string>(&decoded)) return std::move(*error);
    out.data = std::move(std::get<DataMap>(decoded));
    return out;
  }
  if (data.is_object()) {
    // nlohmann's object keeps its keys sorted, so the text has them in order.
    if (out.operation == "ast") out.data_text = base::ToJsonText(data);
    // Runs for `ast` too, which then has both the text and the map.
    for (const auto& [key, value] : data.items())
      out.data[key] = MemberText(value);
    return out;
  }
  // Arrays, numbers, booleans and an explicit null end here; only an absent `data` counts as none.
  return MessageC(data);
}

}  // namespace genebuilder
