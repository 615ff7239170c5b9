// The language's built-in functions, their static checks and their run-time bodies.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/expr/types.h"
#include "platform/expr/value.h"

namespace platform::expr {

// A run-time failure inside the evaluator; the evaluator adds the position and turns it into
// an error value before anything leaves the package.
struct RunError {
  std::string message;
};

[[noreturn]] void Fail(std::string message);

// Fails when a string, list or map of `bytes` would pass the limit on what a run may build.
void CheckBuiltSize(std::size_t bytes, std::string_view what);

struct Builtin {
  std::string_view name;
  int arity;
  bool variadic;
  // The result type for arguments of the given types; a message for arguments of known types
  // that can never work.
  Type (*check)(std::span<const Type> args, std::string& error);
  Value (*call)(std::span<const Value> args);
};

// The built-in of that name, or nullptr.
const Builtin* FindBuiltin(std::string_view name);

}  // namespace platform::expr
