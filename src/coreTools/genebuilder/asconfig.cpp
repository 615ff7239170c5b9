// The compiler configuration an agent wrote, checked before the compiler sees it: the
// compiler resolves every path in it as given, so an absolute path or one that climbs out
// would have it read or write anywhere this process may.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/compiler.h"

namespace genebuilder {
namespace {

// Relative to the project folder; it both opens the file and names it in each refusal.
constexpr std::string_view kConfigRel = "assemblyscript/asconfig.json";
// 1 MiB (1048576 bytes), the limit handed to ReadAll.
constexpr std::size_t kMaxConfigBytes = 1 << 20;
// Options whose values the compiler takes for files or folders.
constexpr std::array<std::string_view, 5> kPathOptions{"outFile", "textFile", "lib", "path",
                                                       "runtime"};
// Values of "runtime" that are names and not paths; another value there is checked like a file.
constexpr std::array<std::string_view, 3> kBuiltinRuntimes{"incremental", "minimal", "stub"};

// `why` continues a sentence whose subject is the configuration file, so it starts with a verb and
// brings its own full stop.
base::Error RefusedConfig(const std::string& why) {
  return base::Error("Build refused: " + std::string(kConfigRel) + " " + why);
}

// Gives "" when the path doesn't exist or can't be resolved, which Inside takes as the sign to try
// the parent. With a null buffer realpath allocates the result, hence the free deleter.
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  return real ? std::string(real.get()) : std::string();
}

// Whether `path` (absolute, cleaned) lies in `project` by its text and, through any link
// on the way, by where its deepest existing folder really is.
bool Inside(const std::string& project, const std::string& project_real, const std::string& path) {
  // The text check comes first, so a path that climbs out by ".." is refused without a look at the
  // disk.
  if (!base::EnsurePathWithin(project, path).ok()) return false;
  // An output may not exist yet, so the climb goes up to the first path that resolves. For project
  // /p and /p/build/x.wasm without a build folder, /p decides; were /p/build a link to /tmp, the
  // real path /tmp would be compared with the project's and refused.
  for (std::string at = path;; at = base::CleanPath(at + "/..")) {
    if (const std::string real = RealPath(at); !real.empty()) {
      return base::EnsurePathWithin(project_real, real).ok();
    }
    // Reached only when nothing up to the project folder could be resolved; the answer is then no.
    if (at == project || at == "/") return false;
  }
}

// One check of one configuration. The first pass over the option groups fills bases_, the second
// tests paths against all of them, so an instance is meant for a single Check call.
class ConfigCheck {
 public:
  // The members are initialised in the order they are declared, and the later two read project_,
  // so it must stay declared first.
  explicit ConfigCheck(const std::string& project_dir)
      : project_(base::CleanPath(project_dir)),
        project_real_(RealPath(project_)),
        bases_{base::JoinPath({project_, "assemblyscript"})} {}

  // Returns the first refusal it meets. The shape of the whole is tested before its parts, and all
  // base folders are known before the entries and path options are judged.
  base::Status Check(const base::Json& config) {
    if (!config.is_object()) return RefusedConfig("is not a JSON object.");
    if (config.contains("extends")) {
      return RefusedConfig(
          "uses \"extends\"; the gene builder reads only this one configuration. Move the "
          "settings into it.");
    }
    // Points into `config`, which must stay unchanged until the check ends. The general options
    // and each target are then treated alike.
    std::vector<const base::Json*> groups;
    if (const auto options = config.find("options"); options != config.end()) {
      groups.push_back(&*options);
    }
    if (const auto targets = config.find("targets"); targets != config.end()) {
      if (!targets->is_object()) return RefusedConfig("has \"targets\" that is not an object.");
      for (const auto& [name, target] : targets->items())
        groups.push_back(&target);
    }
    // Must finish for all groups before the loop below: a "baseDir" in one target also adds a base
    // for paths named in another group.
    for (const base::Json* group : groups)
      TRY(CheckCodeAndBase(*group));
    if (const auto entries = config.find("entries"); entries != config.end()) {
      TRY(CheckPaths("entries", *entries));
    }
    for (const base::Json* group : groups) {
      for (std::string_view key : kPathOptions) {
        const auto value = group->find(std::string(key));
        if (value == group->end()) continue;
        // Only an exact built-in name skips the path check; a list of runtimes goes to CheckPaths
        // even if it holds such a name.
        if (key == "runtime" && value->is_string() &&
            std::find(kBuiltinRuntimes.begin(), kBuiltinRuntimes.end(),
                      value->get<std::string>()) != kBuiltinRuntimes.end()) {
          continue;
        }
        TRY(CheckPaths(key, *value));
      }
    }
    return base::Ok();
  }

