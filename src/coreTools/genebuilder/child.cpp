/*
 * Builds commands for npm, npx and node and runs them to completion. NewExecCmd checks the
 * program's name, CreateCommand adds a folder to its result, and callers may adjust the other
 * fields before RunChild turns the Command into a platform process. RunChild checks no name
 * itself, so the toolchain's commands have to come from the first two.
 */
#include "coreTools/genebuilder/child.h"

#include "base/path.h"
#include "base/text.h"
#include "platform/process/process.h"

namespace genebuilder {
base::Result<Command> NewExecCmd(const std::string& program, std::vector<std::string> args) {
  // The match is exact: a path such as /usr/bin/node or the name NPM is refused.
  if (program != "npm" && program != "npx" && program != "node") {
    return base::Error("command not allowed: " + program);
  }
  Command cmd{program, std::move(args)};
  if (program == "npm") cmd.limit = kNpmLimit;
  return cmd;
}

base::Result<Command> CreateCommand(const std::string& dir, const std::string& program,
                                    std::vector<std::string> args) {
  Command cmd = TRY(NewExecCmd(program, std::move(args)));
  cmd.dir = dir;
  return cmd;
}

ChildRun RunChild(const base::ContextPtr& ctx, const Command& cmd) {
  namespace process = platform::process;
  process::Spec spec{.dir = cmd.dir,
                     .env = cmd.env,
                     .stdin_fd = cmd.stdin_fd,
                     .extra_fds = cmd.extra_fds,
                     .max_address_space = cmd.max_address_space};
  spec.argv.reserve(cmd.args.size() + 1);
  spec.argv.push_back(cmd.program);
  spec.argv.insert(spec.argv.end(), cmd.args.begin(), cmd.args.end());
  const process::Output output = cmd.output == ChildOutput::kCombined ? process::Output::kCombined
                                 : cmd.output == ChildOutput::kSeparate
                                     ? process::Output::kSeparate
                                     : process::Output::kStdoutOnly;
  process::RunResult run =
      process::Run(ctx, std::move(spec), output,
                   {.time = cmd.limit, .output = kMaxChildOutput, .errors = kMaxChildErrors});
  // The marker comes on top of the cap, so a cut output is longer than kMaxChildOutput. A cut in
  // the error output gets no marker.
  if (run.output_cut) run.output += "\n[output cut at 8 MiB]";
  return ChildRun{std::move(run.status), std::move(run.output), run.timed_out,
                  std::move(run.errors)};
}

std::string LimitSentence(const Command& cmd, const ChildRun& run) {
  // Empty for every other outcome, so a caller can append the result without checking the run
  // first.
  if (!run.timed_out) return "";
  return "\nAssistant: " + cmd.program + " was stopped at its time limit of " +
         base::FormatDuration(cmd.limit) +
         "; check the network and the project's dependencies, then retry.";
}

}  // namespace genebuilder
