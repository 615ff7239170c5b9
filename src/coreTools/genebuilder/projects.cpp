// new, open, claim_session and the project list.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/child.h"
#include "coreTools/genebuilder/manifest.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/templates.h"

namespace genebuilder {
namespace {

constexpr std::string_view kSdkDir = "assemblyscript/local_modules/@orlune/sdk/assembly";
// Copied from the template by each open that gets past the manifest checks; open copies no other
// file into kSdkDir.
constexpr std::array<std::string_view, 11> kRefreshedSdkFiles{
    "index.ts", "core.ts",   "tool.ts", "task.ts",       "prompt.ts", "resource.ts",
    "flow.ts",  "fileio.ts", "http.ts", "http-multi.ts", "regex.ts",
};

// A project name names one folder right inside the builder folder: a path of several
// elements, "..", or a hidden name could reach folders the builder does not own.
struct ProjectName {
  std::string name;
  std::string folder;
  std::string refusal;  // non-empty when the name is refused
};

// Refuses rather than repairs: callers must test `refusal` first, since `folder` stays empty when
// it is set. For "demo" the folder is "demo" right below builder_dir; "a/b", "a..b", ".x" and a
// blank name are refused.
ProjectName CheckName(const OpEnv& env, const std::string& parameter) {
  ProjectName out;
  out.name = base::CleanPath(parameter);
  // Taken from the cleaned name, so "./reference" and "reference/x" also get the message about the
  // reserved name.
  const std::string_view first = std::string_view(out.name).substr(0, out.name.find('/'));
  if (first == "reference") {
    out.refusal = "Can not use 'reference' as project name, that is reserved.";
    return out;
  }
  // The raw parameter is tested, not the cleaned name: "a/../b" cleans to a plain "b" but is
  // refused here. The test for empty comes before front(), which needs a character.
  const bool plain = !parameter.empty() && parameter.find('/') == std::string::npos &&
                     parameter.find('\\') == std::string::npos &&
                     parameter.find("..") == std::string::npos && parameter.front() != '.' &&
                     !base::TrimSpace(parameter).empty();
  if (!plain) {
    out.refusal = "Call failed. Invalid project name " + base::Quote(parameter) +
                  ": use a plain folder name, without separators, \"..\" or a leading \".\".";
    return out;
  }
  out.folder = base::JoinPath({env.builder_dir, out.name});
  return out;
}

std::string HeldText(const std::string& name) {
  return "Call failed. Project " + name + " is already open by another session.";
}

// Keeps `folder` marked as being opened by the key until the project is set or the
// operation gives up.
class Reservation {
 public:
  Reservation(Sessions& sessions, std::string folder, std::string key)
      : sessions_(sessions), folder_(std::move(folder)), key_(std::move(key)) {
    // A value means another key has the folder; then nothing was reserved here, and the destructor
    // must not release it.
    other_ = sessions_.Reserve(folder_, key_);
  }
  ~Reservation() {
    if (!other_) sessions_.Release(folder_, key_);
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  bool held_by_other() const { return other_.has_value(); }

 private:
  Sessions& sessions_;
  std::string folder_, key_;
  std::optional<std::string> other_;
};

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that can't be examined for another reason than absence is not reported as
// missing: the later steps report their own failures.
bool Missing(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link whose target is gone counts as missing.
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The project folders in ascending byte order: every folder but the reference folder and the
// builder's own (hidden) ones, which no project name can reach.
base::Result<std::vector<std::string>> ProjectFolderNames(const std::string& builder_dir) {
  DIR* d = ::opendir(builder_dir.c_str());
  if (d == nullptr) return OsError("open", builder_dir, errno);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.starts_with(".") || name == "reference") continue;
    if (IsFolder(base::JoinPath({builder_dir, name}))) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// npm ci of the project's lock file; the error carries npm's output.
base::Status InstallDeps(const OpEnv& env, const std::string& project_dir) {
  // The lock file decides where npm puts packages, so its entries are checked before npm runs.
  if (auto links = CheckLockLinks(project_dir); !links.ok()) {
    return base::Error("failed to install dependencies: " + links.error().message());
  }
  // npm ci replaces node_modules with exactly what the lock file lists; --ignore-scripts keeps the
  // packages' install scripts from running.
  Command cmd = TRY(
      CreateCommand(project_dir, "npm", {"--prefix", "assemblyscript", "ci", "--ignore-scripts"}));
  const ChildRun run = RunChild(env.ctx, cmd);
  if (run.ok()) return base::Ok();
  return base::Error("failed to install dependencies: " + run.status.error().message() +
                     "\nOutput: " + run.output + LimitSentence(cmd, run));
}

// p.Footer() also fills the file snapshot, so this reply marks the state that the next footer
// compares with.
std::string Opened(const std::string& verb, const std::string& name, GeneProject& p) {
  return verb + name +
         "\nAssistant: read the manifest.json and all the files in the subdir assembly now." +
         p.Footer();
}

// Shared by open and claim_session, for a name CheckName has passed. The order matters: reserve,
// check the manifest, refresh the SDK files, install, index, and only then hand the project to the
// session. A return before Set hands over no new project, though SDK files already copied stay on
// disk.
std::string OpenChecked(const OpEnv& env, const ProjectName& n) {
  Reservation reservation(env.sessions, n.folder, env.session_key);
  if (reservation.held_by_other()) return HeldText(n.name);
  if (Missing(n.folder)) return "Call failed. Gene project does not exist: " + n.name;
  const std::string manifest_path = base::JoinPath({n.folder, "manifest.json"});
  if (Missing(manifest_path)) return "Call failed. Manifest file does not exist: " + manifest_path;
  if (!base::EnsurePathWithin(n.folder, manifest_path).ok()) {
    return "Call failed. Invalid manifest path.";
  }
  auto root = base::RootedDir::Open(n.folder, false);
  if (!root.ok()) return "Call failed. Failed to read manifest file: " + root.error().message();
  auto fd = root->OpenAt("manifest.json", O_RDONLY);
  auto text = fd.ok() ? ReadAll(fd->get(), manifest_path) : std::move(fd).error();
  if (!text.ok()) return "Call failed. Failed to read manifest file: " + text.error().message();
  auto manifest = base::ParseJson(*text);
  if (!manifest.ok() || !manifest->is_object()) {
    return "Call failed. Failed to unmarshal manifest file: " +
           (manifest.ok() ? std::string("the manifest is not a JSON object")
                          : manifest.error().message());
  }
  // A fresh object even when the session reopens the same project, so its trees and file snapshot
  // start empty.
  auto project = std::make_shared<GeneProject>(n.folder, env.sessions.timers().Now());
  if (auto made = root->MakeDirs(kSdkDir, 0750); !made.ok()) {
    return "Call failed. Failed to create SDK directory: " + made.error().message();
  }
  for (std::string_view file : kRefreshedSdkFiles) {
    const std::string rel = std::string(kSdkDir) + "/" + std::string(file);
    if (auto copied = CopyFileFromTemplate(rel, *root, rel); !copied.ok()) {
      return "Call failed. Failed to copy SDK file " + std::string(file) + ": " +
             copied.error().message();
    }
    project->FileChanged(root->Full(rel));
  }
  if (auto installed = InstallDeps(env, n.folder); !installed.ok()) {
    return "Call failed. Failed to reinstall dependencies: " + installed.error().message();
  }
  const base::Status indexed = project->LoadAllTypeScriptASTs();
  // An index failure does not stop the opening: the project is set first and the reply only warns.
  // `reservation` is still alive here, so the folder stays marked until the project is set.
  env.sessions.Set(env.session_key, project);
  if (!indexed.ok()) {
    return "Opened project, but failed to index TypeScript ASTs: " + indexed.error().message() +
           "\nAssistant: you can still proceed, but AST operations may fail until resolved." +
           project->Footer();
  }
  return Opened("Opened gene project: ", n.name, *project);
}

}  // namespace

// CheckName refuses this folder's name and ProjectFolderNames leaves it out, so it can't meet a
// project.
std::string ReferenceDir(const std::string& builder_dir) {
  return base::JoinPath({builder_dir, "reference"});
}

// Writes the manifest, copies the template, installs the packages and sets the project, in that
// order, as npm ci needs the lock file below assemblyscript. Missing is true for absence alone, so
// a manifest that can't be examined counts as present and is not overwritten.
std::string ProjectNew(const OpEnv& env, const std::string& parameter, const DataMap& data) {
  const ProjectName n = CheckName(env, parameter);
  if (!n.refusal.empty()) return n.refusal;
  // Taken before the manifest is looked for, so two sessions can't both find it missing and create
  // the same project.
  Reservation reservation(env.sessions, n.folder, env.session_key);
  if (reservation.held_by_other()) return HeldText(n.name);
  // A second new would overwrite the project's manifest and every file the template holds.
  if (!Missing(base::JoinPath({n.folder, "manifest.json"}))) {
    return "Call failed. Gene project already exists: " + n.name +
           ". Use 'open' to work on it, or choose another name.";
  }
  // Each project holds its own installed packages (some 100 MiB); an agent that keeps
  // creating them would fill the disk.
  if (Missing(n.folder)) {
    // The bound applies only to a folder that is not there yet; an existing one without a manifest
    // can still be filled. `>=` because this project would be one more.
    if (auto names = ProjectFolderNames(env.builder_dir);
        names.ok() && names->size() >= kMaxProjects) {
      return "Call failed. new: refused: the gene builder folder already holds " +
             std::to_string(names->size()) + " projects, its bound of " +
             std::to_string(kMaxProjects) +
             ".\nAssistant: work in an existing project ('list' projects, then 'open' one), or "
             "ask the user to remove projects they no longer need.";
    }
  }
  if (auto made = base::MakeDirs(n.folder, 0750); !made.ok()) {
    return "Call failed. Failed to create project directory: " + made.error().message();
  }
  auto root = base::RootedDir::Open(n.folder, false);
  if (!root.ok()) {
    return "Call failed. Failed to create project directory: " + root.error().message();
  }
  auto project = std::make_shared<GeneProject>(n.folder, env.sessions.timers().Now());
  const std::string manifest = NewManifestText(data);
  // From here on the name is taken: a further new is refused, while open finds the manifest it
  // asks for.
  if (auto saved = WriteBeneath(*root, "manifest.json", manifest, 0600); !saved.ok()) {
    return "Call failed. Failed to save manifest: " + saved.error().message();
  }
  project->FileChanged(root->Full("manifest.json"));
  for (std::string_view folder : {"assemblyscript", "flows", "assets"}) {
    if (auto copied = CopyDirFromTemplate(folder, *root); !copied.ok()) {
      return "Call failed. Failed to copy template files: " + copied.error().message();
    }
  }
  if (auto installed = InstallDeps(env, n.folder); !installed.ok()) {
    return "Call failed. Failed to install dependencies: " + installed.error().message();
  }
  // No trees are loaded here, unlike in open; ASTGetOrLoadLocked loads a missing one when it is
  // asked for.
  env.sessions.Set(env.session_key, project);
  return Opened("Created new gene project: ", n.name, *project);
}

std::string ProjectOpen(const OpEnv& env, const std::string& parameter) {
  const ProjectName n = CheckName(env, parameter);
  if (!n.refusal.empty()) return n.refusal;
  return OpenChecked(env, n);
}

// Takes a project over from the session that holds it: the holder is closed, then the project is
// opened as by open. Name and folder are checked first, so a mistyped name that fits no project
// closes no session.
std::string ClaimSession(const OpEnv& env, const std::string& parameter) {
  if (parameter.empty()) {
    return "Call failed. Parameter must be the project name to claim (same as you would pass to "
           "'open').";
  }
  const ProjectName n = CheckName(env, parameter);
  if (!n.refusal.empty()) return n.refusal;
  if (Missing(n.folder)) return "Call failed. Gene project does not exist: " + n.name;
  const std::optional<std::string> holder = env.sessions.Holder(n.folder);
  // An empty `holder` differs from any key, so a project nobody holds goes on to OpenChecked.
  if (holder == env.session_key) {
    return "Project " + n.name +
           " is already owned by your current session. Use 'open' if you need to reload it.";
  }
  // Must come before OpenChecked, whose reservation would be refused while the other session holds
  // the project. If a third session reserves it in between, the caller gets the text of HeldText.
  if (holder) env.sessions.Close(*holder);
  return OpenChecked(env, n);
}

std::string ProjectList(const OpEnv& env) {
  auto names = ProjectFolderNames(env.builder_dir);
  if (!names.ok()) {
    return "Call failed. Failed to read gene builder directory: " + names.error().message();
  }
  if (names->empty()) return "No gene projects found. Assistant: Ask the user to open a project.";
  // As a JSON array each name is quoted, so one with spaces or commas can still be told from its
  // neighbours.
  return "Gene projects found: " + base::ToJsonText(base::Json(*names)) +
         "\n\nNote: To work with a project, use 'open' operation.";
}

}  // namespace genebuilder
