/*
 * Converts loose values to and from JSON, renders them as display text and reads typed lists out
 * of them. JSON comes in through ValueFromJson, which recurses into arrays and objects, and goes
 * out through ValueToJson, which visits the variant. FormatValue visits the same variant to build
 * text and hands written JSON to FormatJson. The list readers take a pointer that may be null, so
 * the result of Find can be passed to them directly.
 */
#include "flowmanager/value.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "schemas/json_fields.h"

namespace flowmanager {
namespace {

// Gathers the call operators of several lambdas in one object, so std::visit picks the branch by
// overload resolution. Without the using declaration, calls would be ambiguous between the bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Entries are neither quoted nor escaped, so the text cannot be split back: one entry "a b" and
// two entries "a" and "b" both give "[a b]".
std::string Join(const std::vector<std::string>& parts, std::string_view open,
                 std::string_view close) {
  std::string out(open);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  out += close;
  return out;
}

// Uses the same number rule as ValueToJson, so a float reads alike in display text and in JSON:
// 3.0 is "3" in both.
std::string FormatNumber(double d) {
  return schemas::json::Number(d).dump();
}

// Reads an optionally signed decimal integer that fills the whole text.
bool ReadInteger(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Only one sign may stand before the digits: "+" and "+-5" stop here.
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  // Read without a sign because the lowest 64-bit integer has a magnitude one above the highest,
  // which a signed variable could not hold.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Comparing the end refuses partly numeric texts: "1e3" stops at the "e". Spaces are refused
  // too, so the caller trims first.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  // Accepts -9223372036854775808 but not 9223372036854775808.
  if (magnitude > kMax + (negative ? 1 : 0)) return false;
  // The subtraction wraps in unsigned arithmetic and the cast then gives the negative number,
  // which also works for the lowest integer, where negating a signed value would overflow.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

}  // namespace

Value::Value(base::OrderedJson written)
    : v_(std::make_shared<const base::OrderedJson>(std::move(written))) {}

// The held kinds must match too, so integer 1 and float 1.0 differ. Written JSON is compared by
// its shared pointer: two separately built documents with the same content are unequal.
bool Value::operator==(const Value& other) const {
  return v_ == other.v_;
}

std::string Value::TypeName() const {
  // Indexed by the position in Variant, so the order must follow it. The assertion below checks
  // only the number of names and would not notice two swapped ones.
  static constexpr const char* kNames[] = {"null",      "bool",     "int",      "float",
                                           "text",      "bytes",    "list",     "map",
                                           "text list", "text map", "int list", "JSON"};
  static_assert(std::size(kNames) == std::variant_size_v<Variant>);
  return kNames[v_.index()];
}

Value ValueFromJson(const base::Json& json) {
  switch (json.type()) {
    case base::Json::value_t::boolean:
      return json.get<bool>();
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_unsigned:
    case base::Json::value_t::number_float:
      // Integers beyond 2^53 can lose their last digits: 9007199254740993 becomes
      // 9007199254740992.
      return json.get<double>();
    case base::Json::value_t::string:
      return json.get<std::string>();
    case base::Json::value_t::array: {
      ValueList list;
      list.reserve(json.size());
      for (const auto& item : json)
        list.push_back(ValueFromJson(item));
      return list;
    }
    case base::Json::value_t::object:
      return ValueMapFromJson(json);
    default:
      return nullptr;
  }
}

ValueMap ValueMapFromJson(const base::Json& object) {
  ValueMap map;
  for (auto it = object.begin(); it != object.end(); ++it)
    map[it.key()] = ValueFromJson(*it);
  return map;
}

// Only the outermost value is examined; written JSON inside a list or map stays written. The
// member order of the document is lost in the result, because ValueMap sorts by key.
Value LooseForm(const Value& value) {
  const auto* written = value.written();
  return written != nullptr ? ValueFromJson(base::Json(*written)) : value;
}

// Starts from an explicit object so that an empty map gives {} and not null.
base::OrderedJson ValueMapToJson(const ValueMap& map) {
  base::OrderedJson out = base::OrderedJson::object();
  for (const auto& [key, value] : map)
    out[key] = ValueToJson(value);
  return out;
}

// Lists and maps recurse through this function and ValueMapToJson. The list branches start from an
// explicit array, so an empty list stays [] instead of turning into null.
base::OrderedJson ValueToJson(const Value& value) {
  return std::visit(
      Overloaded{
          [](std::monostate) { return base::OrderedJson(); },
          [](bool b) { return base::OrderedJson(b); },
          [](std::int64_t i) { return base::OrderedJson(i); },
          [](double d) { return schemas::json::Number(d); },
          [](const std::string& s) { return base::OrderedJson(s); },
          [](const Bytes& b) { return base::OrderedJson(schemas::EncodeBase64(b)); },
          [](const ValueList& l) {
            base::OrderedJson out = base::OrderedJson::array();
            for (const auto& item : l)
              out.push_back(ValueToJson(item));
            return out;
          },
          [](const ValueMap& m) { return ValueMapToJson(m); },
          [](const TextList& l) {
            base::OrderedJson out = base::OrderedJson::array();
            for (const auto& item : l)
              out.push_back(item);
            return out;
          },
          [](const TextMap& m) {
            base::OrderedJson out = base::OrderedJson::object();
            for (const auto& [k, v] : m)
              out[k] = v;
            return out;
          },
          [](const IntList& l) {
            base::OrderedJson out = base::OrderedJson::array();
            for (auto item : l)
              out.push_back(item);
            return out;
          },
          [](const Value::Written& h) { return h ? *h : base::OrderedJson(); },
      },
      value.variant());
}

// Member names are dropped for objects: {"a":1,"b":"x"} gives "{1 x}", while a ValueMap with the
// same entries gives "map[a:1 b:x]" in FormatValue.
std::string FormatJson(const base::OrderedJson& value) {
  switch (value.type()) {
    case base::OrderedJson::value_t::null:
      return "<nil>";
    case base::OrderedJson::value_t::string:
      return value.get<std::string>();
    case base::OrderedJson::value_t::array:
    case base::OrderedJson::value_t::object: {
      std::vector<std::string> parts;
      for (const auto& item : value)
        parts.push_back(FormatJson(item));
      return value.is_array() ? Join(parts, "[", "]") : Join(parts, "{", "}");
    }
    default:
      return value.dump();
  }
}

// The last, generic lambda takes whatever no other branch matches, which today is written JSON. A
// new alternative in Variant would land there without a compile error.
std::string FormatValue(const Value& value) {
  return std::visit(Overloaded{
                        [](std::monostate) { return std::string("<nil>"); },
                        [](bool b) { return std::string(b ? "true" : "false"); },
                        [](std::int64_t i) { return std::to_string(i); },
                        [](double d) { return FormatNumber(d); },
                        [](const std::string& s) { return s; },
                        [](const Bytes& b) {
                          std::vector<std::string> parts;
                          for (auto byte : b)
                            parts.push_back(std::to_string(byte));
                          return Join(parts, "[", "]");
                        },
                        [](const ValueList& l) {
                          std::vector<std::string> parts;
                          for (const auto& item : l)
                            parts.push_back(FormatValue(item));
                          return Join(parts, "[", "]");
                        },
                        [](const ValueMap& m) {
                          std::vector<std::string> parts;
                          for (const auto& [k, v] : m)
                            parts.push_back(k + ":" + FormatValue(v));
                          return Join(parts, "map[", "]");
                        },
                        [](const TextList& l) { return Join(l, "[", "]"); },
                        [](const TextMap& m) {
                          std::vector<std::string> parts;
                          for (const auto& [k, v] : m)
                            parts.push_back(k + ":" + v);
                          return Join(parts, "map[", "]");
                        },
                        [](const IntList& l) {
                          std::vector<std::string> parts;
                          for (auto i : l)
                            parts.push_back(std::to_string(i));
                          return Join(parts, "[", "]");
                        },
                        [&value](const auto&) { return FormatJson(ValueToJson(value)); },
                    },
                    value.variant());
}

TextList ParseStringSlice(const Value* value) {
  TextList out;
  if (value == nullptr) return out;
  // Trims before testing for emptiness, so a text of spaces alone is dropped.
  auto keep = [&out](std::string_view text) {
    text = base::TrimSpace(text);
    if (!text.empty()) out.emplace_back(text);
  };
  if (const auto* texts = value->get_if<TextList>()) {
    for (const auto& text : *texts)
      keep(text);
  } else if (const auto* list = value->get_if<ValueList>()) {
    for (const auto& item : *list) {
      // Nulls must go before the formatting below, which would turn them into the entry "<nil>".
      if (item.is_null()) continue;
      if (const auto* text = item.get_if<std::string>()) {
        keep(*text);
      } else {
        // Nested values become one entry in their text form: a list holding "x" gives "[x]".
        keep(FormatValue(item));
      }
    }
  }
  return out;
}

// Unlike ParseStringSlice it neither trims nor formats: the loose list " a ", "", 7.0 gives " a "
// and "".
TextList LooseTexts(const Value* value) {
  TextList out;
  if (value == nullptr) return out;
  if (const auto* texts = value->get_if<TextList>()) return *texts;
  if (const auto* list = value->get_if<ValueList>()) {
    for (const Value& item : *list)
      if (const auto* text = item.get_if<std::string>()) out.push_back(*text);
  }
  return out;
}

IntList ParseIntSlice(const Value* value) {
  IntList out;
  if (value == nullptr) return out;
  if (const auto* ints = value->get_if<IntList>()) return *ints;
  const auto* list = value->get_if<ValueList>();
  if (list == nullptr) return out;
  // Flags, nulls and nested values match no branch and are skipped. The float bound lies just
  // under 2^63, about 9.22e18, because casting a float outside the integer range is undefined.
  for (const auto& item : *list) {
    if (const auto* i = item.get_if<std::int64_t>()) {
      out.push_back(*i);
    } else if (const auto* d = item.get_if<double>()) {
      // A float outside the integer range has no truncation; it is dropped like a bad text.
      if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) out.push_back(static_cast<std::int64_t>(*d));
    } else if (const auto* text = item.get_if<std::string>()) {
      std::int64_t n = 0;
      if (ReadInteger(base::TrimSpace(*text), n)) out.push_back(n);
    }
  }
  return out;
}

// The pointer refers into the map and is valid only while that entry exists. A key stored with a
// null value gives a non-null pointer to it, so callers can tell it from a missing key.
const Value* Find(const ValueMap& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

const Value* Find(const ValueMap* map, std::string_view key) {
  return map == nullptr ? nullptr : Find(*map, key);
}

}  // namespace flowmanager
