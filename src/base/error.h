// Error values that travel across package boundaries.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace base {

// Identity of a well-known error that callers compare against ("is this a
// deadline?"). Compared by address, so define each one once as a constant.
struct ErrorKind {
  std::string_view text;
};

// An error message, optionally wrapping the error that caused it. The text of a
// wrapping error is "what failed: cause", and the cause stays reachable so that
// `Is` sees through any number of wraps.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error of a well-known kind; its text is the kind's text.
  explicit Error(const ErrorKind& kind) : message_(kind.text), kind_(&kind) {}
  // An error of a well-known kind with a text of its own ("tool not found: x").
  Error(const ErrorKind& kind, std::string message) : message_(std::move(message)), kind_(&kind) {}

  // "what: cause", keeping `cause` reachable for `Is`.
  static Error Wrap(std::string_view what, Error cause);

  // The full text, including the wrapped causes.
  const std::string& message() const { return message_; }
  bool Is(const ErrorKind& kind) const;
  const Error* cause() const { return cause_.get(); }

  // One typed value the error carries for callers that act on it (the wait a
  // service asked for); like the kind, it is found through any number of wraps.
  template <typename T>
  Error WithDetail(T value) && {
    detail_ = std::make_shared<const T>(std::move(value));
    detail_type_ = TypeTag<T>();
    return std::move(*this);
  }
  // The nearest detail of type T along the chain of causes.
  template <typename T>
  const T* Detail() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get())
      if (e->detail_type_ == TypeTag<T>()) return static_cast<const T*>(e->detail_.get());
    return nullptr;
  }

 private:
  template <typename T>
  static const void* TypeTag() {
    static const char tag = 0;
    return &tag;
  }

  std::string message_;
  const ErrorKind* kind_ = nullptr;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const void> detail_;
  const void* detail_type_ = nullptr;
};

}  // namespace base
