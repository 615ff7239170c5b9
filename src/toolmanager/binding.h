// How the internal provider sees the C++ types of a callable's parameters and results:
// their input schemas, the lenient conversion of a JSON argument into a parameter, the
// strict JSON decoding used for lists, maps and records, and the JSON form of results.
//
// A record declares its fields with a static JsonFields() returning a tuple of Field(...):
//   struct Args {
//     std::string FilePath;
//     std::optional<int> Limit;
//     static auto JsonFields() {
//       return std::make_tuple(toolmanager::Field("FilePath", &Args::FilePath),
//                              toolmanager::Field("Limit", &Args::Limit, "limit,omitempty"));
//     }
//   };
// The tag reads as a JSON field tag: "name", "name,omitempty", ",omitempty" (the field
// name unchanged) or "-" (not part of the JSON form); no tag names the property by the
// field name with its first letter in lower case.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace toolmanager {

using base::Json;

template <typename R, typename M>
struct FieldDef {
  const char* name;
  M R::*member;
  const char* tag;
};

template <typename R, typename M>
constexpr FieldDef<R, M> Field(const char* name, M R::*member, const char* tag = nullptr) {
  return {name, member, tag};
}

namespace binding {

// The JSON side of one record field.
struct FieldNaming {
  bool skipped = false;   // not part of the JSON form
  std::string property;   // the schema's property name
  std::string json_name;  // the key of the encoded form
  bool omit_empty = false;
};
FieldNaming NameField(const char* name, const char* tag);

// The text form of a JSON value: texts as they are, numbers in the shortest form (with an
// exponent below 1e-4 and from 1e6 on), lists as "[a b]", objects as "map[k:v]" by key,
// null as "<nil>".
std::string TextForm(const Json& value);

// Lenient readings of a text; 0 when it does not read.
std::int64_t ParseSigned(std::string_view text);
std::uint64_t ParseUnsigned(std::string_view text);
double ParseFloat(std::string_view text);
std::int64_t TruncateSigned(double v);
std::uint64_t TruncateUnsigned(double v);
bool TextIsTrue(const std::string& text);
bool KeyMatches(std::string_view key, std::string_view property);
base::Error DecodeError(std::string_view want, const Json& got);

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {
  using inner = T;
};
template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {
  using elem = T;
};
template <typename T>
struct is_array : std::false_type {};
template <typename T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {
  using elem = T;
};
template <typename T>
struct is_map : std::false_type {};
template <typename V, typename C, typename A>
struct is_map<std::map<std::string, V, C, A>> : std::true_type {
  using mapped = V;
};
template <typename T, typename = void>
struct is_record : std::false_type {};
template <typename T>
struct is_record<T, std::void_t<decltype(T::JsonFields())>> : std::true_type {};

template <typename T>
struct StripOne {
  using type = T;
};
template <typename T>
struct StripOne<std::optional<T>> {
  using type = T;
};
template <typename T>
using Strip = typename StripOne<T>::type;
template <typename T>
struct StripAll {
  using type = T;
};
template <typename T>
struct StripAll<std::optional<T>> : StripAll<T> {};

template <typename T>
constexpr bool is_integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <typename R, typename F>
void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, R::JsonFields());
}

template <typename T>
Json SchemaFor();

// A record's properties and required names.
template <typename R>
void RecordSchema(Json& properties, std::vector<std::string>& required) {
  ForEachField<R>([&](const auto& field) {
    const FieldNaming naming = NameField(field.name, field.tag);
    if (naming.skipped) return;
    using M = std::remove_cvref_t<decltype(std::declval<R>().*(field.member))>;
    properties[naming.property] = SchemaFor<M>();
    if (!naming.omit_empty && !is_optional<M>::value) required.push_back(naming.property);
  });
}

template <typename T>
Json SchemaFor() {
  using U = typename StripAll<T>::type;
  if constexpr (std::is_same_v<U, bool>) {
    return {{"type", "boolean"}};
  } else if constexpr (is_integer<U>) {
    return {{"type", "integer"}};
  } else if constexpr (std::is_floating_point_v<U>) {
    return {{"type", "number"}};
  } else if constexpr (is_vector<U>::value || is_array<U>::value) {
    using E = typename U::value_type;
    return {{"type", "array"}, {"items", SchemaFor<E>()}};
  } else if constexpr (is_map<U>::value) {
    return {{"type", "object"}};
  } else if constexpr (is_record<U>::value) {
    Json properties = Json::object();
    std::vector<std::string> required;
    RecordSchema<U>(properties, required);
    return {{"type", "object"}, {"properties", properties}, {"required", required}};
  } else {
    return {{"type", "string"}};
  }
}

// Strict decoding, as a JSON decoder fills a typed value: kinds must match, null leaves the
// zero value, unknown object keys are ignored.
template <typename T>
base::Status Decode(const Json& v, T& out);

template <typename R>
base::Status DecodeRecord(const Json& v, R& out) {
  if (v.is_null()) return base::Ok();
  if (!v.is_object()) return DecodeError("object", v);
  base::Status status;
  ForEachField<R>([&](const auto& field) {
    if (!status.ok()) return;
    const FieldNaming naming = NameField(field.name, field.tag);
    if (naming.skipped) return;
    const Json* found = nullptr;
    if (auto it = v.find(naming.property); it != v.end()) found = &*it;
    for (auto it = v.begin(); !found && it != v.end(); ++it) {
      if (KeyMatches(it.key(), naming.property)) found = &*it;
    }
    if (found) status = Decode(*found, out.*(field.member));
  });
  return status;
}

