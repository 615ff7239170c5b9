// The flow expression language: a compiler from source text to an immutable program and an
// evaluator of that program against an environment of named values. One program may be
// evaluated from many threads at once; nothing here throws or aborts on any input.
//
// Errors are values whose text is "message (line:col)", the position of the offending token;
// the position is also attached as a `Position` detail of the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/expr/types.h"
#include "platform/expr/value.h"

namespace platform::expr {

// Lines and columns count from 1; columns count bytes.
struct Position {
  int line = 1;
  int column = 1;
};

// Limits of what a program may be and build.
inline constexpr std::size_t kMaxSourceBytes = 64 * 1024;
inline constexpr int kMaxNesting = 128;
inline constexpr std::size_t kMaxBuiltBytes = 16 * 1024 * 1024;

// The budget of one run. A program has no loops, so each node runs at most once, but each may
// walk or build values of up to kMaxBuiltBytes: tens of thousands of nodes could still take
// minutes and gigabytes. A step is one element, or kStepBytes of text, that an operator or
// built-in walks; the bytes are those of the strings, lists and maps the run builds, summed.
// An honest filter takes a few steps and builds nothing; an Expression block reshaping a
// 128 KiB reply, some thousands of steps and about 1 MiB.
inline constexpr std::int64_t kMaxRunSteps = 10'000'000;
inline constexpr std::size_t kStepBytes = 256;
inline constexpr std::size_t kMaxRunBytes = 256 * 1024 * 1024;

struct CompileOptions {
  // The names the program may use. Without a declaration every name is of unknown type.
  std::optional<Declarations> environment;
  // With a declaration: names it lacks are of unknown type and evaluate to null when the run's
  // environment lacks them too, instead of failing to compile as "unknown name x".
  bool allow_undefined = false;
  // The kind the result must have; a result whose type is not known is accepted.
  std::optional<Type::Tag> expect;
};

// The values a run sees, by name. Host functions are values too, and a host function named like
// a built-in replaces it.
class Environment {
 public:
  void Set(Name name, Value value);
  void Set(std::string_view name, Value value) { Set(Name(name), std::move(value)); }
  void Set(const char* name, Value value) { Set(Name(name), std::move(value)); }
  const Value* Find(Name name) const;
  const Value* Find(std::string_view name) const;
  std::size_t size() const { return values_.size(); }
  template <typename F>
  void ForEach(F&& f) const {
    for (const auto& [name, value] : values_)
      f(name.text(), value);
  }

 private:
  // Filters and blocks see a handful of names: a short list scanned in order beats hashing.
  // Larger environments add an index.
  static constexpr std::size_t kScanned = 16;
  std::vector<std::pair<Name, Value>> values_;
  // The union of the names' bits: built-ins are looked up here first (a host function may replace
  // one), and are mostly absent.
  std::uint64_t bits_ = 0;
  std::unordered_map<const void*, std::size_t> index_;
};

struct Node;

class Program {
 public:
  // The static type of the result (`any` when unknown).
  const Type& type() const { return type_; }
  const std::string& source() const { return *source_; }
  base::Result<Value> Run(const Environment& env) const;

 private:
  friend Program MakeProgram(std::string_view source, std::unique_ptr<Node> root, Type type);
  std::shared_ptr<const std::string> source_;
  std::shared_ptr<const Node> root_;
  Type type_;
};

base::Result<Program> Compile(std::string_view source, const CompileOptions& options = {});

// The name of a kind as "expected …" texts print it.
std::string_view TagName(Type::Tag tag);

}  // namespace platform::expr
