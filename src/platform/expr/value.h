// Values of the expression language: null, bool, int, float, string, list, map, host records
// and host functions. Values are immutable once built, so they are shared between threads and
// between evaluations without copying; strings, lists and maps are reference-counted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/expr/name.h"

namespace platform::expr {

class Value;
class Record;
struct Function;

using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t { kNull, kBool, kInt, kFloat, kString, kList, kMap, kRecord, kFunc };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}                              // NOLINT: implicit by design
  Value(bool b) : v_(b) {}                              // NOLINT
  Value(int i) : v_(std::int64_t{i}) {}                 // NOLINT
  Value(std::int64_t i) : v_(i) {}                      // NOLINT
  Value(double d) : v_(d) {}                            // NOLINT
  Value(const char* s) : Value(std::string(s)) {}       // NOLINT
  Value(std::string_view s) : Value(std::string(s)) {}  // NOLINT
  Value(std::string s);                                 // NOLINT
  Value(List l);                                        // NOLINT
  Value(Map m);                                         // NOLINT
  // A string owned elsewhere (a message's text seen through a record, by the aliasing
  // constructor of shared_ptr). Empty pointers make null values.
  Value(std::shared_ptr<const std::string> text) { Hold(std::move(text)); }  // NOLINT
  Value(std::shared_ptr<const List> l) { Hold(std::move(l)); }               // NOLINT
  Value(std::shared_ptr<const Map> m) { Hold(std::move(m)); }                // NOLINT
  Value(std::shared_ptr<const Record> r) { Hold(std::move(r)); }             // NOLINT
  Value(std::shared_ptr<const Function> f) { Hold(std::move(f)); }           // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_number() const { return kind() == Kind::kInt || kind() == Kind::kFloat; }

  // Accessors for a value of the matching kind only.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  // An int or a float as a double.
  double as_number() const;
  const std::string& as_string() const { return *std::get<4>(v_); }
  const List& as_list() const { return *std::get<5>(v_); }
  const Map& as_map() const { return *std::get<6>(v_); }
  const Record& as_record() const { return *std::get<7>(v_); }
  const Function& as_func() const { return *std::get<8>(v_); }
  const std::shared_ptr<const std::string>& string_ptr() const { return std::get<4>(v_); }

 private:
  template <typename P>
  void Hold(P p) {
    if (p) v_ = std::move(p);
  }

  std::variant<std::monostate, bool, std::int64_t, double, std::shared_ptr<const std::string>,
               std::shared_ptr<const List>, std::shared_ptr<const Map>,
               std::shared_ptr<const Record>, std::shared_ptr<const Function>>
      v_;
};

// A read-only host record (a flow message, a token count). Fields are read on demand, so a
// record can be a view of a host object instead of a copy of it.
class Record {
 public:
  virtual ~Record() = default;
  // The record's type name, as "%T" texts and type errors show it.
  virtual std::string_view TypeName() const = 0;
  // The field names, in the record's own order.
  virtual std::span<const std::string_view> FieldNames() const = 0;
  // A field's value; nothing when the record has no such field.
  virtual std::optional<Value> Field(std::string_view name) const = 0;
  // The same for a name a program resolved when it was compiled; records whose field names are
  // interned answer it without comparing texts.
  virtual std::optional<Value> Field(Name name) const {
    return Field(std::string_view(name.text()));
  }
};

// The field names of a table, interned on first use.
class InternedNames {
 public:
  const std::vector<Name>& Of(const std::vector<std::string_view>& names) const {
    std::call_once(once_, [&] {
      interned_.reserve(names.size());
      for (std::string_view n : names)
        interned_.emplace_back(n);
    });
    return interned_;
  }

 private:
  mutable std::once_flag once_;
  mutable std::vector<Name> interned_;
};

// A record over a shared host object, described by a static table of field readers.
template <typename T>
struct FieldTable {
  std::string_view type_name;
  std::vector<std::string_view> names;
  std::vector<Value (*)(const std::shared_ptr<const T>&)> readers;
  InternedNames interned = {};
};

template <typename T>
class TableRecord final : public Record {
 public:
  TableRecord(std::shared_ptr<const T> object, const FieldTable<T>& table)
      : object_(std::move(object)), table_(table) {}
  std::string_view TypeName() const override { return table_.type_name; }
  std::span<const std::string_view> FieldNames() const override { return table_.names; }
  std::optional<Value> Field(std::string_view name) const override {
    for (std::size_t i = 0; i < table_.names.size(); ++i)
      if (table_.names[i] == name) return table_.readers[i](object_);
    return std::nullopt;
  }
  std::optional<Value> Field(Name name) const override {
    const std::vector<Name>& names = table_.interned.Of(table_.names);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return table_.readers[i](object_);
    return std::nullopt;
  }

 private:
  std::shared_ptr<const T> object_;
  const FieldTable<T>& table_;
};

template <typename T>
Value MakeRecord(std::shared_ptr<const T> object, const FieldTable<T>& table) {
  return Value(std::shared_ptr<const Record>(
      std::make_shared<const TableRecord<T>>(std::move(object), table)));
}

// A record whose fields are plain values held by the record itself.
Value MakeRecord(std::string type_name, std::vector<std::pair<std::string, Value>> fields);

// A host function. Arguments arrive evaluated, left to right; a failure is the function's
// error value (an exception it lets out is caught and becomes one too).
struct Function {
  using Body = std::function<base::Result<Value>(std::span<const Value>)>;
  // Fixed arity, or the least number of arguments of a variadic function.
  int arity = 0;
  bool variadic = false;
  Body body;
};

Value MakeFunction(int arity, bool variadic, Function::Body body);

// "nil", "bool", "int", "float", "string", "list", "map", "func", or the record's own name.
std::string_view TypeName(const Value& v);

// Deep equality: an int equals a float of the same value; values of different kinds differ.
bool Equal(const Value& a, const Value& b);

// The text form: strings as they are, ints in decimal, floats in the shortest form that reads
// back to the same value, true/false, null as "", lists, maps and records as compact JSON with
// sorted keys. Fails for values nested too deep or a text longer than the evaluator's limit.
base::Result<std::string> TextForm(const Value& v);

// The shortest text that reads back to `d` ("2.5", "1e+21", "NaN", "+Inf").
std::string FormatFloat(double d);

}  // namespace platform::expr
