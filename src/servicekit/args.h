// servicekit — a bound method's arguments as one typed object. Each method declares a small
// struct with a field list (kFields) naming its members in order; page script sends a list
// (read by position) or an object (read by name). A missing or mistyped argument reads as
// the member's empty value, as page script that leaves it out expects.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/json.h"

namespace servicekit {

// One member of an argument struct and the name it has in an object of arguments.
template <typename Args, typename T>
struct FieldOf {
  std::string_view name;
  T Args::*member;
};

template <typename Args, typename T>
constexpr FieldOf<Args, T> Field(std::string_view name, T Args::*member) {
  return {name, member};
}

// The arguments from a field's position onward, as they came (a list).
struct Rest {
  base::Json items = base::Json::array();
};

// The readers of one value by member type. Records read through their FromJson.
void ReadValue(const base::Json& v, std::string& out);
void ReadValue(const base::Json& v, std::vector<std::string>& out);            // non-texts skipped
void ReadValue(const base::Json& v, std::map<std::string, std::string>& out);  // same
void ReadValue(const base::Json& v, std::int64_t& out);                 // a fraction is cut off
void ReadValue(const base::Json& v, std::optional<std::int64_t>& out);  // whole numbers only
void ReadValue(const base::Json& v, bool& out);
void ReadValue(const base::Json& v, base::Json& out);  // as it is; null when missing
template <typename T>
requires requires(const base::Json& j) {
  { T::FromJson(j) } -> std::same_as<T>;
}
void ReadValue(const base::Json& v, T& out) {
  out = T::FromJson(v);
}

namespace detail {
// The argument at `index` of a list, or named `name` in an object; null otherwise.
const base::Json& ArgAt(const base::Json& call, std::size_t index, std::string_view name);
Rest RestFrom(const base::Json& call, std::size_t index, std::string_view name);

template <typename Args, typename T>
void ReadField(const base::Json& call, std::size_t index, const FieldOf<Args, T>& field,
               Args& out) {
  if constexpr (std::is_same_v<T, Rest>) {
    out.*field.member = RestFrom(call, index, field.name);
  } else {
    ReadValue(ArgAt(call, index, field.name), out.*field.member);
  }
}
}  // namespace detail

// The call's arguments (the JSON the page sent) as `Args`, field by field.
template <typename Args>
Args ReadArgs(const base::Json& call) {
  Args out{};
  std::apply(
      [&](const auto&... fields) {
        std::size_t index = 0;
        (detail::ReadField(call, index++, fields, out), ...);
      },
      Args::kFields);
  return out;
}

// The argument of the dialog methods.
struct MessageArg {
  std::string message;
  static constexpr auto kFields = std::tuple{Field("message", &MessageArg::message)};
};

// The arguments of the variant methods that gene secrets and gene settings both offer.
struct GeneArg {
  std::string gene;
  static constexpr auto kFields = std::tuple{Field("gene", &GeneArg::gene)};
};

struct GeneVariantArgs {
  std::string gene;
  std::string variant;
  static constexpr auto kFields = std::tuple{Field("gene", &GeneVariantArgs::gene),
                                             Field("variant", &GeneVariantArgs::variant)};
};

// A new variant of `gene`, starting from the values of the variant `source`.
struct CreateVariantArgs {
  std::string gene;
  std::string source;
  static constexpr auto kFields = std::tuple{Field("gene", &CreateVariantArgs::gene),
                                             Field("source", &CreateVariantArgs::source)};
};

struct RenameVariantArgs {
  std::string gene;
  std::string old_name;
  std::string new_name;
  static constexpr auto kFields = std::tuple{Field("gene", &RenameVariantArgs::gene),
                                             Field("oldName", &RenameVariantArgs::old_name),
                                             Field("newName", &RenameVariantArgs::new_name)};
};

}  // namespace servicekit
