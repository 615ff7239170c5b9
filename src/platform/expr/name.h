// Names of the environment and of record fields, interned: a program resolves each name it uses
// once, when it is compiled, and a run then finds it by identity instead of comparing texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::expr {

class Name {
 public:
  // Interns `text`. Interned texts live as long as the process: they are the identifiers that
  // programs and hosts spell, a set that stays small.
  explicit Name(std::string_view text);
  // The name `text` when something interned it already; nothing otherwise, in which case no
  // environment or record can hold it.
  static std::optional<Name> Lookup(std::string_view text);

  const std::string& text() const { return entry_->text; }
  // An identity for hashing; equal for equal names only.
  const void* id() const { return entry_; }
  // One of 64 bits, fixed per name: a set of names keeps the union of their bits, so most names
  // it lacks are told apart without a search.
  std::uint64_t bit() const { return entry_->bit; }
  friend bool operator==(Name a, Name b) { return a.entry_ == b.entry_; }

  struct Entry {
    std::string text;
    std::uint64_t bit = 0;
  };

 private:
  explicit Name(const Entry* entry) : entry_(entry) {}
  const Entry* entry_;
};

}  // namespace platform::expr
