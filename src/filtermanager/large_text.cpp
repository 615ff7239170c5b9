#include "filtermanager/large_text.h"

#include <sys/mman.h>

#include <cstdint>

namespace filtermanager {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
}  // namespace

void ReserveLarge(std::string& text, std::size_t size) {
  const bool fresh = text.capacity() < size;
  text.reserve(size);
  if (fresh) detail::AdviseHugePages(text.data(), text.capacity());
}

void detail::AdviseHugePages(const void* data, std::size_t size) {
  // Storage of a few huge pages gains little and may well be in use already.
  if (size < 2 * kHugePage) return;
  // Only whole huge pages inside the storage: the advice then never reaches
  // memory that the allocator handed out to anything else.
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  // Advice only: where huge pages are off or unavailable, the storage is
  // filled page by page as before.
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace filtermanager
