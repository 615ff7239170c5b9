/*
 * Reads the arguments of a JSON call into C++ values, whether they come as an array by position or
 * as an object by name. ArgAt picks one argument, RestFrom gathers those from an index on, and the
 * ReadValue overloads convert a value to the wanted type. A missing or mistyped argument is no
 * error: it becomes an empty, zero, false or null value.
 */
#include "servicekit/args.h"

#include <cmath>
#include <limits>

namespace servicekit {

using base::Json;

namespace detail {

const Json& ArgAt(const Json& call, std::size_t index, std::string_view name) {
  // Static because the function returns a reference. Otherwise the result points into call, which
  // must outlive it.
  static const Json kNull;
  if (call.is_array()) return index < call.size() ? call[index] : kNull;
  if (call.is_object()) {
    auto it = call.find(name);
    if (it != call.end()) return *it;
  }
  return kNull;
}

// With index 1, ["a","b","c"] gives "b" and "c". In an object the named entry may be a list, taken
// whole, or a single value, taken as one item; a missing or null entry adds nothing.
Rest RestFrom(const Json& call, std::size_t index, std::string_view name) {
  Rest rest;
  if (call.is_array()) {
    for (std::size_t i = index; i < call.size(); ++i)
      rest.items.push_back(call[i]);
  } else if (const Json& named = ArgAt(call, index, name); named.is_array()) {
    rest.items = named;
  } else if (!named.is_null()) {
    rest.items.push_back(named);
  }
  return rest;
}

}  // namespace detail

void ReadValue(const Json& v, std::string& out) {
  out = v.is_string() ? v.get<std::string>() : std::string();
}

void ReadValue(const Json& v, std::vector<std::string>& out) {
  out.clear();
  if (!v.is_array()) return;
  for (const Json& item : v)
    if (item.is_string()) out.push_back(item.get<std::string>());
}

void ReadValue(const Json& v, std::map<std::string, std::string>& out) {
  out.clear();
  if (!v.is_object()) return;
  for (const auto& [key, value] : v.items())
    if (value.is_string()) out[key] = value.get<std::string>();
}

void ReadValue(const Json& v, std::int64_t& out) {
  out = 0;
  // Integers skip the double path, which would round values beyond 2^53.
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else if (v.is_number()) {
    // Cut toward zero, held within the type's range; NaN never arrives as JSON.
    const double d = v.get<double>();
    // This is 2^63, one more than the largest int64, which a double cannot hold exactly; hence >=
    // below. Casting a value outside the range is undefined, so 1e19 is held at the maximum, while
    // -2.7 is cast to -2.
    constexpr double kMax = 9.2233720368547758e18;
    if (d >= kMax) {
      out = std::numeric_limits<std::int64_t>::max();
    } else if (d <= -kMax) {
      out = std::numeric_limits<std::int64_t>::min();
    } else if (!std::isnan(d)) {
      out = static_cast<std::int64_t>(d);
    }
  }
}

void ReadValue(const Json& v, std::optional<std::int64_t>& out) {
  // Stricter than the plain integer overload: 3.0 gives no value here but 3 there.
  out = v.is_number_integer() ? std::optional(v.get<std::int64_t>()) : std::nullopt;
}

void ReadValue(const Json& v, bool& out) {
  out = v.is_boolean() && v.get<bool>();
}

void ReadValue(const Json& v, Json& out) {
  out = v;
}

}  // namespace servicekit
