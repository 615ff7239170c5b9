/*
 * Connects the resource operations to the MCP server as one tool. A call goes from the record's
 * function through ToolResourcesFunc to Dispatch, which reads the arguments and picks the
 * operation; exceptions on the way end as failure results. The record's init step takes the data
 * folder from the configuration and sets the reference folder, so it has to run before reference
 * files can be served.
 */
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "base/path.h"
#include "base/text.h"
#include "coreTools/resources/resources.h"
#include "registrymanager/config.h"

namespace resources {
namespace {

const char* const kToolDescription =
    "Resources \u2014 list and read resources from genes and the shared Data/Reference folder.\n"
    "\n"
    "A resource is any data source that can be fetched and sent to an LLM or used by a flow. "
    "There are two kinds: gene resources, exposed by installed genes through the MCP resource "
    "protocol, and reference files, stored in the shared Data/Reference folder on disk.\n"
    "\n"
    "Every resource is identified by a URI with the \"resource://\" scheme:\n"
    "  resource://gene/<resource-name>\n"
    "  resource://reference/<relative-path>\n"
    "\n"
    "IMPORTANT: before using any operation for the first time, call the help operation with "
    "that operation's name as parameter to get its full usage documentation, required "
    "parameters, data format and task list.\n"
    "\n"
    "Available operations:\n"
    "  help - show detailed usage for any operation (use this first)\n"
    "  list - list all available resources from genes and the reference folder\n"
    "  read - fetch the content of a single resource by its URI";

// Data is checked before the operation is chosen, so malformed data fails a help or list call too.
// When it is left out or empty, the map stays empty and read falls back to its defaults.
schemas::MCPToolResult Dispatch(const base::Json& args, registrymanager::Registries& registries) {
  const std::string operation = base::TextOf(base::FindKey(args, "operation"));
  const std::string parameter = base::TextOf(base::FindKey(args, "parameter"));
  std::map<std::string, std::string> data;
  if (const std::string text = base::TextOf(base::FindKey(args, "data")); !text.empty()) {
    // The text comes from the caller: the parser that refuses deep nesting reads it.
    auto parsed = base::ParseJson(text);
    if (!parsed.ok())
      return Failure("data parameter must be valid JSON: " + parsed.error().message());
    try {
      // The conversion throws unless the data is an object whose values are all strings:
      // {"chunk_offset": 4} is refused, {"chunk_offset": "4"} is accepted.
      data = parsed->get<std::map<std::string, std::string>>();
    } catch (const std::exception& e) {
      return Failure(std::string("data parameter must be valid JSON: ") + e.what());
    }
  }
  // Names must match exactly; a new operation also belongs in string_enum of the record, in
  // kOperations and in the help text.
  if (operation == "help") return HelpResources(parameter);
  if (operation == "list") return ListResources(registries);
  if (operation == "read") return ReadResource(registries, parameter, data);
  return Failure("Unknown operation " + base::Quote(operation) + ". Supported: help, list, read.");
}

}  // namespace

schemas::MCPToolResult Plain(std::string text) {
  return {schemas::MCPToolResultType::Text, std::move(text), "", ""};
}

schemas::MCPToolResult Failure(std::string text) {
  return {schemas::MCPToolResultType::Failure, std::move(text), "", ""};
}

// The outer boundary of the tool: no exception from an operation or a gene's handler passes it.
// The second handler catches what is not derived from std::exception.
schemas::MCPToolResult ToolResourcesFunc(const base::Json& args,
                                         registrymanager::Registries& registries) {
  try {
    return Dispatch(args, registries);
  } catch (const std::exception& e) {
    // A fault is reported as a failure, never as a successful answer.
    return Failure(std::string("Internal error: ") + e.what() +
                   "\nAssistant: an unexpected error occurred. Please retry.");
  } catch (...) {
    return Failure(
        "Internal error: unknown fault\nAssistant: an unexpected error occurred. Please retry.");
  }
}

schemas::MCPTool ResourcesToolRecord() {
  schemas::MCPTool tool;
  tool.name = "resources_tool";
  tool.title = "Resources Tool";
  tool.description = kToolDescription;
  tool.read_only = true;
  tool.idempotent = true;
  tool.task_support = "forbidden";
  auto operation = schemas::StringParam(
      "operation",
      "The operation to perform. Use \"help\" first to learn about each operation before "
      "calling it.",
      true);
  // Tells clients which values are allowed; Dispatch still answers for others, with a failure.
  operation.string_enum = {"help", "list", "read"};
  tool.params = {
      operation,
      schemas::StringParam(
          "parameter",
          "The resource URI for read, or the operation name for help. Leave empty for "
          "list.",
          false),
      schemas::StringParam(
          "data",
          "Optional JSON string with additional parameters. For read: "
          "{\"chunk_offset\":\"0\",\"chunk_size\":\"0\"}. Must be a valid JSON string.",
          false),
  };
  // Failing to create the folder does not fail the init step: the error code is ignored and Ok is
  // returned, and a listing then finds no files there.
  tool.init_tool = [] {
    std::string data_dir;
    {
      // The shared lock is held only while the path is copied, not during the file system work
      // below.
      std::shared_lock lock(registrymanager::ConfigLock());
      data_dir = registrymanager::CurrentConfig().data_dir;
    }
    // Without a data folder the reference folder keeps its earlier value, which is empty at first.
    if (!data_dir.empty()) {
      const std::string folder = base::JoinPath({data_dir, "Reference", "Resources"});
      SetReferenceFolder(folder);
      std::error_code ec;
      // Permissions of new folders depend on the umask, so the mode of the last one is set
      // explicitly afterwards, also when it already existed.
      std::filesystem::create_directories(folder, ec);
      (void)chmod(folder.c_str(), 0750);
    }
    return base::Ok();
  };
  // Only the arguments are used; the registries are looked up on each call. Failures of the tool
  // travel inside the result, not as an error of the outer Result.
  tool.tool = [](const base::Json& args, const base::ContextPtr&,
                 const std::shared_ptr<schemas::MCPServerHandle>&,
                 const base::Json&) -> base::Result<schemas::MCPToolResult> {
    return ToolResourcesFunc(args, registrymanager::DefaultRegistries());
  };
  return tool;
}

void RegisterResourcesTool() {
  (void)registrymanager::RegisterTool(ResourcesToolRecord());
}

}  // namespace resources
