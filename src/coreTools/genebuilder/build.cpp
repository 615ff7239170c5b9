// build, typecheck, make and deploy: from an open project's sources to a gene the running
// application serves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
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
// wrote into them.
base::Result<Command> CompileCommand(const OpEnv& env, const std::string& project_dir, bool emit) {
  std::vector<std::string> args{"assembly/index.ts", "--target", "release"};
  if (!emit) args.emplace_back("--noEmit");
  args.insert(args.end(), {"--disableWarning", "235"});
  return CompilerCommand(ToolchainOf(env), project_dir,
                         base::JoinPath({project_dir, "assemblyscript"}), std::move(args));
}

ChildRun Compile(const OpEnv& env, const std::string& project_dir, bool emit, Command* used) {
  if (auto checked = CheckCompilerConfig(project_dir); !checked.ok()) {
    return ChildRun{checked, checked.error().message() + "\n", false};
  }
  auto cmd = CompileCommand(env, project_dir, emit);
  if (!cmd.ok()) return ChildRun{cmd.error(), cmd.error().message() + "\n", false};
  *used = *cmd;
  return RunChild(env.ctx, *cmd);
}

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

// Checked on the copy before it replaces anything: a packed name other than the one the file
// is deployed under, or a name or data space of another loaded gene, would let the gene act
// as another; and a gene that replaces a working one must be one the loader takes (it
// unpacks, its data space is valid, its module compiles). A new file that fails only the
// loader stays, for the reload to report.
std::optional<std::string> Refused(const std::string& copy, const std::string& name,
                                   const std::string& dest, bool replacing) {
  auto gene = genemanager::ReadGene(copy);
  if (!gene.ok())
    return "Deploy failed: the packed gene can't be loaded: " + gene.error().message();
  const schemas::WASMGene& packed = *gene->WASMGene;
  if (Trimmed(packed.name) != name) {
    return "Deploy failed: output.orlune.gene carries the name " + base::Quote(packed.name) +
           ", not " + base::Quote(name) + " of manifest.json; run 'make' again.";
  }
  if (auto held = HeldElsewhere(packed, dest)) return held;
  if (!replacing) return std::nullopt;
  if (auto valid = genemanager::ValidateDataSpace(packed.data_space); !valid.ok()) {
    return "Deploy failed: the packed gene can't be loaded, so it does not replace " + dest + ": " +
           valid.error().message();
  }
  if (auto compiled = genemanager::CompileGeneModule(gene->WasmData); !compiled.ok()) {
    return "Deploy failed: the packed gene can't be loaded, so it does not replace " + dest +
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
  std::string copied_sha256;
  auto copied = CopyFile(*root, kGeneRel, genes_dir, file, [&](const std::string& copy) {
    if (auto refusal = Refused(copy, name, dest, replacing)) return refusal;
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
  Command cmd;
  const ChildRun run = Compile(env, p.dir(), true, &cmd);
  NoteBuildOutputs(p);
  if (!run.ok()) return "Build failed.\n" + run.output + LimitSentence(cmd, run) + p.Footer();
  return "Build succeeded." + ModuleSizeText(p.dir()) + "\n" + run.output + p.Footer();
}

std::string ProjectTypeCheck(const OpEnv& env, GeneProject& p) {
  std::unique_lock lock(p.mu);
  const ToolchainReport tools = CheckDependencies(env.ctx, ToolchainOf(env));
  if (!tools.ok) {
    return "Type check failed due to missing dependencies:\n" + tools.text + p.Footer();
  }
  Command cmd;
  const ChildRun run = Compile(env, p.dir(), false, &cmd);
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
