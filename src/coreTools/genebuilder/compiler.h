// The AssemblyScript compiler that builds run: the copy the application installed, never
// one a project's package.json, lock file or node_modules names, since whatever those hold
// is the agent's choice and the compiler runs as JavaScript on this machine.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace genebuilder {

// One file of the compiler's packages and its SHA-256, as installed when the application
// was built.
struct PinnedFile {
  std::string_view rel;  // below the packages folder, e.g. "assemblyscript/bin/asc.js"
  std::string_view sha256;
};

// A folder laid out like a project's: assemblyscript/node_modules holds the application's
// compiler and its dependencies, so the toolchain probe of a project finds it there.
std::string ToolchainDir();

// The compiler's entry script, once every pinned file of it is as it was installed.
base::Result<std::string> PinnedCompiler();

// The same check against any packages folder and list; a file that differs, is missing or
// is no regular file refuses the compiler. Verified files are remembered by their inode and
// times, so an unchanged compiler is hashed once per process.
base::Result<std::string> VerifyCompiler(const std::string& packages_dir,
                                         std::span<const PinnedFile> files);

// Refuses a compiler configuration (assemblyscript/asconfig.json) that the application's
// JSON parser cannot read, that loads code of its own ("extends", "transform", "wasm"), or
// that names a path (entries, outputs, libraries, package paths, a runtime, the base
// folder) resolving outside the project. A missing configuration is fine.
base::Status CheckCompilerConfig(const std::string& project_dir);

}  // namespace genebuilder
