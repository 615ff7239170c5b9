// Result<T>: a value or an Error, returned by anything that can fail.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace base {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  const Error& error() const& {
    assert(!ok());
    return *error_;
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status Ok() {
  return {};
}

// Wraps a failed result's error as "what: cause"; passes a value through.
template <typename T>
Result<T> Wrap(std::string_view what, Result<T> r) {
  if (r.ok()) return r;
  return Error::Wrap(what, std::move(r).error());
}

namespace detail {
template <typename T>
T TakeValue(Result<T>&& r) {
  return std::move(r).value();
}
inline void TakeValue(Result<void>&&) {}
}  // namespace detail

}  // namespace base

// TRY(expr): returns the error of a failed Result from the enclosing function,
// otherwise yields the value (nothing for Result<void>).
#define TRY(expr)                                                 \
  __extension__({                                                 \
    auto _try_result = (expr);                                    \
    if (!_try_result.ok()) return std::move(_try_result).error(); \
    ::base::detail::TakeValue(std::move(_try_result));            \
  })

// TRY_WRAP(what, expr): like TRY, but the returned error reads "what: cause".
#define TRY_WRAP(what, expr)                                                                   \
  __extension__({                                                                              \
    auto _try_result = (expr);                                                                 \
    if (!_try_result.ok()) return ::base::Error::Wrap((what), std::move(_try_result).error()); \
    ::base::detail::TakeValue(std::move(_try_result));                                         \
  })