template <typename T>
base::Status Decode(const Json& v, T& out) {
  if constexpr (std::is_same_v<T, Json>) {
    out = v;
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return base::Ok();
    }
    typename is_optional<T>::inner inner{};
    TRY(Decode(v, inner));
    out = std::move(inner);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_null()) return base::Ok();
    if (!v.is_boolean()) return DecodeError("bool", v);
    out = v.get<bool>();
  } else if constexpr (is_integer<T>) {
    if (v.is_null()) return base::Ok();
    if (!v.is_number()) return DecodeError("integer", v);
    const double d = v.get<double>();
    if (v.is_number_float() &&
        (std::trunc(d) != d || d < static_cast<double>(std::numeric_limits<T>::min()) ||
         d > static_cast<double>(std::numeric_limits<T>::max())))
      return DecodeError("integer", v);
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return DecodeError("integer", v);
      out = static_cast<T>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
      const std::int64_t i = v.get<std::int64_t>();
      if ((std::is_unsigned_v<T> && i < 0) ||
          (std::is_signed_v<T> && (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                                   i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))))
        return DecodeError("integer", v);
      out = static_cast<T>(i);
    } else {
      out = static_cast<T>(d);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.is_null()) return base::Ok();
    if (!v.is_number()) return DecodeError("number", v);
    out = static_cast<T>(v.get<double>());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_null()) return base::Ok();
    if (!v.is_string()) return DecodeError("string", v);
    out = v.get<std::string>();
  } else if constexpr (is_vector<T>::value) {
    if (v.is_null()) {
      out.clear();
      return base::Ok();
    }
    if (!v.is_array()) return DecodeError("array", v);
    T items(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      TRY(Decode(v[i], items[i]));
    out = std::move(items);
  } else if constexpr (is_array<T>::value) {
    if (v.is_null()) return base::Ok();
    if (!v.is_array()) return DecodeError("array", v);
    T items{};
    for (std::size_t i = 0; i < v.size() && i < items.size(); ++i)
      TRY(Decode(v[i], items[i]));
    out = std::move(items);
  } else if constexpr (is_map<T>::value) {
    if (v.is_null()) return base::Ok();
    if (!v.is_object()) return DecodeError("object", v);
    for (const auto& [key, item] : v.items()) {
      typename is_map<T>::mapped value{};
      TRY(Decode(item, value));
      out[key] = std::move(value);
    }
  } else if constexpr (is_record<T>::value) {
    return DecodeRecord(v, out);
  }
  return base::Ok();
}

// Narrows to the integer type by dropping the bits above its width.
template <typename T>
T Narrow(std::uint64_t bits) {
  return static_cast<T>(bits);
}

// The lenient conversion of one argument into a parameter of type T.
template <typename T>
base::Result<T> Convert(const Json& arg) {
  if constexpr (std::is_same_v<T, Json>) {
    return arg;
  } else if constexpr (is_optional<T>::value) {
    auto inner = Convert<typename is_optional<T>::inner>(arg);
    if (!inner.ok()) return std::move(inner).error();
    return T(std::move(*inner));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (arg.is_boolean()) return arg.get<bool>();
    if (arg.is_number()) return arg.get<double>() != 0;
    if (arg.is_string()) return TextIsTrue(arg.get<std::string>());
    return false;
  } else if constexpr (is_integer<T>) {
    if (arg.is_number()) {
      const double d = arg.get<double>();
      if constexpr (std::is_signed_v<T>)
        return Narrow<T>(static_cast<std::uint64_t>(TruncateSigned(d)));
      else
        return Narrow<T>(TruncateUnsigned(d));
    }
    if (arg.is_string()) {
      if constexpr (std::is_signed_v<T>)
        return Narrow<T>(static_cast<std::uint64_t>(ParseSigned(arg.get<std::string>())));
      else
        return Narrow<T>(ParseUnsigned(arg.get<std::string>()));
    }
    return T{0};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (arg.is_number()) return static_cast<T>(arg.get<double>());
    if (arg.is_string()) return static_cast<T>(ParseFloat(arg.get<std::string>()));
    return T{0};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return TextForm(arg);
  } else if constexpr (is_vector<T>::value || is_array<T>::value || is_map<T>::value ||
                       is_record<T>::value) {
    T out{};
    TRY(Decode(arg, out));
    return out;
  } else {
    return T{};
  }
}

// The JSON form of a result value.
template <typename T>
Json Encode(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (is_optional<T>::value) {
    return value ? Encode(*value) : Json();
  } else if constexpr (std::is_same_v<T, bool> || is_integer<T> || std::is_floating_point_v<T> ||
                       std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (is_vector<T>::value || is_array<T>::value) {
    Json out = Json::array();
    for (const auto& item : value)
      out.push_back(Encode(item));
    return out;
  } else if constexpr (is_map<T>::value) {
    Json out = Json::object();
    for (const auto& [k, v] : value)
      out[k] = Encode(v);
    return out;
  } else if constexpr (is_record<T>::value) {
    Json out = Json::object();
    ForEachField<T>([&](const auto& field) {
      const FieldNaming naming = NameField(field.name, field.tag);
      if (naming.skipped) return;
      Json v = Encode(value.*(field.member));
      if (naming.omit_empty && (v.is_null() || v == false || v == 0 || v == "" ||
                                ((v.is_array() || v.is_object()) && v.empty())))
        return;
      out[naming.json_name] = std::move(v);
    });
    return out;
  } else {
    return Json();
  }
}

}  // namespace binding
}  // namespace toolmanager
