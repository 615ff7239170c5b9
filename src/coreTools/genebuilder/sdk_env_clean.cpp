// sdk, env and clean: the project's SDK sources, its manifest and folders, and removing
// build output.
#include <fcntl.h>

#include <algorithm>
#include <mutex>

#include "base/json.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/operations.h"
#include "registrymanager/config.h"

namespace genebuilder {
namespace {

constexpr std::string_view kSdkRel = "assemblyscript/local_modules/@orlune/sdk/assembly";

// The separator depends on whether text has been written yet, not on the position, so empty parts
// at the front add none: {"", "a"} gives "a".
std::string Join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts)
    out += (out.empty() ? "" : std::string(separator)) + part;
  return out;
}

// A missing folder sets error as well as missing, so callers that word the two cases differently
// must test missing first. Success with no modules leaves both unset.
struct SdkListing {
  std::vector<std::string> modules;  // file names, sorted
  bool missing = false;
  std::string error;
};

SdkListing ListSdk(const base::RootedDir& root) {
  SdkListing out;
  // O_DIRECTORY makes the open fail when something other than a folder has this name; that is
  // reported as an error, not as a missing SDK.
  auto dir = root.OpenAt(kSdkRel, O_RDONLY | O_DIRECTORY);
  if (!dir.ok()) {
    out.missing = dir.error().Is(base::kNotExist);
    out.error = dir.error().message();
    return out;
  }
  std::vector<std::string> names;
  if (const int err = base::ReadFolderNames(dir->get(), names); err != 0) {
    out.error = OsError("readdirent", root.Full(kSdkRel), err).message();
    return out;
  }
  for (const std::string& name : names) {
    // Lstat looks at the entry itself, so a folder named "x.ts" is left out while a link named
    // "x.ts" is listed. An entry that is gone by now fails the call and is dropped without an
    // error.
    auto st = root.Lstat(std::string(kSdkRel) + "/" + name);
    if (name.ends_with(".ts") && st.ok() && !S_ISDIR(st->st_mode)) out.modules.push_back(name);
  }
  // The system returns folder entries in no fixed order; sorting keeps the answers the same from
  // call to call.
  std::sort(out.modules.begin(), out.modules.end());
  return out;
}

// TRY returns the open error to the caller unchanged, which is how SdkModule can tell a module
// that does not exist from one that can't be read.
base::Result<std::string> ReadModule(const base::RootedDir& root, const std::string& file) {
  const std::string rel = std::string(kSdkRel) + "/" + file;
  base::Fd fd = TRY(root.OpenAt(rel, O_RDONLY));
  return ReadAll(fd.get(), root.Full(rel));
}

std::string SdkList(const base::RootedDir& root) {
  const SdkListing l = ListSdk(root);
  if (l.missing) {
    return "SDK directory not found: assemblyscript/local_modules/@orlune/sdk/assembly/\nThe "
           "project may not have been initialised yet \u2014 run 'build' (or 'new') to scaffold "
           "the SDK.";
  }
  if (!l.error.empty()) return "Cannot read SDK directory: " + l.error;
  if (l.modules.empty()) return "SDK directory exists but contains no .ts files.";
  return "SDK modules (" + std::to_string(l.modules.size()) + "):\n  " + Join(l.modules, "\n  ") +
         "\n\nUse parameter=<module> (without .ts) to read a specific file, or parameter=all to "
         "read all.";
}

std::string SdkAll(const base::RootedDir& root) {
  const SdkListing l = ListSdk(root);
  if (l.missing) return "SDK directory not found. Run 'build' first to scaffold the project.";
  if (!l.error.empty()) return "Cannot read SDK directory: " + l.error;
  std::string out;
  bool any = false;
  // A module that can't be read puts an error line in its place and the loop goes on, so one bad
  // file does not hide the others.
  for (const std::string& m : l.modules) {
    if (auto content = ReadModule(root, m); content.ok()) {
      out += "// ===== " + m + " =====\n" + *content + "\n\n";
      any = true;
    } else {
      out += "// --- ERROR reading " + m + ": " + content.error().message() + " ---\n\n";
    }
  }
  return any ? out : "SDK directory contains no .ts files.";
}

std::string SdkModuleNotFound(const base::RootedDir& root, const std::string& file) {
  std::string out = "SDK module " + base::Quote(file) + " not found.";
  // Lists the folder afresh, so the caller sees the names that would work now. A failed listing
  // and an empty one get the same hint to build.
  const SdkListing l = ListSdk(root);
  if (!l.error.empty() || l.modules.empty()) {
    return out +
           "\nNo SDK modules found \u2014 the SDK directory may be missing (run 'build' "
           "first).";
  }
  std::vector<std::string> names;
  // Cutting three characters can't underflow because ListSdk lets through only names that end in
  // ".ts": "index.ts" becomes "index".
  for (const std::string& m : l.modules)
    names.push_back(m.substr(0, m.size() - 3));
  return out + "\nAvailable modules: " + Join(names, ", ");
}

std::string SdkModule(const base::RootedDir& root, const std::string& name) {
  // "console" and "console.ts" name the same module.
  const std::string file = name.ends_with(".ts") ? name : name + ".ts";
  // Keeps the lookup inside the SDK folder itself. The test for ".." is on the whole text, so a
  // name such as "a..b" is refused too.
  if (file.find('/') != std::string::npos || file.find("..") != std::string::npos) {
    return "Invalid module name \u2014 must be a bare filename with no path separators.";
  }
  auto content = ReadModule(root, file);
  if (content.ok()) return "// ===== " + file + " =====\n" + *content;
  if (content.error().Is(base::kNotExist)) return SdkModuleNotFound(root, file);
  return "Cannot read SDK module " + file + ": " + content.error().message();
}

