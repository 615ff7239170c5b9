/*
 * Turns one call with an operation, a parameter and a data text into a call of the function for
 * that operation. ToolDataspaceFunc is the entry and keeps exceptions in; Dispatch reads the
 * arguments, checks the data text and picks the operation. One table of operation names feeds the
 * parameter schema, the error text and the help index. Help texts are parsed once and kept, and
 * Init does that parsing ahead of registering the tool.
 */
#include <array>
#include <exception>
#include <string_view>

#include "base/text.h"
#include "coreTools/dataspace/args.h"
#include "coreTools/dataspace/dataspace.h"
#include "coreTools/dataspace/help_text.h"
#include "coreTools/dataspace/operations.h"
#include "registrymanager/registries.h"

namespace dataspace {
namespace {

// The order here is the order clients see in the schema, the error text and the help index. A new
// operation needs its name here, the count raised, a branch in Dispatch and a help topic, as the
// help index leaves out operations without one.
constexpr std::array<std::string_view, 18> kOperations{
    "help",         "list_spaces",  "list_files", "list",    "list_trash", "disk_usage",
    "copy",         "move",         "rename",     "mkdir",   "stat",       "find",
    "delete_files", "delete_paths", "backup",     "archive", "restore",    "restore_trash"};

const std::map<std::string, std::string>& HelpTopics() {
  // Parsed on the first call and kept until the program ends, so references into the map stay
  // valid.
  static const std::map<std::string, std::string> topics = ParseHelpTopics(kHelpText);
  return topics;
}

std::string JoinedOperations() {
  std::string out;
  for (std::string_view op : kOperations) {
    if (!out.empty()) out += ", ";
    out += op;
  }
  return out;
}

bool IsOperation(std::string_view name) {
  for (std::string_view op : kOperations) {
    if (op == name) return true;
  }
  return false;
}

// The data text is checked before the operation is looked at, so broken JSON fails even for help
// or an unknown operation. Operation names must match exactly, in case and blanks.
schemas::MCPToolResult Dispatch(const base::Json& args) {
  const std::string operation = base::TextOf(base::FindKey(args, "operation"));
  const std::string parameter = base::TextOf(base::FindKey(args, "parameter"));
  auto data = NormalizeDataParam(base::FindKey(args, "data"));
  if (!data.ok()) return Failure("data parameter must be valid JSON: " + data.error().message());
  // An empty text means no data and passes. Three blanks are not empty, so they reach the parser
  // and fail.
  if (!data->empty()) {
    // The parsed value is dropped: this is only a check, and the operations receive the text and
    // read it themselves.
    if (auto parsed = base::ParseJson(*data); !parsed.ok()) {
      return Failure("data parameter must be valid JSON: " + parsed.error().message());
    }
  }
  if (operation == "help") return HelpDataspace(parameter);
  if (operation == "list_spaces") return ListSpaces();
  if (operation == "list_files") return ListFiles(parameter, *data);
  if (operation == "list") return ListEntries(parameter, *data);
  if (operation == "disk_usage") return DiskUsage(parameter);
  if (operation == "find") return FindEntries(parameter, *data);
  if (operation == "list_trash") return ListTrash(parameter, *data);
  // Copy and move share one function; the last argument says whether the source is given up.
  if (operation == "copy") return TransferFiles(parameter, *data, false);
  if (operation == "move") return TransferFiles(parameter, *data, true);
  if (operation == "rename") return RenamePath(parameter, *data);
  if (operation == "mkdir") return MakeDirs(parameter, *data);
  if (operation == "stat") return StatPath(parameter, *data);
  if (operation == "delete_files") return DeleteFiles(parameter, *data);
  if (operation == "delete_paths") return DeletePaths(parameter, *data);
  if (operation == "restore_trash") return RestoreTrash(parameter, *data);
  if (operation == "backup") return BackupDataspace(parameter);
  if (operation == "archive") return ArchiveDataspace(parameter);
  if (operation == "restore") return RestoreDataspace(parameter, *data);
  return Failure("Unknown operation " + base::Quote(operation) +
                 ". Supported: " + JoinedOperations() + ".");
}

base::Result<schemas::MCPToolResult> ToolDataspaceFunc(
    const base::Json& args, const base::ContextPtr&,
    const std::shared_ptr<schemas::MCPServerHandle>&, const base::Json&) {
  // An exception becomes an ordinary failure answer, so the caller gets an ok result holding the
  // error text. The second handler takes whatever does not derive from std::exception.
  try {
    return Dispatch(args);
  } catch (const std::exception& e) {
    return Failure("Internal error: " + std::string(e.what()));
  } catch (...) {
    return Failure("Internal error: unknown exception");
  }
}

}  // namespace

schemas::MCPToolResult HelpDataspace(const std::string& topic) {
  const auto& topics = HelpTopics();
  if (!topic.empty()) {
    if (auto it = topics.find(topic); it != topics.end()) return TextResult(it->second);
    // An unknown topic is answered as normal text and not as a failure, so the client is simply
    // pointed to the index.
    return TextResult("No help available for " + base::Quote(topic) +
                      ". Use help with no parameter to see all topics.");
  }
  std::string out = "Available help topics (use help <topic> for details):\n\nOperations:\n";
  for (std::string_view op : kOperations) {
    // Operations follow the table's order, and one without a topic is left out.
    if (topics.contains(std::string(op))) out += "  " + std::string(op) + "\n";
  }
  out += "\nMeta topics:\n";
  for (const auto& [name, body] : topics) {
    // A meta topic is simply one whose name is no operation, listed in the map's alphabetical
    // order. A misspelt operation heading would therefore show up here.
    if (!IsOperation(name)) out += "  " + name + "\n";
  }
  return TextResult(out);
}

// Builds a new record on each call, which lets tests run the tool without the registry.
schemas::MCPTool ToolRecord() {
  schemas::MCPTool t;
  t.name = "dataspace_tool";
  t.title = "Dataspace Tool";
  t.description = std::string(kToolDescription);
  // One record covers reading and deleting operations alike, so the hint has to fit the deleting
  // ones.
  t.destructive = true;
  t.task_support = "forbidden";
  schemas::MCPToolParam op = schemas::StringParam(
      "operation",
      R"(The operation to perform. Use "help" first to learn about each operation before calling it.)",
      true);
  // Filled from the same table that the help index uses, so the offered values cannot drift from
  // it.
  for (std::string_view name : kOperations)
    op.string_enum.emplace_back(name);
  t.params = {
      std::move(op),
      schemas::StringParam(
          "parameter", "The dataspace name for most operations, or the operation name for help.",
          false),
      schemas::StringParam(
          "data", "Optional JSON string with additional parameters. Must be a valid JSON string.",
          false)};
  t.init_tool = [] { return base::Ok(); };
  t.tool = ToolDataspaceFunc;
  return t;
}

// The topics are fetched only to have them parsed now and not during the first help call.
void Init() {
  (void)HelpTopics();
  (void)registrymanager::RegisterTool(ToolRecord());
}

}  // namespace dataspace
