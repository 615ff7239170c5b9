// Read/write locks per file path, so gene calls running at once never see a
// file half-written by another.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace genemanager {

// Paths are compared as exact byte strings: two spellings of one file get two
// locks. A path's lock is made the first time the path is named and kept for
// the life of the registry. Locks are not reentrant.
class FileLockRegistry {
 public:
  void RLock(std::string_view path);
  void RUnlock(std::string_view path);
  void Lock(std::string_view path);
  void Unlock(std::string_view path);
  // The exclusive locks of both paths, always taken in byte-wise order so two
  // callers naming the same pair in opposite order cannot deadlock. Equal
  // paths take one lock.
  void LockTwo(std::string_view a, std::string_view b);
  void UnlockTwo(std::string_view a, std::string_view b);

  // Scoped forms of the pairs above: the lock is held until the result goes.
  class Held;
  [[nodiscard]] Held ReadLocked(std::string_view path);
  [[nodiscard]] Held WriteLocked(std::string_view path);
  [[nodiscard]] Held WriteLockedTwo(std::string_view a, std::string_view b);

  // How many paths have a lock.
  std::size_t size() const;

 private:
  std::shared_mutex& For(std::string_view path);

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<std::shared_mutex>> locks_;
};

class FileLockRegistry::Held {
 public:
  Held(Held&&) = delete;
  ~Held();

 private:
  friend class FileLockRegistry;
  enum class Mode { kShared, kExclusive, kExclusiveTwo };
  Held(FileLockRegistry& registry, Mode mode, std::string_view a, std::string_view b);

  FileLockRegistry& registry_;
  const Mode mode_;
  const std::string a_;
  const std::string b_;
};

// The process's registry, used by the file host functions.
FileLockRegistry& FileLocks();

}  // namespace genemanager
