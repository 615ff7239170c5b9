// A status as a test compares it: "ok", or the error's message.
#pragma once

#include <string>

#include "base/result.h"

namespace base::testing {

inline std::string StatusText(const Status& s) {
  return s.ok() ? "ok" : s.error().message();
}

}  // namespace base::testing
