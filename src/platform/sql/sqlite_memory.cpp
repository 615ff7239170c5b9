// SQLite's allocations pass through here so that those made for a caller that
// set a memory scope count against that caller's budget. Each block carries a
// header naming the budget it was charged to, so it is given back to that one
// whichever thread frees it.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/sql/sql.h"

namespace platform::sql {
namespace {

struct Header {
  std::uint64_t size;
  base::MemoryBudget* budget;
};
// Keeps the caller's block as aligned as the underlying allocator's.
constexpr int kHeaderBytes = 16;
static_assert(sizeof(Header) <= kHeaderBytes);

struct ThreadScope {
  base::MemoryBudget* budget = nullptr;
  std::uint64_t refused = 0;
  base::MemoryRefusal refusal;
};
thread_local ThreadScope current;

sqlite3_mem_methods underlying{};

void NoteRefusal(const base::MemoryBudget* budget, std::uint64_t bytes) {
  current.refused = bytes;
  current.refusal = base::RefusalOf(*budget, bytes);
}

Header* HeaderOf(void* p) {
  return reinterpret_cast<Header*>(static_cast<char*>(p) - kHeaderBytes);
}

void* Malloc(int n) {
  base::MemoryBudget* budget = current.budget;
  if (budget != nullptr && !budget->Take(static_cast<std::uint64_t>(n))) {
    NoteRefusal(budget, static_cast<std::uint64_t>(n));
    return nullptr;
  }
  void* raw = underlying.xMalloc(n + kHeaderBytes);
  if (raw == nullptr) {
    if (budget != nullptr) budget->Give(static_cast<std::uint64_t>(n));
    return nullptr;
  }
  auto* header = static_cast<Header*>(raw);
  header->size = static_cast<std::uint64_t>(n);
  header->budget = budget;
  return static_cast<char*>(raw) + kHeaderBytes;
}

void Free(void* p) {
  if (p == nullptr) return;
  Header* header = HeaderOf(p);
  if (header->budget != nullptr) header->budget->Give(header->size);
  underlying.xFree(header);
}

// A block stays charged to the budget it was first charged to.
void* Realloc(void* p, int n) {
  if (p == nullptr) return Malloc(n);
  Header* header = HeaderOf(p);
  base::MemoryBudget* budget = header->budget;
  const std::uint64_t old_size = header->size;
  const auto new_size = static_cast<std::uint64_t>(n);
  if (budget != nullptr && new_size > old_size && !budget->Take(new_size - old_size)) {
    if (budget == current.budget) NoteRefusal(budget, new_size - old_size);
    return nullptr;
  }
  void* raw = underlying.xRealloc(header, n + kHeaderBytes);
  if (raw == nullptr) {
    if (budget != nullptr && new_size > old_size) budget->Give(new_size - old_size);
    return nullptr;
  }
  auto* moved = static_cast<Header*>(raw);
  moved->size = new_size;
  if (budget != nullptr && new_size < old_size) budget->Give(old_size - new_size);
  return static_cast<char*>(raw) + kHeaderBytes;
}

int Size(void* p) {
  return p == nullptr ? 0 : static_cast<int>(HeaderOf(p)->size);
}

int Roundup(int n) {
  return (n + 7) & ~7;
}

int Init(void* data) {
  return underlying.xInit(data);
}

void Shutdown(void* data) {
  underlying.xShutdown(data);
}

// Before main, so before any connection: SQLite takes a new allocator only
// while it is not yet initialized.
const bool installed = [] {
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &underlying) != SQLITE_OK) return false;
  sqlite3_mem_methods wrapped{Malloc,  Free, Realloc,  Size,
                              Roundup, Init, Shutdown, underlying.pAppData};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &wrapped) == SQLITE_OK;
}();

}  // namespace

SQLiteMemoryScope::SQLiteMemoryScope(base::MemoryBudget& budget)
    : outer_(current.budget), outer_refused_(current.refused), outer_refusal_(current.refusal) {
  current.budget = &budget;
  current.refused = 0;
  current.refusal = {};
}

SQLiteMemoryScope::~SQLiteMemoryScope() {
  current.budget = outer_;
  current.refused = outer_refused_;
  current.refusal = outer_refusal_;
}

base::MemoryRefusal SQLiteMemoryScope::refusal() const {
  return current.refusal;
}

std::uint64_t SQLiteMemoryScope::refused() const {
  return current.refused;
}

bool SQLiteMemoryAccounted() {
  return installed;
}

}  // namespace platform::sql
