/*
 * Turns one tool call with an operation, a parameter and data into a text answer. Answer derives
 * the session key, normalises the arguments, fetches that session's project and dispatches on the
 * operation name; a table states which operations need an open project. The same table feeds the
 * tool's description and its list of allowed values. One process-wide builder serves the
 * registered tool, so its sessions and the deploy reload hook are shared by all calls.
 */
#include <sys/utsname.h>

#include <exception>

#include "base/path.h"
#include "coreTools/genebuilder/genebuilder.h"
#include "coreTools/genebuilder/help.h"
#include "coreTools/genebuilder/operations.h"
#include "genemanager/call_context.h"
#include "registrymanager/config.h"
#include "registrymanager/registries.h"

namespace genebuilder {

// Each entry holds the name, whether an open project is required, and the line shown in the tool
// description. The flag guards the project pointer in Answer. A new entry needs the array size
// raised and a branch in Answer; without the branch the operation is offered but answered as not
// available yet.
const std::array<OperationInfo, 29> kOperations{{
    {"help", false, "Show detailed usage for any operation (use this first!)"},
    {"new", false, "Create a new gene project"},
    {"open", false, "Open an existing gene project"},
    {"list", false, "List all projects or files in open project"},
    {"read", true, "Read a file (supports byte-range)"},
    {"readast", true, "Parse a file and return its AST with node IDs"},
    {"ast", true, "Mutable AST editing: read, navigate, update, delete, create, find"},
    {"write", true, "Write content to a file"},
    {"delete", true, "Move a file to _Trash"},
    {"rename", true, "Rename or move a file"},
    {"npminstall", true, "Install an npm package"},
    {"npminstall-dev", true, "Install an npm dev dependency"},
    {"npminstall-global", false, "Install an npm package globally"},
    {"npmuninstall", true, "Uninstall an npm package"},
    {"build", true, "Compile AssemblyScript to WebAssembly"},
    {"typecheck", true, "Type-check without emitting WASM (faster than build)"},
    {"wasminfo", true, "Analyse compiled WASM binary (imports, exports, size)"},
    {"make", true, "Package gene file after build"},
    {"deploy", true,
     "Deploy gene to configured Genes folder, only when user explicitly asks for this"},
    {"test", true,
     "Execute and test the gene, make sure you run operation=\"build\" and then "
     "operation=\"make\" before testing"},
    {"grep", true, "Recursive regex search over project files"},
    {"awk", true, "Run POSIX awk over project files or inline text"},
    {"wc", true, "Count lines/words/bytes/chars"},
    {"diff", true, "Unified diff between files or file vs text"},
    {"env", true, "Show manifest and runtime config"},
    {"validate", true, "Check file syntax/structure"},
    {"clean", true, "Remove build artefacts"},
    {"sdk", true, "Read Orlune SDK source files"},
    {"claim_session", false, "Forcibly take over a project locked by another session"},
}};

namespace {

constexpr const char* kNoProject =
    "No project is currently opened. Please open or create (using 'new') a project first before "
    "performing this operation.";

// Returns null for an unknown name. The pointer refers into the constant table, so it stays valid
// for the whole run.
const OperationInfo* FindOperation(std::string_view name) {
  for (const OperationInfo& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

std::string ToolDescription() {
  std::string text =
      "Gene Builder — create, develop, build, test, and deploy gene projects in Orlune.\n\n"
      "A gene project is a collection of AssemblyScript files compiled into a WebAssembly module "
      "that extends Orlune with custom tools, prompts and resources.\n\n"
      "IMPORTANT: before using any operation for the first time, call "
      "operation=\"help\" parameter=\"<operation_name>\" to get its full usage documentation, "
      "required parameters, data format and task list. Help with parameter \"workflow\", "
      "\"toolclass\" or \"coding-hints\" gives meta documentation.\n\n"
      "Ask the user for clarification or input on parameters — do not assume values or use "
      "defaults.\n\nAvailable operations:\n";
  for (const OperationInfo& op : kOperations) {
    std::string name(op.name);
    // Pads to 17 characters, the length of "npminstall-global", so the dashes line up: "help" gets
    // 13 spaces. The max keeps a longer name from being cut.
    name.resize(std::max<std::size_t>(name.size(), 17), ' ');
    text += "  " + name + "— " + std::string(op.line) + "\n";
  }
  return text;
}

std::string OperatingSystemName() {
  utsname u{};
  // The name only goes into help text, so a failed call falls back to a plain default instead of
  // an error.
  if (::uname(&u) != 0) return "linux";
  std::string name = u.sysname;
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string BuilderDir() {
  // The string is copied out while the lock is held. Answer calls this on every request, so a
  // changed setting takes effect with the next call.
  std::shared_lock lock(registrymanager::ConfigLock());
  return registrymanager::CurrentConfig().gene_builder_dir;
}

// The project may be null here: listing projects works without one, so "list" is marked as not
// needing a project and the check is made only for files.
std::string ListAnswer(const OpEnv& env, GeneProject* project, const std::string& parameter) {
  if (parameter == "project" || parameter == "projects") return ProjectList(env);
  if (parameter == "file" || parameter == "files") {
    return project ? FileList(env, *project) : kNoProject;
  }
  return "Invalid parameter for 'list'. Use 'projects' to list all gene projects, or 'files' to "
         "list files in the currently opened project.";
}

}  // namespace

// Calls without a session id all share the key "_generic_", and with it one open project.
std::string SessionKey(const base::ContextPtr& ctx) {
  std::string id = genemanager::ToolSessionId(ctx);
  return id.empty() ? "_generic_" : id;
}

base::Status GeneBuilder::Init() {
  const std::string dir = BuilderDir();
  // With no folder configured there is nothing to create. Creation is best effort: a failure does
  // not keep the tool from starting.
  if (!dir.empty()) {
    (void)base::MakeDirs(dir, 0777);
    (void)base::MakeDirs(ReferenceDir(dir), 0777);
  }
  // A repeated Init is harmless here, as a sweeper that is already running is not started twice.
  sessions_.StartSweeper();
  return base::Ok();
}

// Every outcome is plain text for the calling assistant, refusals and errors included. The checks
// run in a fixed order: arguments, open project, known operation, then dispatch.
std::string GeneBuilder::Answer(const base::Json& args, const base::ContextPtr& ctx) {
  try {
    const std::string key = SessionKey(ctx);
    auto normalised = NormaliseArgs(args);
    // The variant holds either usable arguments or the refusal text. The reference taken below
    // points into it, so it has to live to the end of the call.
    if (auto* refusal = std::get_if<std::string>(&normalised)) return *refusal;
    const CallArgs& a = std::get<CallArgs>(normalised);
    // Fetched before the operation is looked at, so even "help" counts as use and resets the idle
    // time. The shared pointer keeps the project alive through the call if the session is closed
    // meanwhile.
    const std::shared_ptr<GeneProject> project = sessions_.Get(key);
    const OperationInfo* op = FindOperation(a.operation);
    const bool free = op != nullptr && !op->needs_project;
    // An unknown operation counts as needing a project. With none open it gets this answer, and
    // only with one open the message about the wrong format.
    if (!project && !free) return kNoProject;
    if (op == nullptr) return "Nothing is done, please use the correct format to call this tool.";
    const OpEnv env{BuilderDir(), key, sessions_, ctx};
    const std::string_view name = a.operation;
    if (name == "help") return HelpGene(a.parameter);
    if (name == "new") return ProjectNew(env, a.parameter, a.data);
    if (name == "open") return ProjectOpen(env, a.parameter);
    if (name == "claim_session") return ClaimSession(env, a.parameter);
    // Passed as a pointer because it can be null; the branches that dereference the project rely
    // on the table's flag having been checked above.
    if (name == "list") return ListAnswer(env, project.get(), a.parameter);
    if (name == "read") return FileRead(env, *project, a.parameter, a.data);
    if (name == "readast") return ReadAST(env, *project, a.parameter, a.data);
    if (name == "ast") return ASTTool(*project, a.parameter, a.data_text);
    if (name == "write") return FileWrite(*project, a.parameter, a.data);
    if (name == "delete") return FileDelete(*project, a.parameter);
    if (name == "rename") return FileRename(*project, a.parameter, a.data);
    if (name == "build") return ProjectBuild(env, *project);
    if (name == "typecheck") return ProjectTypeCheck(env, *project);
    if (name == "make") return ProjectMake(*project);
    if (name == "deploy") {
      // The hook is looked up when the lambda is called, so a deploy uses whichever hook is set at
      // that moment.
      return ProjectDeploy(*project,
                           [this](const std::string& file) { return RunDeployReloadHook(file); });
    }
    if (name == "test") return TestGene(env, *project, a.parameter, a.data);
    if (name == "npminstall") return PackageInstall(env, *project, a.parameter);
    if (name == "npminstall-dev") return PackageInstallDev(env, *project, a.parameter);
    if (name == "npminstall-global") return PackageInstallGlobal(env, a.parameter);
    if (name == "npmuninstall") return PackageUninstall(env, *project, a.parameter);
    if (name == "wasminfo") return WasmInfo(*project);
    if (name == "sdk") return SdkGene(*project, a.parameter);
    if (name == "env") return EnvGene(*project);
    if (name == "grep") return Grep(*project, a.parameter, a.data);
    if (name == "awk") return Awk(*project, a.parameter, a.data);
    if (name == "wc") return Wc(*project, a.parameter, a.data);
    if (name == "diff") return DiffCmd(*project, a.parameter, a.data);
    if (name == "validate") return ValidateGene(*project, a.parameter);
    if (name == "clean") return CleanGene(*project, a.parameter);
    // Reached only by names that are in the table but have no branch above, since unknown names
    // have already been answered.
    return "Operation '" + a.operation +
           "' is not available yet in this version of Orlune.\nAssistant: tell the user that "
           "this operation can't be used yet and continue with the available ones.";
  } catch (const std::exception& e) {
    // Catches what any operation throws as a std::exception, so one failed call becomes an answer
    // instead of leaving through Call.
    return std::string("Internal error: ") + e.what() +
           "\nAssistant: an unexpected error occurred. Please retry the operation.";
  }
}

base::Result<schemas::MCPToolResult> GeneBuilder::Call(const base::Json& args,
                                                       const base::ContextPtr& ctx) {
  // The result is a success even when the operation failed; the failure is described in the text.
  return schemas::MCPToolResult{schemas::MCPToolResultType::Text, Answer(args, ctx), "", ""};
}

void GeneBuilder::SetDeployReloadHook(DeployReloadHook hook) {
  // Replaces the earlier hook; an empty one turns reloading off.
  std::unique_lock lock(hook_mu_);
  hook_ = std::move(hook);
}

base::Status GeneBuilder::RunDeployReloadHook(const std::string& gene_file) const {
  DeployReloadHook hook;
  {
    std::shared_lock lock(hook_mu_);
    // Copied so that the hook runs without the lock. A slow reload then does not block
    // SetDeployReloadHook, and a hook that calls it does not deadlock.
    hook = hook_;
  }
  // Having no hook counts as success, as there is nothing to reload.
  return hook ? hook(gene_file) : base::Ok();
}

// Builds the record under which the tool is offered. Its callbacks keep a reference to the
// builder, which therefore has to outlive the record and all copies of it.
schemas::MCPTool GeneBuilderToolRecord(GeneBuilder& builder) {
  schemas::MCPTool tool;
  tool.name = "gene_builder_tool";
  tool.title = "Gene Builder Tool";
  tool.description = ToolDescription();
  tool.destructive = true;
  tool.open_world = true;
  tool.task_support = "optional";
  auto operation = schemas::StringParam(
      "operation",
      "The operation to perform. Use operation=\"help\" with parameter=\"<operation_name>\" to "
      "get full usage documentation for any operation.\n\n- " +
          OperatingSystemName() +
          " is the current operating system, make sure to account for any OS-specific file "
          "paths or commands. All paths are relative to a root, so no UNC, mounts or drive "
          "letters.",
      true);
  // Taken from the same table that FindOperation searches, so the offered values and the accepted
  // names cannot drift apart.
  for (const OperationInfo& op : kOperations)
    operation.string_enum.emplace_back(op.name);
  tool.params = {
      operation,
      schemas::StringParam("parameter",
                           "The second parameter is the parameter to use for the operation. "
                           "\n\tIt is the \"parameter\" in the JSON\n\t",
                           false),
      schemas::StringParam(
          "data",
          "The third parameter is the data to use for the operation. \n\tIt is the \"data\" in "
          "the JSON. It *MUST* be provided as marshalled JSON (i.e. string representation of the "
          "JSON) surrounded by \" (the string should be properly escaped) with empty fields "
          "omitted.\n\t",
          false),
  };
  // Runs Init through the record, so folders are made and the sweep starts when the tool is
  // initialised, not when the record is built.
  tool.init_tool = [&builder] { return builder.Init(); };
  tool.tool = [&builder](const base::Json& args, const base::ContextPtr& ctx,
                         const std::shared_ptr<schemas::MCPServerHandle>&,
                         const base::Json&) { return builder.Call(args, ctx); };
  return tool;
}

// The static local is set up once, even when several threads make the first call together.
GeneBuilder& DefaultGeneBuilder() {
  // Never destroyed: its sweep runs on the process's timer thread to the end.
  static auto* builder =
      new GeneBuilder(base::SystemTimers());  // NOLINT(cppcoreguidelines-owning-memory)
  return *builder;
}

// Registers the process-wide builder, whose unlimited lifetime meets the record's need for a
// builder that outlives it.
void RegisterGeneBuilderTool() {
  (void)Topics();  // split the help text before the tool is offered
  (void)registrymanager::RegisterTool(GeneBuilderToolRecord(DefaultGeneBuilder()));
}

}  // namespace genebuilder
