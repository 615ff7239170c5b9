// The bound on single allocations of the stb decoders, set per thread around
// each decode. stb sizes its buffers from the header, except the inflate
// buffer of a PNG, which grows with the compressed stream until 4 GiB: a PNG
// of one pixel with a few kilobytes of extra image data could take
// gigabytes. With the bound, no buffer of a decode grows past what the
// announced size can need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace platform::image::detail {

inline thread_local std::size_t stb_allocation_limit = std::numeric_limits<std::size_t>::max();

// Sets the bound for the decode of a picture of `width` by `height` pixels
// while it lives: twice a 16-bit RGBA buffer with its filter bytes (the
// largest buffer a format keeps), and a margin for the decoders' small tables.
class StbAllocationLimit {
 public:
  StbAllocationLimit(int width, int height) : previous_(stb_allocation_limit) {
    const std::uint64_t rgba16 = std::uint64_t(width) * std::uint64_t(height) * 8 + height;
    stb_allocation_limit = static_cast<std::size_t>(2 * rgba16 + (std::uint64_t{1} << 20));
  }
  ~StbAllocationLimit() { stb_allocation_limit = previous_; }
  StbAllocationLimit(const StbAllocationLimit&) = delete;
  StbAllocationLimit& operator=(const StbAllocationLimit&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace platform::image::detail
