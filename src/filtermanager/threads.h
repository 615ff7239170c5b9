// Fork and join for the work of one run that splits into independent parts.
#pragma once

#include <cstddef>
#include <functional>

namespace filtermanager {

// Calls `task` with each index below `count`, on `count` threads, this one
// among them; returns when every call has returned. Without threads to spare,
// fewer threads (or this one alone) take all indexes.
void ForEachOnThreads(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace filtermanager
