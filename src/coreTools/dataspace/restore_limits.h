// How much one restore may write. Tests lower the limits to reach them with small zips.
#pragma once

#include <cstdint>

namespace dataspace {

struct RestoreLimits {
  std::uint64_t max_entries = 100000;
  std::uint64_t max_bytes = 16ull << 30;
};

inline RestoreLimits& CurrentRestoreLimits() {
  static RestoreLimits limits;
  return limits;
}

}  // namespace dataspace
