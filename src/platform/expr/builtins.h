// The language's built-in functions, their static checks and their run-time bodies.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/expr/expr.h"
#include "platform/expr/types.h"
#include "platform/expr/value.h"

namespace platform::expr {

// A run-time failure inside the evaluator; the evaluator adds the position and turns it into
// an error value before anything leaves the package.
struct RunError {
  std::string message;
};

[[noreturn]] void Fail(std::string message);

// What one run may still do (see kMaxRunSteps); every charge past the end fails the run.
class Budget {
 public:
  // False once the run has taken more steps than it may.
  bool Spend(std::int64_t n) {
    steps_left_ -= n;
    return steps_left_ >= 0;
  }
  void Steps(std::int64_t n) {
    if (!Spend(n)) Fail(StepsExceeded());
  }
  static std::string StepsExceeded();
  // Steps for walking `bytes` of text.
  void Walk(std::size_t bytes) { Steps(static_cast<std::int64_t>(bytes / kStepBytes) + 1); }
  // A string, list or map of `bytes` about to be built: fails when that one value would pass
  // kMaxBuiltBytes or the run's values together kMaxRunBytes.
  void Build(std::size_t bytes, std::string_view what);

 private:
  std::int64_t steps_left_ = kMaxRunSteps;
  std::size_t bytes_left_ = kMaxRunBytes;
};

// A map entry's key and tree node count too: a map of short keys costs more than a list.
inline constexpr std::size_t kMapEntryBytes = sizeof(std::string) + sizeof(Value) + 32;

// The bytes a value holds at its top level, as a run counts what it builds.
std::size_t ShallowBytes(const Value& v);

struct Builtin {
  std::string_view name;
  int arity;
  bool variadic;
  // The result type for arguments of the given types; a message for arguments of known types
  // that can never work.
  Type (*check)(std::span<const Type> args, std::string& error);
  Value (*call)(std::span<const Value> args, Budget& budget);
};

// The built-in of that name, or nullptr.
const Builtin* FindBuiltin(std::string_view name);

}  // namespace platform::expr
