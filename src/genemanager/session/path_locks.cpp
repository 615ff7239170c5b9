/*
 * Gives each path string its own shared_mutex, made on first use. The raw calls look it up through
 * For and then lock or unlock it; Held pairs those calls over a scope. An unlock must come from
 * the locking thread, with the same path bytes and mode.
 */
#include "genemanager/session/path_locks.h"

#include <utility>

namespace genemanager {

std::shared_mutex& FileLockRegistry::For(std::string_view path) {
  // Only the lookup happens under the registry's lock; the wait on the path's
  // own lock comes after, so a busy path never holds up any other.
  std::lock_guard lock(mu_);
  auto [it, inserted] = locks_.try_emplace(std::string(path));
  if (inserted) it->second = std::make_unique<std::shared_mutex>();
  // Valid after mu_ is released: no entry is ever erased, and a rehash does not move the mutex.
  return *it->second;
}

void FileLockRegistry::RLock(std::string_view path) {
  For(path).lock_shared();
}

void FileLockRegistry::RUnlock(std::string_view path) {
  For(path).unlock_shared();
}

void FileLockRegistry::Lock(std::string_view path) {
  For(path).lock();
}

void FileLockRegistry::Unlock(std::string_view path) {
  For(path).unlock();
}

void FileLockRegistry::LockTwo(std::string_view a, std::string_view b) {
  if (a == b) {
    Lock(a);
    return;
  }
  // std::string_view compares like memcmp, i.e. byte-wise unsigned.
  if (b < a) std::swap(a, b);
  Lock(a);
  Lock(b);
}

// The order of release cannot deadlock, so nothing is sorted here; equal paths took one lock and
// give back one.
void FileLockRegistry::UnlockTwo(std::string_view a, std::string_view b) {
  Unlock(a);
  if (b != a) Unlock(b);
}

// Copies the paths, so the destructor can name them after the caller's strings are gone.
FileLockRegistry::Held::Held(FileLockRegistry& registry, Mode mode, std::string_view a,
                             std::string_view b)
    : registry_(registry), mode_(mode), a_(a), b_(b) {
  switch (mode_) {
    case Mode::kShared:
      registry_.RLock(a_);
      break;
    case Mode::kExclusive:
      registry_.Lock(a_);
      break;
    case Mode::kExclusiveTwo:
      registry_.LockTwo(a_, b_);
      break;
  }
}

FileLockRegistry::Held::~Held() {
  switch (mode_) {
    case Mode::kShared:
      registry_.RUnlock(a_);
      break;
    case Mode::kExclusive:
      registry_.Unlock(a_);
      break;
    case Mode::kExclusiveTwo:
      registry_.UnlockTwo(a_, b_);
      break;
  }
}

// Held cannot be moved; it is built directly in the caller's object, so its lock is taken and
// released once.
FileLockRegistry::Held FileLockRegistry::ReadLocked(std::string_view path) {
  return Held(*this, Held::Mode::kShared, path, {});
}

FileLockRegistry::Held FileLockRegistry::WriteLocked(std::string_view path) {
  return Held(*this, Held::Mode::kExclusive, path, {});
}

FileLockRegistry::Held FileLockRegistry::WriteLockedTwo(std::string_view a, std::string_view b) {
  return Held(*this, Held::Mode::kExclusiveTwo, a, b);
}

std::size_t FileLockRegistry::size() const {
  std::lock_guard lock(mu_);
  return locks_.size();
}

FileLockRegistry& FileLocks() {
  static auto* registry = new FileLockRegistry();  // NOLINT(cppcoreguidelines-owning-memory)
  return *registry;
}

}  // namespace genemanager
