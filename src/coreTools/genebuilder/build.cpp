// build, typecheck, make and deploy: from an open project's sources to a gene the running
// application serves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/child.h"
#include "coreTools/genebuilder/compiler.h"
#include "coreTools/genebuilder/flows_ts.h"
#include "coreTools/genebuilder/format.h"
#include "coreTools/genebuilder/left_behind.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"
#include "genemanager/container/gene_container.h"
#include "genemanager/container/gene_manifest.h"
#include "genemanager/data_space.h"
#include "genemanager/gene_runtime.h"
#include "registrymanager/config.h"
#include "registrymanager/registries.h"

namespace genebuilder {
namespace {

constexpr std::string_view kGeneSuffix = ".orlune.gene";

Toolchain ToolchainOf(const OpEnv& env) {
  return env.toolchain != nullptr ? *env.toolchain : InstalledToolchain();
}

// The application's own compiler with a fixed argument list, run in the project: a
// package.json script, or the compiler a project's packages hold, would run whatever an agent
// wrote into them. Without a stage it writes nothing.
base::Result<Command> CompileCommand(const OpEnv& env, const std::string& project_dir,
                                     const std::string& stage_dir) {
  std::vector<std::string> args{"assembly/index.ts", "--target", "release"};
  if (stage_dir.empty()) args.emplace_back("--noEmit");
  args.insert(args.end(), {"--disableWarning", "235"});
  return CompilerCommand(ToolchainOf(env), project_dir, stage_dir,
                         base::JoinPath({project_dir, "assemblyscript"}), std::move(args));
}

ChildRun Compile(const OpEnv& env, const std::string& project_dir, const std::string& stage_dir,
                 Command* used) {
  if (auto checked = CheckCompilerConfig(project_dir); !checked.ok()) {
    return ChildRun{checked, checked.error().message() + "\n", false};
  }
  auto cmd = CompileCommand(env, project_dir, stage_dir);
  if (!cmd.ok()) return ChildRun{cmd.error(), cmd.error().message() + "\n", false};
  *used = *cmd;
  return RunChild(env.ctx, *cmd);
}

// Where a build's outputs wait until they are known to fit the project: a folder of the
// builder's own beside the projects (project names never start with "."), on the projects' file
// system, so the outputs move in by a rename. Removed with whatever it still holds.
class OutputStage {
 public:
  static base::Result<OutputStage> Make(const std::string& project_dir) {
    const std::string project = base::CleanPath(project_dir);
    base::RootedDir builder = TRY(base::RootedDir::Open(base::DirName(project), false));
    std::string dir = base::JoinPath({base::DirName(project), ".build-XXXXXX"});
    if (::mkdtemp(dir.data()) == nullptr) return OsError("create", dir, errno);
    return OutputStage(std::move(builder), dir, project);
  }
  OutputStage(OutputStage&& other) noexcept
      : builder_(std::move(other.builder_)),
        dir_(std::move(other.dir_)),
        name_(std::exchange(other.name_, {})),
        project_(std::move(other.project_)) {}
  OutputStage& operator=(OutputStage&&) = delete;
  ~OutputStage() {
    if (!name_.empty()) (void)builder_.RemoveAll(name_);
  }

  const std::string& dir() const { return dir_; }

