#include "coreTools/resources/resources.h"

namespace resources {

std::size_t ChunkEnd(std::string_view content, std::size_t begin, std::size_t end) {
  if (end >= content.size() || end <= begin) return end;
  // Find the last lead byte within the three bytes before `end`.
  for (std::size_t back = 1; back <= 3 && end - back >= begin; ++back) {
    const auto byte = static_cast<unsigned char>(content[end - back]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length <= back) return end;  // the sequence is complete
    // A cut sequence: stop before it, or take it whole when nothing else would remain.
    const std::size_t start = end - back;
    if (start > begin) return start;
    return std::min(content.size(), start + length);
  }
  return end;
}

}  // namespace resources
