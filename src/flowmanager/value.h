// The loose value of parameter tables, labels and key-value stores: what a
// JSON document holds, and JSON kept in the form it is written in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "schemas/base64.h"
#include "schemas/chat.h"

namespace providers {
class LLMProvider;
}

namespace flowmanager {

class Value;
struct ToolPermission;

using ValueList = std::vector<Value>;
// Ordered by key bytes, so every written form lists a map's keys in that order.
using ValueMap = std::map<std::string, Value>;
using TextList = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;
using IntList = std::vector<std::int64_t>;
using Bytes = schemas::Bytes;

using ToolList = std::vector<schemas::Tool>;
using PermissionPtr = std::shared_ptr<const ToolPermission>;
using ClientPtr = std::shared_ptr<providers::LLMProvider>;

// A parameter table is held, not copied. A flow takes the keys of a block's
// services out of the table of a block added by hand, and stores what is left;
// a block loaded from a file has a table of its own, apart from the record the
// file is saved from.
using ParamsPtr = std::shared_ptr<ValueMap>;

// Copying a Value copies its lists and maps; written JSON is shared. Live
// things (model clients, tool lists, permissions) are never values: blocks get
// them beside the table.
class Value {
 public:
  // Written JSON, shared by every copy of the value.
  using Written = std::shared_ptr<const base::OrderedJson>;
  using Variant = std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes,
                               ValueList, ValueMap, TextList, TextMap, IntList, Written>;

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: implicit by design, as for the others
  Value(bool b) : v_(b) {}  // NOLINT
  template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value(I i)
      : v_(static_cast<std::int64_t>(i)) {}          // NOLINT
  Value(double d) : v_(d) {}                         // NOLINT
  Value(std::string s) : v_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  Value(Bytes b) : v_(std::move(b)) {}               // NOLINT
  Value(ValueList l) : v_(std::move(l)) {}           // NOLINT
  Value(ValueMap m) : v_(std::move(m)) {}            // NOLINT
  Value(TextList l) : v_(std::move(l)) {}            // NOLINT
  Value(TextMap m) : v_(std::move(m)) {}             // NOLINT
  Value(IntList l) : v_(std::move(l)) {}             // NOLINT
  // JSON written as it is, members in their order, shared by every copy: what
  // a block read of a stored parameter, kept in the form it saves, or a long
  // text that stands in several places.
  explicit Value(base::OrderedJson written);

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }

  // The alternative itself, or null when the value holds another one.
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }
  // The written JSON the value holds, or null.
  const base::OrderedJson* written() const {
    const auto* w = std::get_if<Written>(&v_);
    return w != nullptr ? w->get() : nullptr;
  }

  const Variant& variant() const { return v_; }

  // A short name of what the value holds, for error texts ("text", "list", "JSON").
  std::string TypeName() const;

  bool operator==(const Value& other) const;

 private:
  Variant v_;
};

// The loose reading of JSON: every number becomes a 64-bit float, arrays lists
// and objects maps.
Value ValueFromJson(const base::Json& json);
ValueMap ValueMapFromJson(const base::Json& object);
// Written JSON read back the loose way; any other value as it is.
Value LooseForm(const Value& value);

// The JSON form: byte lists as Base64 text, whole-number floats without a
// fraction, written JSON as it is.
base::OrderedJson ValueToJson(const Value& value);
base::OrderedJson ValueMapToJson(const ValueMap& map);

// The default text form that previews, traces and activity lines show: a text
// unchanged, numbers in decimal, true/false, lists as "[a b]", maps as
// "map[k:v k2:v2]" by ascending key, records as their field values in braces,
// null as "<nil>".
std::string FormatValue(const Value& value);
// The same form for a JSON value; objects count as records.
std::string FormatJson(const base::OrderedJson& value);

// The list readers of loose parameters. A text list gives its entries trimmed,
// empty ones dropped; a loose list the same for the text form of each text,
// number or flag (nulls and other elements dropped); anything else nothing.
TextList ParseStringSlice(const Value* value);
// The texts of a text list, or of a loose list, as written; every other
// element, and every other value, gives nothing.
TextList LooseTexts(const Value* value);
// An integer list as it is; a loose list its integers, its floats truncated
// toward zero and its texts that read as decimal integers; anything else nothing.
IntList ParseIntSlice(const Value* value);

// The entry under `key`, or null.
const Value* Find(const ValueMap& map, std::string_view key);
const Value* Find(const ValueMap* map, std::string_view key);

}  // namespace flowmanager
