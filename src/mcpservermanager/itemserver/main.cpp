// mcp_items_test_server: registers the items of a stand-in gene (tools, a task, a prompt,
// resources) and a built-in tool in the registries, fills a streamable-HTTP server from
// them and serves it under "/mcp".
//
//   mcp_items_test_server [--address HOST:PORT|URL] [--tools a,b] [--prompts a,b]
//                         [--resources a,b] [--gene NAME=MODULE.wasm]
//
// --gene also registers a real gene: the module is packed into a gene file in the work
// folder (under $HOME) and registered as the gene loader does.
//
// Prints "listening on HOST:PORT" once it accepts connections.
#include <cstdio>
#include <sstream>
#include <string>

#include "base/path.h"
#include "genemanager/call_context.h"
#include "genemanager/container/gene_container.h"
#include "genemanager/register_gene.h"
#include "mcpservermanager/fill_server.h"
#include "mcpservermanager/mcp_server.h"
#include "mcpservermanager/mount_router.h"
#include "mcpservermanager/session_ids.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"
#include "registrymanager/registries.h"

namespace {

using base::Json;
using schemas::CallParams;
using schemas::MCPToolParam;
using schemas::MCPToolParamType;
using schemas::OrluneToolResponse;

// Hot reload finds a gene's items by comparing this string with their gene_file; this program does
// not open it as a file.
constexpr const char* kGeneFile = "/genes/standin.orlune.gene";

struct NoRuntime : schemas::WasmRuntime {
  base::Status Close(const base::ContextPtr&) override { return base::Ok(); }
};

// Sets only what each parameter here needs; limits, enums and defaults are left for the caller to
// set on the returned copy.
MCPToolParam Param(MCPToolParamType type, std::string name, std::string description,
                   bool required = false) {
  MCPToolParam p;
  p.type = type;
  p.name = std::move(name);
  p.description = std::move(description);
  p.required = required;
  return p;
}

// The stand-in gene's calls, by item index.
base::Result<OrluneToolResponse> Run(const base::ContextPtr& ctx, std::uint32_t index,
                                     const CallParams& params) {
  // A missing parameter reads as an empty string, so the cases below need no presence checks.
  auto get = [&](const std::string& key) {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };
  switch (index) {
    case 0: {  // echo: the parameters it received
      Json received = Json::object();
      for (const auto& [k, v] : params)
        received[k] = v;
      // For a tool call these are the parameters after the handler's check and prefill, not the
      // client's raw arguments.
      return OrluneToolResponse{true, "echoed", received.dump()};
    }
    case 1: {  // whoami: the tool metadata of the call
      Json metadata = Json::object();
      // GeneCallHandler attaches the metadata to the context before the call; without any, the
      // answer is an empty JSON object.
      if (auto m = genemanager::ToolMetadataFromContext(ctx)) {
        for (const auto& [k, v] : *m)
          metadata[k] = v;
      }
      return OrluneToolResponse{true, "metadata", metadata.dump()};
    }
    case 2: {  // fail: the gene reports failure
      // This is a successful call whose answer says failure, so the client still gets "partial" as
      // data, unlike the error in the default case.
      return OrluneToolResponse{false, "cannot do that", "partial"};
    }
    case 3: {  // countdown task: reports progress at every step
      // atoi gives 0 for empty or non-numeric text, and max raises that and negative numbers to 1,
      // so the division below never has a zero divisor: "4" gives four steps, "abc" or "-3" one.
      const int steps = std::max(1, std::atoi(get("steps").c_str()));
      auto progress = genemanager::TaskProgressFromContext(ctx);
      for (int i = 1; i <= steps; ++i) {
        // Progress is a fraction that ends at exactly 1: four steps report 0.25, 0.5, 0.75 and 1.
        // A call without a callback counts silently.
        if (progress) (*progress)(double(i) / steps, "step " + std::to_string(i));
      }
      return OrluneToolResponse{true, "counted down", std::to_string(steps)};
    }
    case 4:  // prompt
      return OrluneToolResponse{true, "",
                                "Summarize " + get("topic") + " in a " + get("style") + " style."};
    case 5:  // resource
      // Both values come from the parameters, and either is an empty string when the caller passed
      // none.
      return OrluneToolResponse{true, "",
                                Json{{"uri", get("__uri")}, {"topic", get("topic")}}.dump()};
    default:
      // For a tool or task, GeneCallHandler turns this error into a failed answer with this text
      // and empty data.
      return base::Error("no such export");
  }
}

// Binds an item to Run through the same fields a gene's item uses. Response differs between tools,
// prompts and resources, so the lambda repacks the three answer fields into the type the item
// expects. The index must be one of the cases in Run.
template <typename Item, typename Response>
void Gene(Item& item, const schemas::WASMGenePtr& gene, std::uint32_t index) {
  item.gene_file = kGeneFile;
  item.org_gene = gene;
  item.wasm_context = base::Background();
  item.wasm_runtime = std::make_shared<NoRuntime>();
  item.wasm_execute_func = [](const base::ContextPtr& ctx, std::uint32_t i,
                              const CallParams& p) -> base::Result<Response> {
    auto r = Run(ctx, i, p);
    if (!r.ok()) return r.error();
    return Response{r->success, r->result, r->data};
  };
  // Tasks keep their index in a field of their own; the other kinds share wasm_tool_idx.
  if constexpr (std::is_same_v<Item, schemas::MCPTask>) {
    item.wasm_task_idx = index;
  } else {
    item.wasm_tool_idx = index;
  }
}

// Puts the items into the default registries, which must happen before the server is filled from
// them. The gene's items share one gene object, so their statistics land in the maps of that
// object. The index given to Gene selects the case in Run.
void RegisterItems() {
  auto gene = std::make_shared<schemas::WASMGene>();
  gene->name = "standin";
  gene->file_name = kGeneFile;

  schemas::MCPTool echo;
  echo.name = "echo";
  echo.title = "Echo";
  echo.description = "Answers the parameters it received";
  echo.read_only = true;
  // The four parameters exercise different checks: a required text of at most 10 characters, an
  // enum with a default, a minimum length with a pattern, and a number range. For code, "ABC"
  // fits, "AB" is too short and "abc" misses the pattern; for count, 0 and 11 lie outside the
  // range.
  MCPToolParam text = Param(MCPToolParamType::MCPString, "text", "what to echo", true);
  text.string_max_length = 10;
  MCPToolParam mode = Param(MCPToolParamType::MCPString, "mode", "how fast");
  mode.string_enum = {"fast", "slow"};
  mode.has_default = true;
  mode.string_default = "fast";
  MCPToolParam code = Param(MCPToolParamType::MCPString, "code", "three capitals");
  code.string_min_length = 3;
  code.string_regex = "^[A-Z]+$";
  MCPToolParam count = Param(MCPToolParamType::MCPNumber, "count", "one to ten");
  count.number_min = 1;
  count.number_max = 10;
  echo.params = {text, mode, code, count};
  Gene<schemas::MCPTool, OrluneToolResponse>(echo, gene, 0);
  registrymanager::RegisterTool(echo);

  schemas::MCPTool whoami;
  whoami.name = "whoami";
  whoami.description = "Answers the tool metadata of the call";
  Gene<schemas::MCPTool, OrluneToolResponse>(whoami, gene, 1);
  registrymanager::RegisterTool(whoami);

  schemas::MCPTool fail;
  fail.name = "fail";
  fail.description = "Always reports failure";
  Gene<schemas::MCPTool, OrluneToolResponse>(fail, gene, 2);
  registrymanager::RegisterTool(fail);

  schemas::MCPTask countdown;
  countdown.name = "countdown";
  countdown.description = "Counts down, reporting progress";
  // The parameter is optional, so Run also has to cope with no steps at all and then counts a
  // single one.
  countdown.params = {Param(MCPToolParamType::MCPNumber, "steps", "how many steps")};
  Gene<schemas::MCPTask, OrluneToolResponse>(countdown, gene, 3);
  registrymanager::RegisterTask(countdown);

  schemas::MCPPrompt summarize;
  summarize.name = "summarize";
  summarize.description = "Asks for a summary";
  summarize.parameters = {Param(MCPToolParamType::MCPString, "topic", "what about", true),
                          Param(MCPToolParamType::MCPString, "style", "how")};
  // The default belongs to "style" by position, so reordering the list above means changing this
  // index. With topic "tea" and style "short" the prompt reads "Summarize tea in a short style."
  summarize.parameters[1].has_default = true;
  summarize.parameters[1].string_default = "short";
  Gene<schemas::MCPPrompt, schemas::OrlunePromptResponse>(summarize, gene, 4);
  registrymanager::RegisterPrompt(summarize);

  schemas::MCPResource notes;
  notes.name = "notes";
  notes.description = "Notes by topic";
  // The entry has both a URI and a template. Hot reload looks at the template first and removes
  // such an entry as a template, not by its URI.
  notes.uri = "orlune-resource:///notes";
  notes.template_uri = "notes://{topic}";
  Gene<schemas::MCPResource, schemas::OrluneResourceResponse>(notes, gene, 5);
  registrymanager::RegisterResource(notes);

  // This tool skips Gene and therefore has no gene: it answers from its own function, and
  // ensureToolStats returns no record for it.
  schemas::MCPTool clock;
  clock.name = "clock";
  clock.description = "A built-in tool";
  clock.tool = [](const Json& args, const base::ContextPtr&,
                  const std::shared_ptr<schemas::MCPServerHandle>&,
                  const Json&) -> base::Result<schemas::MCPToolResult> {
    return schemas::MCPToolResult{schemas::MCPToolResultType::Text, "tick " + args.dump(), "", ""};
  };
  registrymanager::RegisterTool(clock);
}

// Packs `module` into a gene file named after the gene and registers it.
base::Status RegisterRealGene(const std::string& name, const std::string& module) {
  // The order matters: the folders must be set before CurrentFolders is read, and the work folder
  // gets its configuration and becomes the app root before the gene is packed and registered.
  registrymanager::InitFolders(registrymanager::SystemEnv());
  const std::string work = registrymanager::CurrentFolders().documents_dir;
  registrymanager::InstallDefaultConfiguration(work);
  genemanager::SetAppRootDir(work);
  const std::string stem = work + "/" + name;
  const Json manifest = {
      {"name", name}, {"version", "1.0.0"}, {"user", "e2e"}, {"dataspace", name + "-space"}};
  // Each TRY hands the first failure back to main, which then exits with 1. For the name "demo"
  // the manifest is demo.json and the packed gene demo.orlune.gene, side by side in the work
  // folder.
  TRY(base::WriteFile(stem + ".json", manifest.dump(), 0644));
  TRY(genemanager::MakeGene(stem + ".json", module, stem + ".orlune.gene"));
  auto data = TRY(genemanager::ReadGene(stem + ".orlune.gene"));
  auto registered = TRY(
      genemanager::RegisterGene(std::move(data), registrymanager::RegisterTool,
                                registrymanager::RegisterPrompt, registrymanager::RegisterResource,
                                registrymanager::RegisterFlow, registrymanager::RegisterTask));
  registrymanager::UpsertGene(registered.WASMGene);
  return base::Ok();
}

// Empty items are dropped and spaces kept: "a,,b," gives "a" and "b", while "a, b" gives "a" and "
// b".
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Port 0 lets the system pick a free port; the real one is printed once the server listens.
  std::string address = "127.0.0.1:0";
  mcpservermanager::NameFilter tools, prompts, resources;
  std::vector<std::pair<std::string, std::string>> genes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The next argument is taken as the value before the option is recognized, so each option
    // needs one. An option at the very end gets an empty value; a final --gene then has no "=" and
    // ends in the usage text.
    const std::string value = i + 1 < argc ? argv[++i] : "";
    if (arg == "--address") {
      address = mcpservermanager::normalizeHostPort(value);
    } else if (arg == "--tools") {
      tools = SplitList(value);
    } else if (arg == "--prompts") {
      prompts = SplitList(value);
    } else if (arg == "--resources") {
      resources = SplitList(value);
    } else if (arg == "--gene" && value.find('=') != std::string::npos) {
      // The split is at the first "=", so a module path may contain more of them:
      // "demo=/tmp/a=b.wasm" gives "demo" and "/tmp/a=b.wasm".
      genes.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    } else {
      std::fprintf(stderr,
                   "usage: mcp_items_test_server [--address A] [--tools a,b] "
                   "[--prompts a,b] [--resources a,b] [--gene NAME=MODULE.wasm]\n");
      return 2;
    }
  }
  RegisterItems();
  for (const auto& [name, module] : genes) {
    if (auto registered = RegisterRealGene(name, module); !registered.ok()) {
      std::fprintf(stderr, "mcp_items_test_server: gene %s: %s\n", name.c_str(),
                   registered.error().message().c_str());
      return 1;
    }
  }

  mcpservermanager::initHooks();
  // As in the app: an ended session takes its genes' session values and sockets with it.
  mcpservermanager::EvictGeneSessionDataWhenSessionsEnd();
  platform::mcp::ServerOptions options;
  options.hooks = mcpservermanager::ServerHooks();
  options.capabilities.tasks = true;
  options.tasks.poll_interval_ms = 50;
  auto made =
      mcpservermanager::NewServer(mcpservermanager::ServerTypeStreamableHTTP, "OrluneMCPHTTP_Test",
                                  "v1", address, std::nullopt, options);
  if (!made.ok()) {
    std::fprintf(stderr, "mcp_items_test_server: %s\n", made.error().message().c_str());
    return 1;
  }
  auto& server = **made;
  mcpservermanager::initTools(server, tools);
  mcpservermanager::initTasks(server);
  mcpservermanager::initPrompts(server.engine(), prompts);
  mcpservermanager::initResources(server.engine(), resources);
  server.MountPath = "/mcp";
  // The new router wraps the current one, so HTTPBroker is read before it is replaced. NewServer
  // has already set up the HTTP side; without that, HTTPBroker would return null here.
  server.SetHTTPBroker(
      mcpservermanager::httpNewServeMuxWithMount(server.HTTPBroker(), server.MountPath));

  // Listening is a step apart from Start because Start blocks: the port has to be known and
  // printed first.
  if (auto listening = server.Listen(); !listening.ok()) {
    std::fprintf(stderr, "mcp_items_test_server: %s\n", listening.error().message().c_str());
    return 1;
  }
  // Cutting at the last colon keeps a bracketed IPv6 host whole: "[::1]:0" gives "[::1]".
  const std::string host = address.substr(0, address.rfind(':'));
  std::printf("listening on %s:%d\n", host.c_str(), server.ListeningPort());
  // Output to a pipe is buffered in blocks, so without the flush a parent process waiting for this
  // line could wait as long as Start runs.
  std::fflush(stdout);
  (void)server.Start();
  return 0;
}
