// The AssemblyScript compiler that builds run: the copy the application installed, never
// one a project's package.json, lock file or node_modules names, since whatever those hold
// is the agent's choice and the compiler runs as JavaScript on this machine.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "coreTools/genebuilder/child.h"

namespace genebuilder {

// One file of the compiler's packages and its SHA-256, as installed when the application
// was built.
struct PinnedFile {
  std::string_view rel;  // below the packages folder, e.g. "assemblyscript/dist/asc.js"
  std::string_view sha256;
};

// A folder laid out like a project's: assemblyscript/node_modules holds the application's
// compiler and its dependencies.
std::string ToolchainDir();

// A compiler's packages folder and what each of its files must hold.
struct Toolchain {
  std::string packages_dir;
  std::span<const PinnedFile> files;
};
// The compiler the application installed, with the digests taken when it was built.
Toolchain InstalledToolchain();

// The compiler's API module in `packages_dir`, once every pinned file of it is as listed in
// `files`; a file that differs, is missing or
// is no regular file refuses the compiler. Verified files are remembered by their inode and
// times, so an unchanged compiler is hashed once per process.
base::Result<std::string> VerifyCompiler(const std::string& packages_dir,
                                         std::span<const PinnedFile> files);

// node running `toolchain`'s compiler with `args` in the folder `dir`, checked first: nothing
// of a toolchain that fails its digests runs. node runs the compiler's own module (never a
// launcher such as .bin/asc) and loads no module but the pinned files and its own; the
// compiler reads only inside `project_dir` (links resolved; empty: nowhere), and writes files
// meant for places inside it (never through a link) to the folder `stage_dir` (empty: writes
// nothing), listed in its outputs.json as [{"rel": path below the project, "staged": file name
// in the stage}], in the order written. node's options from the environment do not reach it.
base::Result<Command> CompilerCommand(const Toolchain& toolchain, const std::string& project_dir,
                                      const std::string& stage_dir, const std::string& dir,
                                      std::vector<std::string> args);

// Checks the compiler's digests, then probes node, npm and the compiler (run as
// CompilerCommand runs it); a compiler that fails its check is reported and never run.
// All present, and the report for the agent.
struct ToolchainReport {
  bool ok = false;
  std::string text;
};
ToolchainReport CheckDependencies(const base::ContextPtr& ctx, const Toolchain& toolchain);

// The script CompilerCommand hands to node.
std::string_view CompilerRunnerScript();

// Refuses a compiler configuration (assemblyscript/asconfig.json) that the application's
// JSON parser cannot read, that loads code of its own ("extends", "transform", "wasm"), or
// that names a path (entries, outputs, libraries, package paths, a runtime, the base
// folder) resolving outside the project. A missing configuration is fine.
base::Status CheckCompilerConfig(const std::string& project_dir);

}  // namespace genebuilder
