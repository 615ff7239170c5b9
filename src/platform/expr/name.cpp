#include "platform/expr/name.h"

#include <array>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform::expr {

namespace {

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Entries are held by pointer and never removed, so a name stays valid for the process.
class Table {
 public:
  const Name::Entry* Find(std::string_view text) const {
    std::shared_lock lock(mu_);
    auto it = entries_.find(text);
    return it == entries_.end() ? nullptr : it->second.get();
  }
  const Name::Entry* Intern(std::string_view text) {
    if (const Name::Entry* found = Find(text)) return found;
    std::unique_lock lock(mu_);
    auto [it, added] = entries_.try_emplace(std::string(text));
    if (added) {
      // Bits by order of interning, not by hash: the few names of one environment then differ.
      it->second = std::make_unique<const Name::Entry>(
          Name::Entry{std::string(text), std::uint64_t{1} << (entries_.size() % 64)});
    }
    return it->second.get();
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<const Name::Entry>, Hash, std::equal_to<>>
      entries_;
};

Table& Names() {
  static Table table;
  return table;
}

// Hosts set the same few names for every message they judge: a small per-thread cache answers
// them without touching the shared table's lock.
struct Recent {
  static constexpr std::size_t kSlots = 64;
  std::array<const Name::Entry*, kSlots> slots{};
};

const Name::Entry* Cached(std::string_view text, bool intern) {
  thread_local Recent recent;
  const std::size_t slot = Hash{}(text) % Recent::kSlots;
  const Name::Entry* hit = recent.slots[slot];
  if (hit != nullptr && hit->text == text) return hit;
  const Name::Entry* found = intern ? Names().Intern(text) : Names().Find(text);
  if (found != nullptr) recent.slots[slot] = found;
  return found;
}

}  // namespace

Name::Name(std::string_view text) : entry_(Cached(text, true)) {}

std::optional<Name> Name::Lookup(std::string_view text) {
  const Entry* found = Cached(text, false);
  if (found == nullptr) return std::nullopt;
  return Name(found);
}

}  // namespace platform::expr
