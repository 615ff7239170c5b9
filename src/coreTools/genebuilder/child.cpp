#include "coreTools/genebuilder/child.h"

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/compiler.h"
#include "platform/process/process.h"

namespace genebuilder {
namespace {

std::string FirstLine(std::string_view text) {
  const std::size_t nl = text.find('\n');
  return std::string(base::TrimSpace(text.substr(0, nl)));
}

constexpr const char* kNodeDownload = "https://nodejs.org/en/download";

}  // namespace

base::Result<Command> NewExecCmd(const std::string& program, std::vector<std::string> args) {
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
  if (run.output_cut) run.output += "\n[output cut at 8 MiB]";
  return ChildRun{std::move(run.status), std::move(run.output), run.timed_out,
                  std::move(run.errors)};
}

std::string LimitSentence(const Command& cmd, const ChildRun& run) {
  if (!run.timed_out) return "";
  return "\nAssistant: " + cmd.program + " was stopped at its time limit of " +
         base::FormatDuration(cmd.limit) +
         "; check the network and the project's dependencies, then retry.";
}

ToolchainReport CheckDependencies(const base::ContextPtr& ctx, const Toolchain& toolchain) {
  // Nothing of the compiler runs, not even to tell its version, before its files are checked.
  auto compiler = CompilerCommand(toolchain, "", toolchain.packages_dir, {"--version"});
  const auto probe = [&](base::Result<Command> made) -> base::Result<std::string> {
    Command cmd = TRY(std::move(made));
    cmd.output = ChildOutput::kStdoutOnly;
    ChildRun run = RunChild(ctx, cmd);
    if (!run.ok()) return std::move(run.status).error();
    return FirstLine(run.output);
  };
  ToolchainReport report{true, ""};
  if (auto node = probe(CreateCommand("", "node", {"-v"})); node.ok()) {
    report.text +=
        "Node.js is installed, version: " + (node->empty() ? "" : node->substr(1)) + "\n";
  } else {
    report.ok = false;
    report.text += std::string("Node.js is not installed, go to ") + kNodeDownload +
                   " to install\nMake sure Orlune can find it in your PATH\n";
  }
  if (auto npm = probe(CreateCommand("", "npm", {"-version"})); npm.ok()) {
    report.text += "npm is installed, version: " + *npm + "\n";
  } else {
    report.ok = false;
    report.text += std::string("npm is not installed, go to ") + kNodeDownload +
                   " to install\nMake sure Orlune can find it in your PATH\n";
  }
  if (!compiler.ok()) {
    report.ok = false;
    report.text += "AssemblyScript (asc): refused: " + compiler.error().message();
  } else if (auto asc = probe(std::move(compiler)); asc.ok()) {
    report.text += "AssemblyScript is installed, asc version: " + *asc + "\n";
  } else {
    report.ok = false;
    report.text +=
        "AssemblyScript (asc) is not installed. This is an error in the template, contact your "
        "IT support.";
  }
  return report;
}

}  // namespace genebuilder
