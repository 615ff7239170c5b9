// The operations of the tool and what they share; each answers a text for the agent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "coreTools/genebuilder/args.h"
#include "coreTools/genebuilder/compiler.h"
#include "coreTools/genebuilder/genebuilder.h"
#include "coreTools/genebuilder/project.h"
#include "coreTools/genebuilder/sessions.h"

namespace genebuilder {

// The operations in the order the tool description and the help index list them.
struct OperationInfo {
  std::string_view name;
  bool needs_project;
  std::string_view line;
};
extern const std::array<OperationInfo, 29> kOperations;

// What an operation works with besides its arguments.
struct OpEnv {
  std::string builder_dir;
  std::string session_key;
  Sessions& sessions;
  base::ContextPtr ctx;
  // The compiler builds run; null: the one the application installed.
  const Toolchain* toolchain = nullptr;
};

std::string ReferenceDir(const std::string& builder_dir);

// The most projects `new` makes in the gene builder folder: far more than a person keeps by
// hand, few enough that their installed packages can't fill the disk.
inline constexpr std::size_t kMaxProjects = 100;

std::string ProjectNew(const OpEnv& env, const std::string& name, const DataMap& data);
std::string ProjectOpen(const OpEnv& env, const std::string& name);
std::string ClaimSession(const OpEnv& env, const std::string& name);
std::string ProjectList(const OpEnv& env);

std::string FileRead(const OpEnv& env, GeneProject& p, const std::string& path,
                     const DataMap& data);
std::string FileWrite(GeneProject& p, const std::string& path, const DataMap& data);
std::string FileDelete(GeneProject& p, const std::string& path);
std::string FileRename(GeneProject& p, const std::string& path, const DataMap& data);
std::string FileList(const OpEnv& env, GeneProject& p);

// readast: a file parsed afresh and answered as its node index, whole or one node.
std::string ReadAST(const OpEnv& env, GeneProject& p, const std::string& parameter,
                    const DataMap& data);

// ast: the activity named by `parameter` on the cached trees; `data_text` is the JSON text
// of "data".
std::string ASTTool(GeneProject& p, const std::string& parameter, const std::string& data_text);

// validate: one project file checked without the toolchain.
std::string ValidateGene(GeneProject& p, const std::string& parameter);

// grep, awk and wc over project files; none changes a file or takes the project's lock.
std::string Grep(GeneProject& p, const std::string& parameter, const DataMap& data);
std::string Awk(GeneProject& p, const std::string& parameter, const DataMap& data);
std::string Wc(GeneProject& p, const std::string& parameter, const DataMap& data);

// diff: a unified diff of a project file against "file_b" or "text_b".
std::string DiffCmd(GeneProject& p, const std::string& parameter, const DataMap& data);

struct WcCounts {
  std::int64_t lines = 0;
  std::int64_t words = 0;  // runs of characters without Unicode White_Space
  std::int64_t chars = 0;  // UTF-8 characters; a stray byte counts as one
  std::int64_t bytes = 0;
};
WcCounts CountContent(std::string_view text);

// Where the compiler and the packer write, relative to the project folder.
inline constexpr std::string_view kBuildRel = "assemblyscript/build";
inline constexpr std::string_view kModuleRel = "assemblyscript/build/release.wasm";
inline constexpr std::string_view kGeneRel = "output.orlune.gene";

// The toolchain: the compiler runs as node with a fixed argument list, npm never runs
// package scripts.
std::string ProjectBuild(const OpEnv& env, GeneProject& p);
std::string ProjectTypeCheck(const OpEnv& env, GeneProject& p);
std::string ProjectMake(GeneProject& p);
// Copies the packed gene into the genes folder, then runs `reload` with the copy's path
// once the project is released.
std::string ProjectDeploy(GeneProject& p, const DeployReloadHook& reload);

std::string TestGene(const OpEnv& env, GeneProject& p, const std::string& parameter,
                     const DataMap& data);

// npm's name[@range] form; scopes allowed, a leading "-", URLs, paths, archives and git
// references refused.
base::Status CheckPackageName(const std::string& spec);
// Refuses a lock file that places a package, or links one, outside the project: npm would
// make the link, and the compiler would read through it.
base::Status CheckLockLinks(const std::string& project_dir);
std::string PackageInstall(const OpEnv& env, GeneProject& p, const std::string& name);
std::string PackageInstallDev(const OpEnv& env, GeneProject& p, const std::string& name);
std::string PackageInstallGlobal(const OpEnv& env, const std::string& name);
std::string PackageUninstall(const OpEnv& env, GeneProject& p, const std::string& name);

std::string WasmInfo(GeneProject& p);
std::string SdkGene(GeneProject& p, const std::string& parameter);
std::string EnvGene(GeneProject& p);
std::string CleanGene(GeneProject& p, const std::string& parameter);

}  // namespace genebuilder