  // Moves the outputs the compiler listed into the project once all of them together fit its
  // bound (the files they replace no longer count); otherwise none moves.
  base::Status Place() const {
    const std::string listed = TRY(ReadBeneath(builder_, name_ + "/outputs.json"));
    const base::Json outputs = TRY(base::ParseJson(listed));
    if (!outputs.is_array()) return base::Error("the compiler's list of outputs is no array");
    std::map<std::string, std::string> staged;  // below the project -> in the stage
    std::vector<PlannedWrite> writes;
    for (const base::Json& output : outputs) {
      if (!output.is_object() || !output.value("rel", base::Json()).is_string() ||
          !output.value("staged", base::Json()).is_string()) {
        return base::Error("the compiler's list of outputs is not readable");
      }
      const PlacedPath placed = TRY(JoinClean(project_, output["rel"].get<std::string>()));
      const std::string from = name_ + "/" + output["staged"].get<std::string>();
      const struct stat st = TRY(builder_.Lstat(from));
      if (!S_ISREG(st.st_mode)) return base::Error(builder_.Full(from) + " is no regular file");
      writes.push_back(PlannedWrite{placed.rel, static_cast<std::uint64_t>(st.st_size)});
      staged[placed.rel] = from;
    }
    const base::RootedDir root = TRY(base::RootedDir::Open(project_, false));
    TRY(CheckProjectBounds(root, writes));
    const std::string project_name = project_.substr(project_.rfind('/') + 1);
    for (const auto& [rel, from] : staged) {
      TRY(root.MakeDirs(rel, 0750, /*last=*/false));
      TRY(builder_.Rename(from, project_name + "/" + rel));
    }
    return base::Ok();
  }

 private:
  OutputStage(base::RootedDir builder, const std::string& dir, std::string project)
      : builder_(std::move(builder)),
        dir_(dir),
        name_(dir.substr(dir.rfind('/') + 1)),
        project_(std::move(project)) {}

