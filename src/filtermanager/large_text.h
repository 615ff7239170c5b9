// Storage of megabytes: a run copies its input, builds the filtered text (both
// as long as the input) and joins the detectors' span lists (a quarter of a
// kilobyte per span). Filling fresh memory faults once per page, and on a
// virtual machine each fault costs tens of microseconds, so that a 10 MB copy
// took longer than most detectors. Advised storage is backed by huge pages
// where the kernel allows it: one fault per 2 MB.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace filtermanager {

// Reserves room for `size` bytes in `text` and advises the kernel to back the
// part that has not been touched yet with huge pages; texts shorter than a few
// huge pages are only reserved.
void ReserveLarge(std::string& text, std::size_t size);
// The same for `count` elements in `list`.
template <typename T>
void ReserveLarge(std::vector<T>& list, std::size_t count);

namespace detail {
// Advises huge pages for the whole huge pages inside data..data+size.
void AdviseHugePages(const void* data, std::size_t size);
}  // namespace detail

template <typename T>
void ReserveLarge(std::vector<T>& list, std::size_t count) {
  const bool fresh = list.capacity() < count;
  list.reserve(count);
  if (fresh) detail::AdviseHugePages(list.data(), list.capacity() * sizeof(T));
}

}  // namespace filtermanager
