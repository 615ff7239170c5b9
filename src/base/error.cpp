/*
 * Links an error to its cause and finds a kind anywhere along that chain.
 */
#include "base/error.h"

namespace base {

Error Error::Wrap(std::string_view what, Error cause) {
  // Reads the cause's text before the next line moves it away.
  Error e(std::string(what) + ": " + cause.message());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Error::Is(const ErrorKind& kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == &kind) return true;
  }
  return false;
}

}  // namespace base
