// A D-Bus value with its type: what method arguments, replies, properties and
// signal bodies are made of. Built with the named constructors, read with the
// accessors, which answer null for a value of another type.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::dbus {

class Value {
 public:
  enum class Type {
    kBool,
    kByte,
    kInt32,
    kUint32,
    kInt64,
    kUint64,
    kDouble,
    kString,
    kObjectPath,
    kSignature,
    kBytes,  // "ay", kept as one block of bytes
    kArray,
    kDict,  // "a{..}"
    kStruct,
    kVariant,
  };

  static Value Bool(bool b);
  static Value Byte(std::uint8_t b);
  static Value Int32(std::int32_t n);
  static Value Uint32(std::uint32_t n);
  static Value Int64(std::int64_t n);
  static Value Uint64(std::uint64_t n);
  static Value Double(double d);
  static Value String(std::string s);
  static Value ObjectPath(std::string path);
  static Value Signature(std::string signature);
  static Value Bytes(std::string bytes);
  // An array whose elements all have `element_signature` (needed for an empty one).
  static Value Array(std::string element_signature, std::vector<Value> elements);
  static Value Dict(std::string key_signature, std::string value_signature,
                    std::vector<std::pair<Value, Value>> entries);
  static Value Struct(std::vector<Value> fields);
  static Value Variant(Value inner);

  // Shorthands for the common maps a{ss} and a{sv}.
  static Value StringDict(const std::map<std::string, std::string>& entries);
  static Value VariantDict(std::vector<std::pair<std::string, Value>> entries);

  Type type() const { return type_; }
  // The D-Bus type signature, such as "s", "ao" or "(oayays)".
  const std::string& signature() const { return signature_; }

  std::optional<bool> AsBool() const;
  // Any integer type, when its value fits.
  std::optional<std::int64_t> AsInt() const;
  // Any unsigned integer type.
  std::optional<std::uint64_t> AsUint() const;
  std::optional<double> AsDouble() const;
  // The text of a string, object path or signature.
  const std::string* AsText() const;
  const std::string* AsObjectPath() const;
  const std::string* AsBytes() const;
  // Elements of an array or fields of a struct.
  const std::vector<Value>* AsList() const;
  const std::vector<std::pair<Value, Value>>* AsEntries() const;
  const Value* AsVariant() const;

  bool operator==(const Value& other) const;

 private:
  Value(Type type, std::string signature) : type_(type), signature_(std::move(signature)) {}

  Type type_;
  std::string signature_;
  bool bool_ = false;
  std::int64_t int_ = 0;
  std::uint64_t uint_ = 0;
  double double_ = 0;
  std::string text_;         // string, object path, signature, bytes
  std::vector<Value> list_;  // array elements, struct fields, the one variant inner value
  std::vector<std::pair<Value, Value>> entries_;
};

}  // namespace platform::dbus
