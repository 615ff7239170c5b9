/*
 * Checks the AssemblyScript packages against SHA-256 digests and builds the node command that runs
 * them. CompilerCommand calls VerifyCompiler first and passes on its error, so it yields a command
 * only after every pinned file has matched. VerifyFile keeps its successes in a map shared by all
 * threads, which spares later calls the hashing of unchanged files. CheckDependencies runs node,
 * npm and the compiler through RunChild and gathers the outcomes in one text.
 */
#include "coreTools/genebuilder/compiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"

namespace genebuilder {
namespace {

std::string FirstLine(std::string_view text) {
  // Without a newline, find gives npos and substr takes the whole text.
  const std::size_t nl = text.find('\n');
  return std::string(base::TrimSpace(text.substr(0, nl)));
}

constexpr const char* kNodeDownload = "https://nodejs.org/en/download";

// Made at build time from the installed packages (compiler_digests.cmake).
std::span<const PinnedFile> InstalledFiles() {
  // The empty last entry keeps the array valid when the included list adds nothing, and the span
  // leaves it out. The array is static because the returned span only points into it.
  static constexpr PinnedFile kFiles[] = {
#include "coreTools/genebuilder/compiler_digests.inc"
      {"", ""}};
  return std::span(kFiles).first(std::size(kFiles) - 1);
}

// The compiler's API, which the runner calls; its launcher script would only start node again.
constexpr std::string_view kEntry = "assemblyscript/dist/asc.js";

// What a verified file looked like; any write to it changes its ctime.
struct Seen {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns, ctime_ns;
  bool operator==(const Seen&) const = default;
};

Seen SeenOf(const struct stat& st) {
  // Seconds and nanoseconds are folded into one number: 2 s and 5 ns become 2,000,000,005.
  return Seen{st.st_dev, st.st_ino, st.st_size,
              st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
              st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

std::mutex verified_mu;
std::map<std::string, Seen> verified;  // full path -> as hashed; guarded by verified_mu

base::Status VerifyFile(const base::RootedDir& root, const PinnedFile& f) {
  const std::string full = root.Full(f.rel);
  // The stat and the hash both use this descriptor, so they describe the same file even if the
  // path is replaced in between.
  base::Fd fd = TRY(root.OpenAt(f.rel, O_RDONLY));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return OsError("stat", full, errno);
  if (!S_ISREG(st.st_mode)) return base::Error(full + " is no regular file");
  {
    // The lock covers only the lookup, not the hashing, so slow reads don't hold up other threads.
    // Two threads may therefore hash the same new file, and both store their result.
    std::lock_guard lock(verified_mu);
    if (const auto it = verified.find(full); it != verified.end() && it->second == SeenOf(st)) {
      return base::Ok();
    }
  }
  const std::string digest = TRY(Sha256Of(fd.get(), full));
  if (digest != f.sha256) return base::Error(full + " differs from the installed compiler");
  std::lock_guard lock(verified_mu);
  // st was taken before the hashing. A write during it changes the ctime, so the next call finds a
  // mismatch and hashes again. Files that fail never get here and are checked anew each time.
  verified[full] = SeenOf(st);
  return base::Ok();
}

// The application's environment less node's own variables (NODE_OPTIONS could preload any
// module, NODE_PATH widen the lookup).
std::vector<std::string> CompilerEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The underscore is part of the prefix: NODE_PATH=... is dropped, while a variable named just
    // NODE stays.
    if (!std::string_view(*e).starts_with("NODE_")) env.emplace_back(*e);
  }
  return env;
}

}  // namespace

std::string ToolchainDir() {
  return ORLUNE_GENEBUILDER_TOOLCHAIN;
}

Toolchain InstalledToolchain() {
  return Toolchain{base::JoinPath({ToolchainDir(), "assemblyscript/node_modules"}),
                   InstalledFiles()};
}

base::Result<std::string> VerifyCompiler(const std::string& packages_dir,
                                         std::span<const PinnedFile> files) {
  const auto refused = [&](const std::string& why) {
    return base::Error("the gene builder's own AssemblyScript compiler in " + packages_dir +
                       " can't be used: " + why +
                       ". Reinstall the application's npm packages (scripts/install.d/50-npm) "
                       "and build the application again.");
  };
  bool has_entry = false;
  // Looked for before the disk is touched: with an empty list the loop further down would check
  // nothing and still succeed.
  for (const PinnedFile& f : files)
    has_entry = has_entry || f.rel == kEntry;
  if (!has_entry) return refused("it was not installed when the application was built");
  auto root = base::RootedDir::Open(packages_dir, false);
  if (!root.ok()) return refused(root.error().message());
  for (const PinnedFile& f : files) {
    // The first file that fails ends the check, so the message names that one only.
    if (auto ok = VerifyFile(*root, f); !ok.ok()) return refused(ok.error().message());
  }
  return root->Full(kEntry);
}

base::Result<Command> CompilerCommand(const Toolchain& toolchain, const std::string& project_dir,
                                      const std::string& stage_dir, const std::string& dir,
                                      std::vector<std::string> args) {
  const std::string api = TRY(VerifyCompiler(toolchain.packages_dir, toolchain.files));
  base::Json pinned = base::Json::array();
  // The runner gets full paths, joined from the same folder and list that were just verified.
  for (const PinnedFile& f : toolchain.files)
    pinned.push_back(base::JoinPath({toolchain.packages_dir, std::string(f.rel)}));
  const base::Json config{{"api", api},
                          {"pinned", std::move(pinned)},
                          {"project", project_dir},
                          {"stage", stage_dir},
                          {"args", std::move(args)}};
  // The configuration travels as one JSON argument behind the script, so spaces or quotes in paths
  // need no escaping. --input-type=module makes node read the -e text as an ES module, and
  // --no-addons keeps native addons from loading.
  Command cmd = TRY(CreateCommand(dir, "node",
                                  {"--no-addons", "--input-type=module", "-e",
                                   std::string(CompilerRunnerScript()), base::ToJsonText(config)}));
  // Must be set here, since an empty env would hand the child the application's full environment,
  // NODE_OPTIONS included.
  cmd.env = CompilerEnvironment();
  return cmd;
}

ToolchainReport CheckDependencies(const base::ContextPtr& ctx, const Toolchain& toolchain) {
  // Nothing of the compiler runs, not even to tell its version, before its files are checked.
  auto compiler = CompilerCommand(toolchain, "", "", toolchain.packages_dir, {"--version"});
  // Takes a Result so that a command that could not be made and a run that failed end in the same
  // error branch. Only stdout is kept, so a warning on stderr can't be taken for the version.
  const auto probe = [&](base::Result<Command> made) -> base::Result<std::string> {
    Command cmd = TRY(std::move(made));
    cmd.output = ChildOutput::kStdoutOnly;
    ChildRun run = RunChild(ctx, cmd);
    if (!run.ok()) return std::move(run.status).error();
    return FirstLine(run.output);
  };
  ToolchainReport report{true, ""};
  if (auto node = probe(CreateCommand("", "node", {"-v"})); node.ok()) {
    // substr(1) turns "v1.2.3" into "1.2.3". The test for empty comes first because substr(1)
    // throws on an empty string.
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
  // A refused compiler is reported with VerifyCompiler's reason and not started. The last branch
  // is for one whose files matched but whose run failed.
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