 private:
  // Options that load JavaScript or a compiler build of their own would run code an agent
  // wrote; a base folder moves every relative path with it.
  base::Status CheckCode(const base::Json& group) {
    // Tested first, so the key lookups that follow, here and in Check, work on an object.
    if (!group.is_object()) return RefusedConfig("has options that are not an object.");
    if (group.contains("transform") || group.contains("wasm")) {
      return RefusedConfig(
          "uses \"transform\" or \"wasm\", which load code outside the compiler; the gene "
          "builder does not run them. Remove these keys.");
    }
    return base::Ok();
  }

  base::Status CheckCodeAndBase(const base::Json& group) {
    TRY(CheckCode(group));
    const auto base_dir = group.find("baseDir");
    if (base_dir == group.end()) return base::Ok();
    if (!base_dir->is_string()) return RefusedConfig("has \"baseDir\" that is not a text.");
    // The folder is tested from the bases collected so far, but the one added below is resolved
    // from the configuration's own folder, so base folders don't stack on each other.
    TRY(CheckPaths("baseDir", *base_dir));
    bases_.push_back(Resolve(bases_.front(), base_dir->get<std::string>()));
    return base::Ok();
  }

  // From /p/assemblyscript, "../build/a.wasm" becomes /p/build/a.wasm, while "../../x" becomes /x,
  // which Inside then refuses. An absolute path ignores `from`.
  static std::string Resolve(const std::string& from, const std::string& path) {
    return base::CleanPath(path.starts_with("/") ? path : from + "/" + path);
  }

  // Accepts one text or a list of texts; an empty list passes.
  base::Status CheckPaths(std::string_view key, const base::Json& value) {
    std::vector<std::string> paths;
    if (value.is_string()) {
      paths.push_back(value.get<std::string>());
    } else if (value.is_array()) {
      for (const base::Json& v : value) {
        if (!v.is_string())
          return RefusedConfig("has \"" + std::string(key) + "\" with a non-text value.");
        paths.push_back(v.get<std::string>());
      }
    } else {
      return RefusedConfig("has \"" + std::string(key) +
                           "\" that is neither a text nor a list of texts.");
    }
    // For inputs, Inside has already followed a link that resolves. Outputs get a further test,
    // which refuses a link in the file's place even if it leads to somewhere inside the project.
    const bool output = key == "outFile" || key == "textFile";
    for (const std::string& path : paths) {
      // A path has to pass from every base, as the check doesn't work out which one applies; one
      // base that puts it outside is enough for a refusal.
      for (const std::string& from : bases_) {
        const std::string resolved = Resolve(from, path);
        if (!Inside(project_, project_real_, resolved)) {
          return RefusedConfig(
              "names " + base::Quote(path) + " in \"" + std::string(key) +
              "\", which lies outside the project; every file the compiler reads or "
              "writes must stay inside the project folder.");
        }
        // A link in the output's own place (dangling, so its folder decided the check above)
        // would carry the compiler's write wherever it points.
        if (struct stat st{};
            output && ::lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
          return RefusedConfig("names " + base::Quote(path) + " in \"" + std::string(key) +
                               "\", which is a link; the compiler writes its outputs only to "
                               "files of the project, never through a link. Delete the link.");
        }
      }
    }
    return base::Ok();
  }

  const std::string project_;
  const std::string project_real_;
  std::vector<std::string> bases_;  // the configuration's folder, then each "baseDir"
};

}  // namespace

// A project without the file passes, since there is nothing to check. A file that exists but can't
// be opened, read or parsed is refused, so success never hides an unchecked configuration.
base::Status CheckCompilerConfig(const std::string& project_dir) {
  const base::RootedDir root = TRY(base::RootedDir::Open(project_dir, false));
  auto fd = root.OpenAt(kConfigRel, O_RDONLY);
  // Must come before the general failure test below, which would turn a missing file into a
  // refusal.
  if (!fd.ok() && fd.error().Is(base::kNotExist)) return base::Ok();
  if (!fd.ok()) return RefusedConfig("can't be read: " + fd.error().message());
  auto text = ReadAll(fd->get(), root.Full(kConfigRel), kMaxConfigBytes);
  if (!text.ok()) return RefusedConfig("can't be read: " + text.error().message());
  auto config = base::ParseJson(*text);
  if (!config.ok()) {
    return RefusedConfig(
        "is not JSON the gene builder can read (" + config.error().message() +
        "); the compiler is not run on a configuration the builder could not check.");
  }
  return ConfigCheck(project_dir).Check(*config);
}

}  // namespace genebuilder
