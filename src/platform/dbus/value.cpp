/*
 * Pairs a type tag with a signature string and the storage that the type uses. Each named
 * constructor sets the tag and signature together; Array, Dict and Struct compose the signature
 * from its parts. The accessors look at the tag before giving out storage, and the pointers they
 * return point into the value itself, so they last no longer than it does.
 */
#include "platform/dbus/value.h"

#include <limits>

namespace platform::dbus {

Value Value::Bool(bool b) {
  Value v(Type::kBool, "b");
  v.bool_ = b;
  return v;
}

Value Value::Byte(std::uint8_t b) {
  Value v(Type::kByte, "y");
  v.uint_ = b;
  return v;
}

Value Value::Int32(std::int32_t n) {
  Value v(Type::kInt32, "i");
  v.int_ = n;
  return v;
}

Value Value::Uint32(std::uint32_t n) {
  Value v(Type::kUint32, "u");
  v.uint_ = n;
  return v;
}

Value Value::Int64(std::int64_t n) {
  Value v(Type::kInt64, "x");
  v.int_ = n;
  return v;
}

Value Value::Uint64(std::uint64_t n) {
  Value v(Type::kUint64, "t");
  v.uint_ = n;
  return v;
}

Value Value::Double(double d) {
  Value v(Type::kDouble, "d");
  v.double_ = d;
  return v;
}

Value Value::String(std::string s) {
  Value v(Type::kString, "s");
  v.text_ = std::move(s);
  return v;
}

Value Value::ObjectPath(std::string path) {
  Value v(Type::kObjectPath, "o");
  v.text_ = std::move(path);
  return v;
}

Value Value::Signature(std::string signature) {
  Value v(Type::kSignature, "g");
  v.text_ = std::move(signature);
  return v;
}

Value Value::Bytes(std::string bytes) {
  Value v(Type::kBytes, "ay");
  v.text_ = std::move(bytes);
  return v;
}

Value Value::Array(std::string element_signature, std::vector<Value> elements) {
  // The signature comes from the argument, not the elements, so Array("s", {}) is still "as". The
  // two are not compared here; the caller keeps them in agreement.
  Value v(Type::kArray, "a" + element_signature);
  v.list_ = std::move(elements);
  return v;
}

Value Value::Dict(std::string key_signature, std::string value_signature,
                  std::vector<std::pair<Value, Value>> entries) {
  Value v(Type::kDict, "a{" + key_signature + value_signature + "}");
  v.entries_ = std::move(entries);
  return v;
}

Value Value::Struct(std::vector<Value> fields) {
  // Read from the fields before they are moved away below: an "o" and an "ay" field give "(oay)".
  std::string signature = "(";
  for (const Value& f : fields)
    signature += f.signature();
  signature += ")";
  Value v(Type::kStruct, std::move(signature));
  v.list_ = std::move(fields);
  return v;
}

Value Value::Variant(Value inner) {
  Value v(Type::kVariant, "v");
  // The inner signature stays out of "v". The list holds exactly this one element, which AsVariant
  // relies on when it takes the front.
  v.list_.push_back(std::move(inner));
  return v;
}

Value Value::StringDict(const std::map<std::string, std::string>& entries) {
  std::vector<std::pair<Value, Value>> list;
  list.reserve(entries.size());
  for (const auto& [key, value] : entries)
    list.emplace_back(String(key), String(value));
  return Dict("s", "s", std::move(list));
}

Value Value::VariantDict(std::vector<std::pair<std::string, Value>> entries) {
  std::vector<std::pair<Value, Value>> list;
  list.reserve(entries.size());
  // The reference is not const, so that each value can be moved into its variant; keys are copied.
  for (auto& [key, value] : entries)
    list.emplace_back(String(key), Variant(std::move(value)));
  return Dict("s", "v", std::move(list));
}

std::optional<bool> Value::AsBool() const {
  if (type_ != Type::kBool) return std::nullopt;
  return bool_;
}

std::optional<std::int64_t> Value::AsInt() const {
  switch (type_) {
    case Type::kInt32:
    case Type::kInt64:
      return int_;
    case Type::kByte:
    case Type::kUint32:
    case Type::kUint64:
      // Only a kUint64 can be this large: 9223372036854775808 is one past the largest int64 and
      // gives nullopt.
      if (uint_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(uint_);
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> Value::AsUint() const {
  // Signed types are refused even when not negative, so Int32(5) gives nullopt.
  if (type_ != Type::kByte && type_ != Type::kUint32 && type_ != Type::kUint64) {
    return std::nullopt;
  }
  return uint_;
}

std::optional<double> Value::AsDouble() const {
  if (type_ != Type::kDouble) return std::nullopt;
  return double_;
}

const std::string* Value::AsText() const {
  // Bytes live in the same member but are left out, so a binary block is not taken for text.
  if (type_ != Type::kString && type_ != Type::kObjectPath && type_ != Type::kSignature) {
    return nullptr;
  }
  return &text_;
}

const std::string* Value::AsObjectPath() const {
  return type_ == Type::kObjectPath ? &text_ : nullptr;
}

const std::string* Value::AsBytes() const {
  return type_ == Type::kBytes ? &text_ : nullptr;
}

const std::vector<Value>* Value::AsList() const {
  return type_ == Type::kArray || type_ == Type::kStruct ? &list_ : nullptr;
}

const std::vector<std::pair<Value, Value>>* Value::AsEntries() const {
  return type_ == Type::kDict ? &entries_ : nullptr;
}

const Value* Value::AsVariant() const {
  return type_ == Type::kVariant ? &list_.front() : nullptr;
}

bool Value::operator==(const Value& other) const {
  // Members a type does not use keep their defaults, so comparing them all is harmless. The tag
  // keeps Int32(1) apart from Int64(1), and the signature keeps an empty "as" apart from an empty
  // "ai".
  return type_ == other.type_ && signature_ == other.signature_ && bool_ == other.bool_ &&
         int_ == other.int_ && uint_ == other.uint_ && double_ == other.double_ &&
         text_ == other.text_ && list_ == other.list_ && entries_ == other.entries_;
}

}  // namespace platform::dbus
