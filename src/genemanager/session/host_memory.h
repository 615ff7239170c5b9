// What all gene calls together may hold in host memory: file contents read for
// a gene, HTTP response bodies, key derivations, the buffers of pooled
// websockets. Each call is bounded on its own as well; this bound keeps many
// calls at once from adding up to more than the machine can give.
#pragma once

#include <cstdint>
#include <string>

#include "base/memory_budget.h"
#include "base/result.h"

namespace genemanager {

// A quarter of the machine's memory, within 1 to 4 GiB.
std::uint64_t DefaultHostMemoryBound();

// The process's budget, made with DefaultHostMemoryBound on first use.
base::MemoryBudget& HostMemory();

// "host memory bound reached: <what> needs N more bytes while gene calls hold
// M of L", for the one call that asked too much.
base::Error HostMemoryExhausted(std::string_view what, std::uint64_t bytes);

// `bytes` more for `lease`, or HostMemoryExhausted.
base::Status HoldHostMemory(base::MemoryLease& lease, std::uint64_t bytes, std::string_view what);

}  // namespace genemanager
