// Static types for compile-time checks over a declared environment. `any` stands for every
// type the compiler cannot know; checks that meet it move to run time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expr/value.h"

namespace platform::expr {

struct RecordType;

struct Type {
  enum class Tag { kAny, kNull, kBool, kInt, kFloat, kString, kList, kMap, kRecord, kFunc };
  Tag tag = Tag::kAny;
  // Lists and maps: the element type, when known.
  std::shared_ptr<const Type> elem;
  // Records: the name and the field types.
  std::shared_ptr<const RecordType> record;
  // Functions: arity (least count when variadic) and result type.
  int arity = 0;
  bool variadic = false;
  std::shared_ptr<const Type> result;

  static Type Any() { return {}; }
  static Type Of(Tag tag) { return Type{.tag = tag}; }
  static Type ListOf(Type elem);
  static Type MapOf(Type elem);
  static Type Func(int arity, bool variadic, Type result);
  static Type RecordOf(std::string name, std::vector<std::pair<std::string, Type>> fields);

  bool known() const { return tag != Tag::kAny; }
  bool is(Tag t) const { return tag == t; }
  bool numeric() const { return tag == Tag::kInt || tag == Tag::kFloat; }
  // The element type of a list or map, `any` when not known.
  Type element() const { return elem ? *elem : Any(); }
  // The name as errors print it: "int", "list", a record's own name.
  std::string Name() const;
};

struct RecordType {
  std::string name;
  std::vector<std::pair<std::string, Type>> fields;
  const Type* Field(std::string_view field) const;
};

// The type of an example value (records and functions included).
Type TypeOf(const Value& v);

// A declared environment: the names a program may use, with their types.
using Declarations = std::map<std::string, Type, std::less<>>;

// Declarations from example values.
Declarations Declare(const std::map<std::string, Value, std::less<>>& examples);

}  // namespace platform::expr
