/*
 * Puts a handful of host operations behind one tool named "system". SystemToolRecord describes the
 * tool, and its callback passes each call's arguments to ToolSystemFunc. That function picks the
 * handler by the 'subtool' text and hands it 'params', a string the handler parses itself. Bad
 * input comes back as an ordinary result of type Failure, while an exception becomes an error. The
 * same five subtool names stand in the descriptions, the help text, the enum and the dispatch
 * chain, so a change to one has to be made in all of them.
 */
#include <cstdlib>

#include "coreTools/system/system.h"
#include "genemanager/register_gene.h"
#include "registrymanager/registries.h"

namespace systemtool {
namespace {

using schemas::MCPToolResult;
using schemas::MCPToolResultType;

// These texts are plain pointers to literals, so they need no construction at run time and can be
// read at any point of program start.
const char* const kToolDescription =
    "\n\tProvides system-level operations and utilities for interacting with the host "
    "environment.\n"
    "\tChoose the operation with the 'subtool' parameter.\n"
    "\tAvailable subtools:\n"
    "\t- sysinfo: Get system information (OS, architecture, hostname, etc.)\n"
    "\t- time: Get the current system time in various formats\n"
    "\t- env: Get environment variable values (read-only)\n"
    "\t- sleep: Sleep for a specified number of seconds\n"
    "\t- help: List all subtools with their descriptions\n"
    "\tEach subtool may take its own parameters through the 'params' field.";

const char* const kSubtoolDescription =
    "The subtool to execute. Available subtools:\n"
    "\tsysinfo: Returns OS, architecture, hostname, number of CPUs and load average\n"
    "\ttime: Returns the current time. Optional param 'format': 'unix', 'rfc3339', 'human' or "
    "'all' (default 'all')\n"
    "\tenv: Returns the value of an environment variable. Requires param 'name'\n"
    "\tsleep: Sleeps for a duration. Use 'seconds' for a fixed duration or 'until' for a "
    "specific time in RFC3339 (e.g., 2026-02-04T15:30:00Z)\n"
    "\thelp: Returns the list of subtools with their descriptions";

const char* const kParamsDescription =
    "Optional parameters for the subtool as a JSON string.\n"
    "\ttime: {\"format\": \"unix|rfc3339|human|all\"}\n"
    "\tenv: {\"name\": \"VARIABLE_NAME\"}\n"
    "\tsleep: {\"seconds\": 5} or {\"until\": \"2026-02-04T15:30:00Z\"}\n"
    "\tsysinfo and help need no parameters.";

}  // namespace

// The string is built on the first call and lives until the program ends, so the reference stays
// valid for callers; the 'help' branch copies it into its result.
const std::string& HelpText() {
  static const std::string text =
      "Available System Subtools:\n"
      "\n"
      "1. sysinfo\n"
      "   Description: Get system information\n"
      "   Parameters: none\n"
      "   Returns: OS, architecture, hostname, CPU count, free memory, free disk space, load "
      "average\n"
      "\n"
      "2. time\n"
      "   Description: Get the current system time\n"
      "   Parameters: {\"format\": \"unix|rfc3339|human|all\"} (optional, defaults to \"all\")\n"
      "   Returns: The current time in the chosen format or formats\n"
      "\n"
      "3. env\n"
      "   Description: Get an environment variable's value\n"
      "   Parameters: {\"name\": \"VARIABLE_NAME\"} (required)\n"
      "   Returns: The value of that variable\n"
      "\n"
      "4. sleep\n"
      "   Description: Sleep for a duration or until a specific time\n"
      "   Parameters: {\"seconds\": 5} or {\"until\": \"2026-02-04T15:30:00Z\"} or "
      "{\"until\": \"15:30\"}\n"
      "   Returns: A confirmation message after sleeping\n"
      "\n"
      "5. help\n"
      "   Description: List all subtools\n"
      "   Parameters: none\n"
      "   Returns: This help message\n";
  return text;
}

// The argument is unnamed because this subtool takes no parameters, so whatever text the caller
// sent is ignored. Only the root directory is set here; the other sources keep their defaults.
MCPToolResult SubtoolSysInfo(std::string_view) {
  SysInfoSources sources;
  sources.root_dir = genemanager::AppRootDir();
  return {MCPToolResultType::Text, SysInfoText(sources), "", ""};
}

// Turns {"name": "PATH"} into "PATH=" followed by the value. Empty params skip the parsing and end
// in the same Failure as an empty name.
MCPToolResult SubtoolEnv(std::string_view params) {
  const std::string name = params.empty() ? std::string() : ExtractParamValue(params, "name");
  if (name.empty()) {
    return {MCPToolResultType::Failure,
            "Missing 'name' parameter. Provide the environment variable name in params, e.g., "
            "{\"name\": \"PATH\"}",
            "", ""};
  }
  const char* value = std::getenv(name.c_str());
  // An unset variable is a valid answer and so is Text, not Failure. A variable set to nothing is
  // a different case: it passes this test and yields "NAME=" with nothing after it.
  if (value == nullptr) {
    return {MCPToolResultType::Text, "Environment variable '" + name + "' is not set.", "", ""};
  }
  // The pointer from getenv refers to the environment's own storage, which a later change may
  // invalidate, so the value is copied into the result at once.
  return {MCPToolResultType::Text, name + "=" + value, "", ""};
}

// Compares the subtool text exactly, so "Time" is not "time" and ends in the "Unknown subtool"
// Failure, as does an empty text. Only sleep is also given the context. Both arguments are read
// inside the try, so a throw while reading them is turned into the error too.
base::Result<MCPToolResult> ToolSystemFunc(const base::Json& args, const base::ContextPtr& ctx) {
  try {
    const std::string subtool = base::TextOf(base::FindKey(args, "subtool"));
    const std::string params = base::TextOf(base::FindKey(args, "params"));
    if (subtool == "env") return SubtoolEnv(params);
    if (subtool == "help") return MCPToolResult{MCPToolResultType::Text, HelpText(), "", ""};
    if (subtool == "time") return SubtoolTime(params);
    if (subtool == "sleep") return SubtoolSleep(ctx, params);
    if (subtool == "sysinfo") return SubtoolSysInfo(params);
    return MCPToolResult{MCPToolResultType::Failure,
                         "Unknown subtool: " + subtool + ". Use 'help' to list available subtools.",
                         "", ""};
  } catch (...) {
    // A fault inside a subtool answers no result, which the server reports as such.
    return base::Error("tool returned nil result");
  }
}

// Builds a new record on each call; nothing is registered until RegisterSystemTool hands it over.
schemas::MCPTool SystemToolRecord() {
  schemas::MCPTool tool;
  tool.name = "system";
  tool.title = "System Tool";
  tool.description = kToolDescription;
  tool.read_only = true;
  tool.idempotent = true;
  tool.task_support = "forbidden";
  auto subtool = schemas::StringParam("subtool", kSubtoolDescription, true);
  // Must list the names that ToolSystemFunc compares against: one missing here is not offered in
  // the enum, and one missing there is answered as unknown.
  subtool.string_enum = {"sysinfo", "time", "env", "sleep", "help"};
  tool.params = {subtool, schemas::StringParam("params", kParamsDescription, false)};
  // There is nothing to set up before the first call, so this succeeds at once.
  tool.init_tool = [] { return base::Ok(); };
  // Adapts the four-argument callback to ToolSystemFunc; the server handle and the last JSON value
  // are not used. It captures nothing, so the record can be copied or outlive this function
  // freely.
  tool.tool = [](const base::Json& args, const base::ContextPtr& ctx,
                 const std::shared_ptr<schemas::MCPServerHandle>&,
                 const base::Json&) { return ToolSystemFunc(args, ctx); };
  return tool;
}

void RegisterSystemTool() {
  (void)registrymanager::RegisterTool(SystemToolRecord());
}

}  // namespace systemtool