  base::RootedDir builder_;
  std::string dir_, name_, project_;
};

std::string ModuleSizeText(const std::string& project_dir) {
  struct stat st {};
  const std::string path = base::JoinPath({project_dir, kModuleRel});
  if (::stat(path.c_str(), &st) != 0) return "";
  return " | WASM: " + SizeText(st.st_size, false);
}

// The compiler's outputs are the builder's own writes, not changes for the footer to report.
void NoteBuildOutputs(GeneProject& p) {
  auto root = base::RootedDir::Open(p.dir(), false);
  if (!root.ok()) return;
  auto dir = root->OpenAt(kBuildRel, O_RDONLY | O_DIRECTORY);
  if (!dir.ok()) return;
  std::vector<std::string> names;
  if (base::ReadFolderNames(dir->get(), names) != 0) return;
  for (const std::string& name : names)
    p.FileChanged(root->Full(std::string(kBuildRel) + "/" + name));
}

// A file of the project that the packer may read: a regular file beneath the project, not
// a link that leads out of it.
base::Result<std::string> ProjectFile(const base::RootedDir& root, std::string_view rel) {
  TRY(root.Stat(rel));
  return root.Full(rel);
}

std::string Trimmed(std::string_view text) {
  return std::string(base::TrimSpace(text));
}

std::string GenesDir() {
  std::shared_lock lock(registrymanager::ConfigLock());
  return Trimmed(registrymanager::CurrentConfig().genes_dir);
}

// A gene of another file that already carries the name or the data space: deploying would
// load a second gene under its name, or give the new one its secrets or its files.
std::optional<std::string> HeldElsewhere(const schemas::WASMGene& packed, const std::string& dest) {
  const std::string clean_dest = base::CleanPath(dest);
  for (const schemas::WASMGenePtr& gene : registrymanager::ListGenes()) {
    if (!gene || base::CleanPath(gene->file_name) == clean_dest) continue;
    if (Trimmed(gene->name) == Trimmed(packed.name)) {
      return "Deploy failed: a gene named " + base::Quote(Trimmed(packed.name)) +
             " is already loaded from " + gene->file_name +
             "; choose another 'name' in manifest.json.";
    }
    if (!packed.data_space.empty() && gene->data_space == packed.data_space) {
      return "Deploy failed: the data space " + base::Quote(packed.data_space) +
             " belongs to the gene " + base::Quote(gene->name) + " loaded from " + gene->file_name +
             "; choose another 'dataspace' in manifest.json.";
    }
  }
  return std::nullopt;
}

// Which project deployed each gene file, and the SHA-256 of the file it deployed: a folder of
// the builder's own beside the projects, which no project operation can write (project names
// never start with "."). The digest ties the record to that file: once the person puts a gene
// of their own in its place (with its own secrets and files), the record no longer speaks for
// it.
constexpr std::string_view kDeployedRel = ".deployed";

struct DeployRecord {
  std::string project, sha256;
};

std::optional<DeployRecord> ReadDeployRecord(const base::RootedDir& builder,
                                             const std::string& file) {
  auto text = ReadBeneath(builder, std::string(kDeployedRel) + "/" + file, 4096);
  if (!text.ok()) return std::nullopt;
  const std::size_t nl = text->rfind('\n');
  if (nl == std::string::npos) return std::nullopt;  // made before records held the file's digest
  return DeployRecord{text->substr(0, nl), text->substr(nl + 1)};
}

base::Status RecordDeploy(const base::RootedDir& builder, const std::string& file,
                          const DeployRecord& record) {
  TRY(builder.MakeDirs(kDeployedRel, 0750));
  return ReplaceBeneath(builder, std::string(kDeployedRel) + "/" + file,
                        record.project + "\n" + record.sha256, 0600);
}

// The digest of the regular file `path`, never through a link.
base::Result<std::string> FileSha256(const std::string& path) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return OsError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return OsError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return base::Error(path + " is no regular file");
  return Sha256Of(fd.get(), path);
}

// What the deploy lands on: `replacing` a file the project deployed there itself, packed with
// `replaced_space` as its data space.
struct Landing {
  std::string name, source, dest;
  bool replacing = false;
  std::string replaced_space;
};

// A new gene gets whatever its name and its data space hold. What a gene no longer installed
// left there the user gave to that gene, so a deploy may not pass it on; only the file the
// project deployed there itself may own it. The person's own install by hand stays theirs to
// decide.
std::optional<std::string> LeftToAnother(const schemas::WASMGene& packed, const Landing& at) {
  std::vector<std::string> left;
  if (!at.replacing) {
    auto named = LeftUnderName(at.name);
    if (!named.ok()) {
      return "Deploy failed: " + named.error().message() + "; try again once the keyring is open.";
    }
    left = std::move(*named);
  }
  const bool named_left = !left.empty();
  bool space_left = false;
  if (!at.replacing || packed.data_space != at.replaced_space) {
    auto files = LeftInDataSpace(packed.data_space);
    if (!files.ok()) {
      return "Deploy failed: can't tell whether the data space " + base::Quote(packed.data_space) +
             " holds another gene's files: " + files.error().message();
    }
    if (!files->empty()) {
      space_left = true;
      left.push_back("files in the data space " + base::Quote(packed.data_space) + " (" + *files +
                     ")");
    }
  }
  if (left.empty()) return std::nullopt;
  const std::string choose = named_left && space_left ? "'name' and 'dataspace'"
                             : named_left             ? "'name'"
                                                      : "'dataspace'";
  return "Deploy failed: a gene that is no longer installed left " + ListedWithAnd(left) +
         ". A new gene of that name would read them, and the gene builder never hands what the "
         "user gave one gene to another. Choose another " +
         choose +
         " in manifest.json. If this gene is meant to have them, ask the user to install it by "
         "hand (copy " +
         at.source + " to " + at.dest + "), or to remove them first.";
}

// Checked on the copy before it replaces anything: a packed name other than the one the file
// is deployed under, or a name or data space of another loaded gene, would let the gene act
// as another, and what a removed gene left would reach it; and a gene that replaces a working
// one must be one the loader takes (it unpacks, its data space is valid, its module compiles).
// A new file that fails only the loader stays, for the reload to report.
std::optional<std::string> Refused(const std::string& copy, const Landing& at) {
  auto gene = genemanager::ReadGene(copy);
  if (!gene.ok())
    return "Deploy failed: the packed gene can't be loaded: " + gene.error().message();
  const schemas::WASMGene& packed = *gene->WASMGene;
  if (Trimmed(packed.name) != at.name) {
    return "Deploy failed: output.orlune.gene carries the name " + base::Quote(packed.name) +
           ", not " + base::Quote(at.name) + " of manifest.json; run 'make' again.";
  }
  if (auto held = HeldElsewhere(packed, at.dest)) return held;
  if (auto left = LeftToAnother(packed, at)) return left;
  if (!at.replacing) return std::nullopt;
  if (auto valid = genemanager::ValidateDataSpace(packed.data_space); !valid.ok()) {
    return "Deploy failed: the packed gene can't be loaded, so it does not replace " + at.dest +
           ": " + valid.error().message();
  }
  if (auto compiled = genemanager::CompileGeneModule(gene->WasmData); !compiled.ok()) {
    return "Deploy failed: the packed gene can't be loaded, so it does not replace " + at.dest +
           ": compile module failed: " + compiled.error().message();
  }
  return std::nullopt;
}

// Removes a temporary file unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

base::Status CopyStream(int in, int out, const std::string& from, const std::string& to) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) return base::Ok();
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("read", from, errno);
    }
    TRY(WriteAll(out, std::string_view(buf.data(), static_cast<std::size_t>(n)), to));
  }
}

