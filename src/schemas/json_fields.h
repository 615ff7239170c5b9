// Field helpers for the JSON forms of the shared records.
//
// Writing: `Put` always writes a key, `PutOmitEmpty` leaves it out for an empty
// text, false, zero, an empty list or map, an absent optional, and for a field
// of any JSON value only when it is null (an empty text in it is written).
// Whole-number floats are written without a fraction (1, not 1.0), as every
// other JSON writer of the system does.
//
// Reading: `Get` finds a key exactly first and then ignoring letter case,
// leaves the field as it is for a missing key or null, and throws
// `DecodeError` for a value of the wrong kind. `FromJson` turns that into a
// `base::Result`, so no exception leaves the package.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "schemas/base64.h"

namespace schemas {

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace json {

// A double as a JSON number: whole numbers in the exactly representable range
// become integers.
inline base::OrderedJson Number(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) {
    return static_cast<std::int64_t>(v);
  }
  return v;
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return v == T{};
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, base::Json> || std::is_same_v<T, base::OrderedJson>) {
    return v.is_null();  // an "any value" field: only its absence counts as empty
  } else {
    return v.empty();  // texts, lists, maps
  }
}

template <typename T>
base::OrderedJson Encode(const T& v) {
  if constexpr (std::is_same_v<T, double>) {
    return Number(v);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(v);
  } else if constexpr (IsOptional<T>::value) {
    return v ? Encode(*v) : base::OrderedJson();
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return EncodeBase64(v);  // byte lists travel as standard Base64 text
  } else if constexpr (std::is_same_v<T, std::map<std::string, double>>) {
    base::OrderedJson out = base::OrderedJson::object();
    for (const auto& [k, x] : v)
      out[k] = Number(x);
    return out;
  } else {
    return base::OrderedJson(v);
  }
}

template <typename T>
void Put(base::OrderedJson& j, const char* key, const T& v) {
  j[key] = Encode(v);
}

template <typename T>
void PutOmitEmpty(base::OrderedJson& j, const char* key, const T& v) {
  if (!IsEmpty(v)) j[key] = Encode(v);
}

inline const char* KindName(const base::Json& v) {
  return v.is_string()    ? "string"
         : v.is_boolean() ? "bool"
         : v.is_number()  ? "number"
         : v.is_array()   ? "array"
         : v.is_object()  ? "object"
                          : "null";
}

template <typename T>
void Get(const base::Json& j, std::string_view key, T& out) {
  const base::Json* v = base::FindKey(j, key);
  if (v == nullptr || v->is_null()) return;
  try {
    if constexpr (std::is_enum_v<T>) {
      if (!v->is_number_integer()) throw DecodeError("");
      out = static_cast<T>(v->get<std::underlying_type_t<T>>());
    } else if constexpr (IsOptional<T>::value) {
      typename T::value_type inner{};
      Get(j, key, inner);
      out = std::move(inner);
    } else if constexpr (std::is_same_v<T, base::Json>) {
      out = *v;
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!v->is_boolean()) throw DecodeError("");
      out = v->get<bool>();
    } else if constexpr (std::is_arithmetic_v<T>) {
      if (!v->is_number()) throw DecodeError("");
      out = v->get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v->is_string()) throw DecodeError("");
      out = v->get<std::string>();
    } else if constexpr (std::is_same_v<T, Bytes>) {
      if (!v->is_string()) throw DecodeError("");
      auto bytes = DecodeBase64(v->get<std::string>());
      if (!bytes.ok())
        throw DecodeError("field \"" + std::string(key) + "\": " + bytes.error().message());
      out = std::move(*bytes);
    } else {
      out = v->get<T>();
    }
  } catch (const DecodeError& e) {
    if (*e.what() != '\0') throw;
    throw DecodeError("cannot decode " + std::string(KindName(*v)) + " into field \"" +
                      std::string(key) + "\"");
  } catch (const base::Json::exception&) {
    throw DecodeError("cannot decode " + std::string(KindName(*v)) + " into field \"" +
                      std::string(key) + "\"");
  }
}

struct OmitEmptyTag {};
inline constexpr OmitEmptyTag kOmitEmpty;

// Visitors for a record's field list, so one list serves both directions:
// `template <typename F, typename T> void Fields(F& field, T& record)` calls
// field("key", record.member) or field("key", record.member, kOmitEmpty).
class Writer {
 public:
  explicit Writer(base::OrderedJson& j) : j_(j) {}
  template <typename T>
  void operator()(const char* key, const T& v) {
    Put(j_, key, v);
  }
  template <typename T>
  void operator()(const char* key, const T& v, OmitEmptyTag) {
    PutOmitEmpty(j_, key, v);
  }

 private:
  base::OrderedJson& j_;
};

class Reader {
 public:
  explicit Reader(const base::Json& j) : j_(j) {}
  template <typename T>
  void operator()(const char* key, T& v, OmitEmptyTag = {}) {
    Get(j_, key, v);
  }

 private:
  const base::Json& j_;
};

// Requires a JSON object (or null, which decodes to the empty record).
inline void ExpectObject(const base::Json& j) {
  if (!j.is_object() && !j.is_null()) {
    throw DecodeError("cannot decode " + std::string(KindName(j)) + " into a record");
  }
}

}  // namespace json

// Defines to_json and from_json of `Type` from its field list `Fields`.
#define SCHEMAS_JSON_FROM_FIELDS(Type, Fields)            \
  void to_json(base::OrderedJson& j, const Type& value) { \
    j = base::OrderedJson::object();                      \
    json::Writer writer(j);                               \
    Fields(writer, value);                                \
  }                                                       \
  void from_json(const base::Json& j, Type& value) {      \
    json::ExpectObject(j);                                \
    json::Reader reader(j);                               \
    Fields(reader, value);                                \
  }

// Decodes a record from JSON without throwing.
template <typename T>
base::Result<T> FromJson(const base::Json& j) {
  try {
    T out{};
    from_json(j, out);
    return out;
  } catch (const DecodeError& e) {
    return base::Error(e.what());
  } catch (const base::Json::exception& e) {
    return base::Error(e.what());
  }
}

template <typename T>
base::Result<T> FromJsonText(std::string_view text) {
  auto parsed = base::ParseJson(text);
  if (!parsed.ok()) return std::move(parsed).error();
  return FromJson<T>(*parsed);
}

template <typename T>
std::string ToJsonText(const T& record) {
  base::OrderedJson j;
  to_json(j, record);
  return base::ToJsonText(j);
}

}  // namespace schemas
