// The Node.js toolchain as child processes: npm, npx and node only, found on the search
// path, with an argument list (no shell), a working folder, the application's environment,
// stdin from /dev/null and no other inherited descriptor. Each runs in a process group of
// its own that is killed at its time limit or when the call ends, so no grandchild (npm's
// scripts, the compiler) outlives it; output beyond 8 MiB is dropped.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace genebuilder {

inline constexpr std::size_t kMaxChildOutput = 8u << 20;
inline constexpr std::chrono::minutes kNpmLimit{10};
inline constexpr std::chrono::minutes kToolLimit{5};

// kSeparate keeps the error output apart (ChildRun::errors, at most kMaxChildErrors).
enum class ChildOutput { kCombined, kStdoutOnly, kSeparate };
inline constexpr std::size_t kMaxChildErrors = 64u << 10;

struct Command {
  std::string program;
  std::vector<std::string> args;
  std::string dir;  // empty: the application's working folder
  ChildOutput output = ChildOutput::kCombined;
  std::chrono::nanoseconds limit = kToolLimit;
  // What only the sandboxed helpers set: the whole environment (empty: the application's),
  // the standard input (-1: /dev/null), descriptors that become 3, 4, ... in the child, and
  // a cap on the child's address space (0: none).
  std::vector<std::string> env;
  int stdin_fd = -1;
  std::vector<int> extra_fds;
  std::size_t max_address_space = 0;
};

// The command for `program`, or "command not allowed: <program>"; npm gets its longer
// limit.
base::Result<Command> NewExecCmd(const std::string& program, std::vector<std::string> args);
base::Result<Command> CreateCommand(const std::string& dir, const std::string& program,
                                    std::vector<std::string> args);

struct ChildRun {
  base::Status status;  // "exit status N", "signal: killed", a start failure, the limit
  std::string output;
  bool timed_out = false;
  std::string errors;  // kSeparate only
  bool ok() const { return status.ok(); }
};

// Runs `cmd` to its end, its limit or the end of `ctx`. `program` is looked up on the
// search path; NewExecCmd is what limits the toolchain's programs.
ChildRun RunChild(const base::ContextPtr& ctx, const Command& cmd);

// "Assistant: <program> was stopped at its time limit of 10m0s; ..." when the run ran
// into its limit, else empty.
std::string LimitSentence(const Command& cmd, const ChildRun& run);

}  // namespace genebuilder