// The manifest re-encoded with its keys sorted; none when it can't be read or is null.
std::optional<base::OrderedJson> ManifestJson(const base::RootedDir& root) {
  auto fd = root.OpenAt("manifest.json", O_RDONLY);
  if (!fd.ok()) return std::nullopt;
  auto text = ReadAll(fd->get(), root.Full("manifest.json"));
  if (!text.ok()) return std::nullopt;
  auto parsed = base::ParseJson(*text);  // sorts object keys
  if (!parsed.ok() || parsed->is_null()) return std::nullopt;
  // Going through text carries the sorted order over to the type that keeps keys as they were
  // inserted: {"b":1,"a":2} ends up as {"a":2,"b":1}.
  auto ordered = base::ParseOrderedJson(parsed->dump());
  if (!ordered.ok()) return std::nullopt;
  return *ordered;
}

}  // namespace

std::string SdkGene(GeneProject& p, const std::string& parameter) {
  auto root = base::RootedDir::Open(p.dir(), false);
  if (!root.ok()) return "Cannot read SDK directory: " + root.error().message();
  // "list" and "all" are reserved here, so a module with one of these names has to be asked for
  // with its ending, as "all.ts".
  if (parameter.empty() || parameter == "list") return SdkList(*root);
  if (parameter == "all") return SdkAll(*root);
  return SdkModule(*root, parameter);
}

std::string EnvGene(GeneProject& p) {
  std::string genes_dir, builder_dir;
  {
    // Both folders are copied under one shared lock, so they belong to the same configuration, and
    // the lock is released before any file is read.
    std::shared_lock lock(registrymanager::ConfigLock());
    genes_dir = registrymanager::CurrentConfig().genes_dir;
    builder_dir = registrymanager::CurrentConfig().gene_builder_dir;
  }
  try {
    base::OrderedJson info = base::OrderedJson::object();
    // A project folder or manifest that can't be read just leaves out the "manifest" key; the
    // three folders are still answered.
    if (auto root = base::RootedDir::Open(p.dir(), false); root.ok()) {
      if (auto manifest = ManifestJson(*root)) info["manifest"] = std::move(*manifest);
    }
    info["genes_dir"] = genes_dir;
    info["builder_dir"] = builder_dir;
    info["project_dir"] = p.dir();
    return base::ToJsonTextIndented(info);
  } catch (const std::exception& e) {
    return std::string("Error marshalling env info: ") + e.what();
  }
}

std::string CleanGene(GeneProject& p, const std::string& parameter) {
  // Held until the return, so other holders of the project's lock don't run between the removals.
  std::unique_lock lock(p.mu);
  std::vector<std::string> errors, removed;
  auto root = base::RootedDir::Open(p.dir(), false);
  if (!root.ok()) {
    errors.push_back("cannot read build dir: " + root.error().message());
  } else if (auto dir = root->OpenAt(kBuildRel, O_RDONLY | O_DIRECTORY); !dir.ok()) {
    // A build folder that does not exist counts as already clean and adds no error.
    if (!dir.error().Is(base::kNotExist)) {
      errors.push_back("cannot read build dir: " + dir.error().message());
    }
  } else {
    std::vector<std::string> names;
    if (const int err = base::ReadFolderNames(dir->get(), names); err != 0) {
      errors.push_back("cannot read build dir: " +
                       OsError("readdirent", root->Full(kBuildRel), err).message());
    }
    // Runs after a failed listing too, on whatever names were gathered. Sorting fixes the order of
    // both the removals and the report.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string rel = std::string(kBuildRel) + "/" + name;
      // Removes each entry with all it contains but keeps the build folder itself. A failure is
      // noted and the loop goes on to the next name.
      if (auto gone = root->RemoveAll(rel); !gone.ok()) {
        errors.push_back("remove " + name + ": " + gone.error().message());
      } else {
        removed.push_back(rel);
      }
    }
  }
  // Matches "ALL" as well as "all", and is tried even when cleaning the build folder failed, as
  // long as the project folder opened.
  if (root.ok() && base::EqualFoldASCII(parameter, "all")) {
    // Lstat also finds a link whose target is gone, so such a link is still removed.
    if (!root->Lstat(kGeneRel).ok()) {
      // nothing to remove
    } else if (auto gone = root->Remove(kGeneRel); !gone.ok()) {
      errors.push_back("remove output.orlune.gene: " + gone.error().message());
    } else {
      removed.emplace_back(kGeneRel);
    }
  }
  const std::string paths = Join(removed, "\n  ");
  // Errors take precedence over the success text, but what was removed before or after them is
  // still listed.
  if (!errors.empty()) {
    return "Clean completed with errors:\n" + Join(errors, "\n") + "\nRemoved:\n  " + paths;
  }
  if (!removed.empty()) {
    // The number counts top entries: a subfolder removed with ten files in it adds one.
    return "Clean OK \u2014 removed " + std::to_string(removed.size()) + " file(s):\n  " + paths;
  }
  return "Clean: nothing to remove \u2014 build directory was already empty.";
}

}  // namespace genebuilder
