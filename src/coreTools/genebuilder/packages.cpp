// npminstall, npminstall-dev, npminstall-global and npmuninstall.
#include <regex>

#include "base/json.h"
#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/child.h"
#include "coreTools/genebuilder/operations.h"

namespace genebuilder {
namespace {

// What sets the npm operations apart. Answer and RunNpm hold the path they share and take one of
// the constants below.
struct PackageOp {
  std::vector<std::string> args;  // before "--" and the name
  const char* no_name;
  const char* failure;  // the runner's error, before the name
};

// The prefix is relative, so npm has to be started in the project folder to reach its
// assemblyscript subfolder.
const PackageOp kInstall{{"--prefix", "assemblyscript", "install"},
                         "No package name provided. Assistant: Please provide the npm package "
                         "name to install.",
                         "failed to install package "};
const PackageOp kInstallDev{{"--prefix", "assemblyscript", "install", "--save-dev"},
                            "No package name provided. Assistant: Please provide the npm package "
                            "name to install as dev dependency.",
                            "failed to install dev package "};
// There is no --prefix here, because -g makes npm install into its global folder instead of a
// project.
const PackageOp kInstallGlobal{{"install", "-g"},
                               "No package name provided. Assistant: Please provide the npm "
                               "package name to install globally.",
                               "failed to install global package "};
const PackageOp kUninstall{{"--prefix", "assemblyscript", "uninstall"},
                           "No package name provided. Assistant: Please provide the npm package "
                           "name to uninstall.",
                           "failed to uninstall package "};

// Runs npm for one package; scripts of the package and its dependencies never run.
base::Status RunNpm(const OpEnv& env, const std::string& dir, const PackageOp& op,
                    const std::string& name) {
  if (name.empty()) return base::Error("package name cannot be empty");
  // The spec is checked before the command is built, so a refused one never gets as far as npm.
  TRY(CheckPackageName(name));
  std::vector<std::string> args = op.args;
  // "--" ends npm's options, so what follows is read as a package, and the name must stay last. A
  // dev install of x runs npm with: --prefix assemblyscript install --save-dev --ignore-scripts --
  // x.
  args.insert(args.end(), {"--ignore-scripts", "--", name});
  const Command cmd = TRY(CreateCommand(dir, "npm", std::move(args)));
  const ChildRun run = RunChild(env.ctx, cmd);
  if (run.ok()) return base::Ok();
  return base::Error(op.failure + name + ": " + run.status.error().message() +
                     "\nOutput: " + run.output + LimitSentence(cmd, run));
}

std::string Answer(const OpEnv& env, const std::string& dir, const PackageOp& op,
                   const std::string& name, const std::string& success) {
  // A missing name is answered with the operation's own sentence, without the "Call failed." that
  // begins the answer for a failed run.
  if (name.empty()) return op.no_name;
  if (auto ran = RunNpm(env, dir, op, name); !ran.ok()) {
    return "Call failed. " + ran.error().message();
  }
  return success;
}

// Where a lock-file path lands: relative to the package folder, or a file: specification.
std::string LockPath(const std::string& package_dir, std::string path) {
  // With the package folder /p/assemblyscript, "file:../x" lands at /p/x, inside the project /p,
  // while "../../x" lands at /x, outside it.
  if (path.starts_with("file:")) path.erase(0, 5);
  return base::CleanPath(path.starts_with("/") ? path : package_dir + "/" + path);
}

}  // namespace

// Goes through the "packages" entries of the lock file and tests first the key, which is the place
// npm installs to, then "resolved", which is the source. The first entry that comes from git or
// leaves the project ends the check with an error.
base::Status CheckLockLinks(const std::string& project_dir) {
  const std::string project = base::CleanPath(project_dir);
  // Lock-file paths start from this folder but are held to the whole project, so a link to a
  // folder beside assemblyscript is allowed.
  const std::string package_dir = project + "/assemblyscript";
  const base::RootedDir root = TRY(base::RootedDir::Open(project, false));
  auto text = ReadBeneath(root, "assemblyscript/package-lock.json");
  if (!text.ok() && text.error().Is(base::kNotExist)) return base::Ok();  // npm says so itself
  if (!text.ok()) return std::move(text).error();
  auto lock = base::ParseJson(*text);
  if (!lock.ok() || !lock->is_object()) return base::Ok();  // npm refuses it itself
  const auto packages = lock->find("packages");
  if (packages == lock->end() || !packages->is_object()) return base::Ok();
  const auto outside = [&](const std::string& path) {
    return !base::EnsurePathWithin(project, LockPath(package_dir, path)).ok();
  };
  for (const auto& [key, entry] : packages->items()) {
    std::string target;
    // The empty key is the entry of the root package itself and names no folder to test. For any
    // other key outside the project, the key is reported and "resolved" is not looked at.
    if (!key.empty() && outside(key)) {
      target = key;
    } else if (const auto resolved = entry.is_object() ? entry.find("resolved") : entry.end();
               entry.is_object() && resolved != entry.end() && resolved->is_string()) {
      const std::string r = resolved->get<std::string>();
      // npm fetches a git dependency by running git, and builds it with its own scripts.
      if (r.starts_with("git") || r.starts_with("github:")) {
        return base::Error("assemblyscript/package-lock.json takes " + base::Quote(key) +
                           " from git (" + r +
                           "); the gene builder installs packages only "
                           "from the registry or from folders inside the project.");
      }
      // A registry package has a web address in "resolved", which must not be tested as a path;
      // only links and file: entries name a folder.
      const bool local = entry.value("link", false) || r.starts_with("file:");
      if (local && outside(r)) target = r;
    }
    if (!target.empty()) {
      return base::Error("assemblyscript/package-lock.json places " + base::Quote(key) + " at " +
                         base::Quote(target) +
                         ", outside the project; packages may link only to folders inside it.");
    }
  }
  return base::Ok();
}

base::Status CheckPackageName(const std::string& spec) {
  // name[@range]: an optional scope, a name of npm's characters, then a version, range or tag
  // without ":" or "/", so no URL, path, git reference or option reaches npm.
  static const std::regex kSpec(
      R"((@[a-zA-Z0-9][a-zA-Z0-9._~-]*/)?[a-zA-Z0-9][a-zA-Z0-9._~-]*(@[a-zA-Z0-9.^~<>=*|+ -]+)?)");
  // npm takes a spec that ends like an archive for a file path.
  static const std::regex kArchive(R"(.*\.(tgz|tar|tar\.gz)$)", std::regex::icase);
  if (spec.size() > 214 + 64 || !std::regex_match(spec, kSpec) ||
      std::regex_match(spec, kArchive)) {
    return base::Error("invalid package name " + spec +
                       ": use an npm package name, optionally scoped and followed by "
                       "@<version or range>; URLs, paths and git references are not allowed");
  }
  return base::Ok();
}

// The success text is put together before npm runs, but Answer returns it only if the run ended
// well.
std::string PackageInstall(const OpEnv& env, GeneProject& p, const std::string& name) {
  return Answer(env, p.dir(), kInstall, name,
                "Package " + name + " installed successfully in project " + p.dir());
}

std::string PackageInstallDev(const OpEnv& env, GeneProject& p, const std::string& name) {
  return Answer(env, p.dir(), kInstallDev, name,
                "Dev package " + name + " installed successfully in project " + p.dir());
}

std::string PackageInstallGlobal(const OpEnv& env, const std::string& name) {
  // No project is involved, so npm starts in the current folder.
  return Answer(env, ".", kInstallGlobal, name,
                "Global package " + name + " installed successfully");
}

std::string PackageUninstall(const OpEnv& env, GeneProject& p, const std::string& name) {
  return Answer(env, p.dir(), kUninstall, name,
                "Package " + name + " uninstalled successfully from project " + p.dir());
}

}  // namespace genebuilder
