/*
 * Builds the expression language's heap-held values and implements the two questions asked of any
 * value: its type name and whether it equals another. Payloads are wrapped as shared pointers to
 * const, so copies of a Value share one object. Equality starts in Equal at depth 0 and recurses
 * through EqualAt, which handles the int and float mix first, then requires equal kinds, then
 * walks lists, maps and records element by element.
 */
#include "platform/expr/value.h"

#include <cmath>

namespace platform::expr {

namespace {

// The views in names_ point into the strings of fields_, so fields_ must stay unchanged after
// construction.
class PlainRecord final : public Record {
 public:
  PlainRecord(std::string type_name, std::vector<std::pair<std::string, Value>> fields)
      : type_name_(std::move(type_name)), fields_(std::move(fields)) {
    names_.reserve(fields_.size());
    // Binding by reference matters: a view of a copied pair would dangle after its iteration.
    for (const auto& [name, value] : fields_)
      names_.emplace_back(name);
  }
  std::string_view TypeName() const override { return type_name_; }
  std::span<const std::string_view> FieldNames() const override { return names_; }
  using Record::Field;
  // A linear search in which the first of several fields with the same name wins.
  std::optional<Value> Field(std::string_view name) const override {
    for (const auto& [field, value] : fields_)
      if (field == name) return value;
    return std::nullopt;
  }

 private:
  std::string type_name_;
  std::vector<std::pair<std::string, Value>> fields_;
  std::vector<std::string_view> names_;
};

// Compares an int with a float exactly, without rounding the int to a double.
bool IntEqualsFloat(std::int64_t i, double d) {
  // The upper end is exclusive because 2^63 is one more than the largest int64; casting a double
  // outside this range would be undefined.
  if (!(d >= -0x1p63 && d < 0x1p63)) return false;  // NaN or beyond the ints
  // For i = 9007199254740993 and d = 9007199254740992.0 the cast gives ...992, so they differ;
  // rounding i to a double would have made them equal.
  return std::trunc(d) == d && static_cast<std::int64_t>(d) == i;
}

}  // namespace

Value::Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
Value::Value(List l) : v_(std::make_shared<const List>(std::move(l))) {}
Value::Value(Map m) : v_(std::make_shared<const Map>(std::move(m))) {}

// Ints beyond 2^53 in magnitude may be rounded; for a kind that is not a number, as_float throws
// std::bad_variant_access.
double Value::as_number() const {
  return kind() == Kind::kInt ? static_cast<double>(as_int()) : as_float();
}

Value MakeRecord(std::string type_name, std::vector<std::pair<std::string, Value>> fields) {
  return Value(std::shared_ptr<const Record>(
      std::make_shared<const PlainRecord>(std::move(type_name), std::move(fields))));
}

Value MakeFunction(int arity, bool variadic, Function::Body body) {
  return Value(std::make_shared<const Function>(
      Function{.arity = arity, .variadic = variadic, .body = std::move(body)}));
}

std::string_view TypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      return "nil";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kFloat:
      return "float";
    case Kind::kString:
      return "string";
    case Kind::kList:
      return "list";
    case Kind::kMap:
      return "map";
    case Kind::kRecord:
      // This view comes from the record, so it may be valid only while the record lives.
      return v.as_record().TypeName();
    case Kind::kFunc:
      return "func";
  }
  return "nil";
}

namespace {

// Host values (parsed JSON, say) may nest without bound; past this depth values count as
// unequal rather than exhausting the stack.
constexpr int kMaxCompareDepth = 1000;

bool EqualAt(const Value& a, const Value& b, int depth) {
  Kind ka = a.kind();
  Kind kb = b.kind();
  if (ka == Kind::kInt && kb == Kind::kFloat) return IntEqualsFloat(a.as_int(), b.as_float());
  if (ka == Kind::kFloat && kb == Kind::kInt) return IntEqualsFloat(b.as_int(), a.as_float());
  // The root has depth 0, so two values of one kind at depth 1001 are unequal whatever they hold.
  if (ka != kb || depth > kMaxCompareDepth) return false;
  switch (ka) {
    case Kind::kNull:
      return true;
    case Kind::kBool:
      return a.as_bool() == b.as_bool();
    case Kind::kInt:
      return a.as_int() == b.as_int();
    case Kind::kFloat:
      // NaN is unequal to itself here, while 0.0 equals -0.0.
      return a.as_float() == b.as_float();
    case Kind::kString:
      return a.as_string() == b.as_string();
    case Kind::kList: {
      const List& x = a.as_list();
      const List& y = b.as_list();
      // One shared list equals itself without a walk, even if it holds a NaN.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!EqualAt(x[i], y[i], depth + 1)) return false;
      return true;
    }
    case Kind::kMap: {
      const Map& x = a.as_map();
      const Map& y = b.as_map();
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      // Both maps iterate in key order and have equal sizes, so one paired walk suffices.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !EqualAt(i->second, j->second, depth + 1)) return false;
      return true;
    }
    case Kind::kRecord: {
      const Record& x = a.as_record();
      const Record& y = b.as_record();
      if (&x == &y) return true;
      if (x.TypeName() != y.TypeName()) return false;
      for (std::string_view name : x.FieldNames()) {
        auto fx = x.Field(name);
        auto fy = y.Field(name);
        if (!fx || !fy || !EqualAt(*fx, *fy, depth + 1)) return false;
      }
      return true;
    }
    case Kind::kFunc:
      // Functions are equal only by identity, as copies of one Value are.
      return &a.as_func() == &b.as_func();
  }
  return false;
}

}  // namespace

bool Equal(const Value& a, const Value& b) {
  return EqualAt(a, b, 0);
}

}  // namespace platform::expr
