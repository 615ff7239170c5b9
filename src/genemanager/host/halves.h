// 64-bit numbers that a gene passes as two 32-bit halves, low half first.
#pragma once

#include <cstdint>

namespace genemanager::host {

// Low plus high shifted left by 32, read as signed: the halves 5 and 1 are
// 4294967301, and a high half with its top bit set makes a negative number.
constexpr std::int64_t JoinHalves(std::uint32_t low, std::uint32_t high) {
  return static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
}

}  // namespace genemanager::host
