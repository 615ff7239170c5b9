/*
 * Converts values between the expression language, the engine's loose values and JSON by walking
 * them recursively. Towards JSON, one unencodable part fails the whole value; from JSON there is
 * no failure, and what cannot be represented becomes null. Both JSON walks stop at the same depth
 * limit. Loose values are converted kind by kind, with JSON as the route for the kinds that have
 * no direct match.
 */
#include "flowmanager/blocks/expression_values.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "schemas/json_fields.h"

namespace flowmanager::blocks {
namespace expr = platform::expr;

namespace {

// Host values may nest without bound (a record's field can hold anything);
// the encoder stops here instead of exhausting the stack.
constexpr int kMaxDepth = 1000;

// The outermost value has depth 0, so containers may nest down to depth 1000 and the next level
// fails. TRY passes the first error up, so no partly encoded value is returned.
base::Result<base::OrderedJson> Encode(const expr::Value& value, int depth) {
  if (depth > kMaxDepth) return base::Error("value nests too deep to encode");
  switch (value.kind()) {
    case expr::Kind::kNull:
      return base::OrderedJson();
    case expr::Kind::kBool:
      return base::OrderedJson(value.as_bool());
    case expr::Kind::kInt:
      return base::OrderedJson(value.as_int());
    case expr::Kind::kFloat: {
      const double d = value.as_float();
      // JSON has no way to write NaN or infinity, so they are refused here, before Number sees
      // them.
      if (!std::isfinite(d)) {
        return base::Error("unsupported value: " + expr::FormatFloat(d));
      }
      return schemas::json::Number(d);
    }
    case expr::Kind::kString:
      return base::OrderedJson(value.as_string());
    case expr::Kind::kList: {
      base::OrderedJson out = base::OrderedJson::array();
      for (const expr::Value& item : value.as_list())
        out.push_back(TRY(Encode(item, depth + 1)));
      return out;
    }
    case expr::Kind::kMap: {
      base::OrderedJson out = base::OrderedJson::object();
      for (const auto& [key, item] : value.as_map())  // already in byte order
        out[key] = TRY(Encode(item, depth + 1));
      return out;
    }
    case expr::Kind::kRecord: {
      const expr::Record& record = value.as_record();
      std::vector<std::string_view> names(record.FieldNames().begin(), record.FieldNames().end());
      // OrderedJson keeps insertion order, so sorting the names first is what puts the fields in
      // byte order.
      std::sort(names.begin(), names.end());
      base::OrderedJson out = base::OrderedJson::object();
      for (std::string_view name : names)
        out[std::string(name)] = TRY(Encode(record.Field(name).value_or(expr::Value()), depth + 1));
      return out;
    }
    case expr::Kind::kFunc:
      break;
  }
  return base::Error("unsupported type: " + std::string(expr::TypeName(value)));
}

// One body serves both JSON types. In contrast to Encode, a value below the depth limit silently
// becomes null, because callers get no error channel.
template <typename J>
expr::Value FromJson(const J& json, int depth) {
  // Parsed texts are bounded well below this; tool results built in
  // process are not.
  if (depth > kMaxDepth) return {};
  switch (json.type()) {
    case J::value_t::boolean:
      return json.template get<bool>();
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float:
      // Integers become doubles too, so beyond 2^53 they may be rounded: 9007199254740993 arrives
      // as 9007199254740992.
      return json.template get<double>();
    case J::value_t::string:
      return json.template get_ref<const std::string&>();
    case J::value_t::array: {
      expr::List list;
      list.reserve(json.size());
      for (const auto& item : json)
        list.push_back(FromJson(item, depth + 1));
      return list;
    }
    case J::value_t::object: {
      expr::Map map;
      for (const auto& [key, item] : json.items())
        map.emplace(key, FromJson(item, depth + 1));
      return map;
    }
    // Null ends up here, together with the library's binary and discarded kinds.
    default:
      return {};
  }
}

}  // namespace

expr::Value ExprFromJson(const base::Json& json) {
  return FromJson(json, 0);
}

expr::Value ExprFromJson(const base::OrderedJson& json) {
  return FromJson(json, 0);
}

// Tries the kinds in turn. An integer stays an integer here, whereas one inside a value that takes
// the JSON route at the end arrives as a float.
expr::Value ExprFromValue(const Value& value) {
  if (value.is_null()) return {};
  if (const auto* b = value.get_if<bool>()) return *b;
  if (const auto* i = value.get_if<std::int64_t>()) return *i;
  if (const auto* d = value.get_if<double>()) return *d;
  if (const auto* s = value.get_if<std::string>()) return *s;
  if (const auto* list = value.get_if<ValueList>()) {
    expr::List out;
    out.reserve(list->size());
    for (const Value& item : *list)
      out.push_back(ExprFromValue(item));
    return out;
  }
  if (const auto* map = value.get_if<ValueMap>()) {
    expr::Map out;
    for (const auto& [key, item] : *map)
      out.emplace(key, ExprFromValue(item));
    return out;
  }
  if (const auto* texts = value.get_if<TextList>()) {
    return expr::List(texts->begin(), texts->end());
  }
  if (const auto* texts = value.get_if<TextMap>()) {
    expr::Map out;
    for (const auto& [key, text] : *texts)
      out.emplace(key, text);
    return out;
  }
  if (const auto* ints = value.get_if<IntList>()) {
    return expr::List(ints->begin(), ints->end());
  }
  // Reached by the kinds not matched above, whose JSON form is then read like any other JSON.
  return ExprFromJson(ValueToJson(value));
}

base::Result<base::OrderedJson> ExprToJson(const expr::Value& value) {
  return Encode(value, 0);
}

}  // namespace flowmanager::blocks