// The gene file goes to a temporary file beside `dest`, reaches the disk, passes `check`,
// and is then renamed over `dest`, so a reload that reads the folder never sees half a gene
// and a gene the loader refuses never replaces one. A new file takes the source's permission
// bits, an existing one keeps its own. A refusal of `check` is its text.
std::variant<base::Status, std::string> CopyFile(
    const base::RootedDir& project, std::string_view source_rel, const std::string& dest_dir,
    const std::string& dest_name,
    const std::function<std::optional<std::string>(const std::string&)>& check) {
  base::Fd in = TRY(project.OpenAt(source_rel, O_RDONLY));
  struct stat src_st {};
  if (::fstat(in.get(), &src_st) != 0) return OsError("stat", project.Full(source_rel), errno);
  const std::string dest = base::JoinPath({dest_dir, dest_name});
  mode_t mode = src_st.st_mode & 07777;
  if (struct stat dest_st{}; ::stat(dest.c_str(), &dest_st) == 0) mode = dest_st.st_mode & 07777;

  std::string tmp = base::JoinPath({dest_dir, "." + dest_name + ".XXXXXX"});
  const int raw = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (raw < 0) return OsError("create", tmp, errno);
  base::Fd out(raw);
  TempFile guard(tmp);
  TRY(CopyStream(in.get(), out.get(), project.Full(source_rel), tmp));
  if (::fchmod(out.get(), mode) != 0) return OsError("chmod", tmp, errno);
  if (::fsync(out.get()) != 0) return OsError("sync", tmp, errno);
  if (::close(out.release()) != 0) return OsError("close", tmp, errno);
  if (auto refusal = check(tmp)) return *refusal;
  if (::rename(tmp.c_str(), dest.c_str()) != 0) return OsError("rename", dest, errno);
  guard.Keep();
  if (base::Fd dir(::open(dest_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) {
    (void)::fsync(dir.get());
  }
  return base::Ok();
}

// Deploys of every project go one at a time, so two projects can't both find a file theirs.
std::mutex deploy_mu;

struct DeployTarget {
  std::string source, dest;
};

// Steps up to the copy, under the project's lock; a failure answers its text.
std::variant<DeployTarget, std::string> DeployCopy(GeneProject& p) {
  std::unique_lock lock(p.mu);
  const std::string genes_dir = GenesDir();
  auto root = base::RootedDir::Open(p.dir(), false);
  if (!root.ok()) return "Deploy failed: cannot read manifest.json: " + root.error().message();
  auto fd = root->OpenAt("manifest.json", O_RDONLY);
  auto text = fd.ok() ? ReadAll(fd->get(), root->Full("manifest.json"), kMaxAnswerRead)
                      : std::move(fd).error();
  if (!text.ok()) return "Deploy failed: cannot read manifest.json: " + text.error().message();
  auto manifest = genemanager::DecodeGeneManifest(*text);
  if (!manifest.ok()) return "Deploy failed: invalid manifest.json: " + manifest.error().message();
  const std::string name = Trimmed(manifest->Name);
  if (name.empty()) return "Deploy failed: manifest.json is missing a non-empty 'name'.";
  std::string file = name;
  const bool suffixed =
      file.size() >= kGeneSuffix.size() &&
      base::EqualFoldASCII(file.substr(file.size() - kGeneSuffix.size()), kGeneSuffix);
  if (!suffixed) file += kGeneSuffix;
  if (genes_dir.empty()) return "Deploy failed: GenesDir is not configured.";
  if (auto made = base::MakeDirs(genes_dir, 0750); !made.ok()) {
    return "Deploy failed: cannot create GenesDir: " + made.error().message();
  }
  if (auto st = root->Stat(kGeneRel); !st.ok()) {
    return "Deploy failed: source output.orlune.gene not found: " + st.error().message();
  }
  // The gene lands directly in the genes folder, where the loader looks for it.
  if (file.find('/') != std::string::npos || file.find('\\') != std::string::npos ||
      file.starts_with(".")) {
    return "Deploy failed: the name " + base::Quote(name) +
           " in manifest.json does not name a file inside GenesDir; use a plain name without "
           "path separators or a leading dot.";
  }
  const std::string dest = base::JoinPath({genes_dir, file});
  auto builder = base::RootedDir::Open(base::DirName(base::CleanPath(p.dir())), false);
  if (!builder.ok()) return "Deploy failed: " + builder.error().message();

  std::lock_guard deploying(deploy_mu);
  const std::string project = base::CleanPath(p.dir());
  struct stat dest_st {};
  const bool replacing = ::lstat(dest.c_str(), &dest_st) == 0;
  if (replacing) {
    const std::optional<DeployRecord> record = ReadDeployRecord(*builder, file);
    if (!record || record->project != project) {
      return "Deploy failed: the genes folder already holds " + dest +
             ", a gene this project did not deploy; the gene builder never replaces it. Choose "
             "another 'name' in manifest.json.";
    }
    if (auto now = FileSha256(dest); !now.ok() || *now != record->sha256) {
      return "Deploy failed: the genes folder holds " + dest +
             ", which is no longer the file this project deployed there (it was replaced or "
             "changed since); the gene builder never replaces it. Choose another 'name' in "
             "manifest.json.";
    }
  }
  Landing at{name, root->Full(kGeneRel), dest, replacing, ""};
  if (replacing) {
    if (auto old = genemanager::ReadGene(dest); old.ok())
      at.replaced_space = old->WASMGene->data_space;
  }
  std::string copied_sha256;
  auto copied = CopyFile(*root, kGeneRel, genes_dir, file, [&](const std::string& copy) {
    if (auto refusal = Refused(copy, at)) return refusal;
    auto digest = FileSha256(copy);
    if (!digest.ok())
      return std::optional<std::string>("Deploy failed: " + digest.error().message());
    copied_sha256 = *digest;
    return std::optional<std::string>();
  });
  if (auto* refusal = std::get_if<std::string>(&copied)) return *refusal;
  if (const auto& status = std::get<base::Status>(copied); !status.ok()) {
    return "Deploy failed: copy error: " + status.error().message();
  }
  if (auto recorded = RecordDeploy(*builder, file, DeployRecord{project, copied_sha256});
      !recorded.ok()) {
    return "Deploy failed: the gene was copied to " + dest +
           " but can't be recorded as this project's: " + recorded.error().message();
  }
  return DeployTarget{root->Full(kGeneRel), dest};
}

}  // namespace

std::string ProjectBuild(const OpEnv& env, GeneProject& p) {
  std::unique_lock lock(p.mu);
  // The probe asks the application's compiler, never the project's.
  const ToolchainReport tools = CheckDependencies(env.ctx, ToolchainOf(env));
  if (!tools.ok) return "Build failed due to missing dependencies:\n" + tools.text + p.Footer();
  if (auto flows = GenerateFlowsTS(p); !flows.ok()) {
    return "Build failed. Failed to generate flows.ts: " + flows.error().message() + p.Footer();
  }
  auto stage = OutputStage::Make(p.dir());
  if (!stage.ok()) {
    return "Build failed. No place for the compiler's outputs: " + stage.error().message() +
           p.Footer();
  }
  Command cmd;
  const ChildRun run = Compile(env, p.dir(), stage->dir(), &cmd);
  if (!run.ok()) return "Build failed.\n" + run.output + LimitSentence(cmd, run) + p.Footer();
  if (auto placed = stage->Place(); !placed.ok()) {
    return "Build failed. The compiler's outputs were not written into the project; those of the "
           "last build stay. " +
           placed.error().message() + "\n" + run.output + p.Footer();
  }
  NoteBuildOutputs(p);
  return "Build succeeded." + ModuleSizeText(p.dir()) + "\n" + run.output + p.Footer();
}

std::string ProjectTypeCheck(const OpEnv& env, GeneProject& p) {
  std::unique_lock lock(p.mu);
  const ToolchainReport tools = CheckDependencies(env.ctx, ToolchainOf(env));
  if (!tools.ok) {
    return "Type check failed due to missing dependencies:\n" + tools.text + p.Footer();
  }
  Command cmd;
  const ChildRun run = Compile(env, p.dir(), "", &cmd);
  if (!run.ok()) {
    return "Type check failed.\n" + run.output + LimitSentence(cmd, run) + p.Footer();
  }
  return "Type check passed. No errors." + p.Footer();
}

std::string ProjectMake(GeneProject& p) {
  std::unique_lock lock(p.mu);
  const auto made = [&]() -> base::Status {
    const base::RootedDir root = TRY(base::RootedDir::Open(p.dir(), false));
    const std::string manifest = TRY(ProjectFile(root, "manifest.json"));
    const std::string module = TRY(ProjectFile(root, kModuleRel));
    // A link in the output's place would carry the packer's write out of the project.
    if (auto st = root.Lstat(kGeneRel); st.ok() && S_ISLNK(st->st_mode)) {
      TRY(root.Remove(kGeneRel));
    }
    TRY(genemanager::MakeGene(manifest, module, root.Full(kGeneRel)));
    // The packed gene is the builder's write too: one that takes the project past its bound
    // does not stay.
    const struct stat made_st = TRY(root.Stat(kGeneRel));
    if (auto bounded =
            CheckProjectBounds(root, kGeneRel, static_cast<std::size_t>(made_st.st_size));
        !bounded.ok()) {
      (void)root.Remove(kGeneRel);
      return bounded;
    }
    return base::Ok();
  }();
  const std::string output = base::JoinPath({p.dir(), kGeneRel});
  if (!made.ok()) return "Failed to create gene file: " + made.error().message();
  p.FileChanged(output);
  return "Gene file created successfully: " + output;
}

std::string ProjectDeploy(GeneProject& p, const DeployReloadHook& reload) {
  auto copied = DeployCopy(p);
  if (auto* refusal = std::get_if<std::string>(&copied)) return *refusal;
  const DeployTarget& t = std::get<DeployTarget>(copied);
  if (auto reloaded = reload ? reload(t.dest) : base::Ok(); !reloaded.ok()) {
    return "Deploy copied file to " + t.dest +
           ", but gene reload failed: " + reloaded.error().message();
  }
  return "Deploy succeeded: copied " + t.source + " to " + t.dest + " and triggered gene reload.";
}

}  // namespace genebuilder
