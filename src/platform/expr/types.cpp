/*
 * Builds static types and derives them from example values. Declare runs TypeOf on each named
 * example, and TypeOf descends into list and map elements through CommonType and into record
 * fields directly. Whatever an example cannot settle becomes `any`, which leaves the check to run
 * time. Nested types are held through shared pointers to const, so copies of a type share them.
 */
#include "platform/expr/types.h"

#include "platform/expr/expr.h"

namespace platform::expr {

Type Type::ListOf(Type elem) {
  return Type{.tag = Tag::kList, .elem = std::make_shared<const Type>(std::move(elem))};
}

Type Type::MapOf(Type elem) {
  return Type{.tag = Tag::kMap, .elem = std::make_shared<const Type>(std::move(elem))};
}

Type Type::Func(int arity, bool variadic, Type result) {
  return Type{.tag = Tag::kFunc,
              .arity = arity,
              .variadic = variadic,
              .result = std::make_shared<const Type>(std::move(result))};
}

Type Type::RecordOf(std::string name, std::vector<std::pair<std::string, Type>> fields) {
  return Type{.tag = Tag::kRecord,
              .record = std::make_shared<const RecordType>(
                  RecordType{.name = std::move(name), .fields = std::move(fields)})};
}

// A type made from the record tag alone has no RecordType, so it falls back to the plain word
// `record`.
std::string Type::Name() const {
  if (tag == Tag::kRecord && record) return record->name;
  return std::string(TagName(tag));
}

// The result points into `fields`, so it is valid only while this RecordType lives unchanged; null
// means there is no such field.
const Type* RecordType::Field(std::string_view field) const {
  for (const auto& [name, type] : fields)
    if (name == field) return &type;
  return nullptr;
}

std::string_view TagName(Type::Tag tag) {
  switch (tag) {
    case Type::Tag::kAny:
      return "any";
    case Type::Tag::kNull:
      return "nil";
    case Type::Tag::kBool:
      return "bool";
    case Type::Tag::kInt:
      return "int";
    case Type::Tag::kFloat:
      return "float";
    case Type::Tag::kString:
      return "string";
    case Type::Tag::kList:
      return "list";
    case Type::Tag::kMap:
      return "map";
    case Type::Tag::kRecord:
      return "record";
    case Type::Tag::kFunc:
      return "func";
  }
  return "any";
}

namespace {

// Element types of example containers: one type when every element has it, `any` otherwise.
template <typename Range, typename Get>
Type CommonType(const Range& items, Get get) {
  // Stays empty until the first element, so an empty container yields `any`. Elements 1 and 2 give
  // int; 1 and 2.5 differ in tag and give `any`, as does a null beside an int.
  std::optional<Type> common;
  for (const auto& item : items) {
    Type t = TypeOf(get(item));
    if (!common) {
      common = t;
    } else if (common->tag != t.tag || t.tag == Type::Tag::kRecord) {
      // Equal tags do not prove two records have the same fields, so a second record ends in `any`
      // even under the same name. A container with a single record keeps its full type.
      return Type::Any();
    }
  }
  return common.value_or(Type::Any());
}

}  // namespace

Type TypeOf(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      return Type::Any();  // an example of nothing says nothing of the type
    case Kind::kBool:
      return Type::Of(Type::Tag::kBool);
    case Kind::kInt:
      return Type::Of(Type::Tag::kInt);
    case Kind::kFloat:
      return Type::Of(Type::Tag::kFloat);
    case Kind::kString:
      return Type::Of(Type::Tag::kString);
    case Kind::kList:
      return Type::ListOf(
          CommonType(v.as_list(), [](const Value& x) -> const Value& { return x; }));
    case Kind::kMap:
      return Type::MapOf(
          CommonType(v.as_map(), [](const auto& kv) -> const Value& { return kv.second; }));
    case Kind::kRecord: {
      const Record& r = v.as_record();
      std::vector<std::pair<std::string, Type>> fields;
      // A field that yields no value is treated as null and so typed `any`; its name stays
      // declared.
      for (std::string_view name : r.FieldNames())
        fields.emplace_back(std::string(name), TypeOf(r.Field(name).value_or(Value())));
      return Type::RecordOf(std::string(r.TypeName()), std::move(fields));
    }
    case Kind::kFunc: {
      const Function& f = v.as_func();
      // The result type is unknown without calling the function, so only the argument count is
      // checkable from an example.
      return Type::Func(f.arity, f.variadic, Type::Any());
    }
  }
  return Type::Any();
}

Declarations Declare(const std::map<std::string, Value, std::less<>>& examples) {
  Declarations out;
  for (const auto& [name, value] : examples)
    out.emplace(name, TypeOf(value));
  return out;
}

}  // namespace platform::expr
