// The waits of the session tests: long enough that only a broken test reaches them.
#pragma once

#include <chrono>

#include "base/timers.h"

namespace genemanager::session_test {

inline constexpr std::chrono::seconds kLong{20};

inline base::TimePoint Far() {
  return base::SteadyClock::now() + kLong;
}

}  // namespace genemanager::session_test
