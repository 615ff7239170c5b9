// The test operation: the project's packed gene registered into a catalogue of its own,
// one item run with the project's trace attached, and the trace's texts.
#include <sys/stat.h>

#include <mutex>

#include "auditmanager/auditmanager.h"
#include "base/json.h"
#include "base/path.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/trace_text.h"
#include "genemanager/call_link.h"
#include "genemanager/container/gene_container.h"
#include "genemanager/register_gene.h"
#include "schemas/items.h"

namespace genebuilder {

// The items of one registration of the project's gene. The gene's runtime goes with the
// last holder: a newer registration or the closed project.
struct TestCatalogue {
  // Set by Register only after registration succeeds. The maps below are keyed by item name and
  // filled by the callbacks during registration.
  schemas::WASMGenePtr gene;
  std::map<std::string, schemas::MCPTool> tools;
  std::map<std::string, schemas::MCPTask> tasks;
  std::map<std::string, schemas::MCPPrompt> prompts;
  std::map<std::string, schemas::MCPResource> resources;
  std::map<std::string, schemas::MCPFlow> flows;

  TestCatalogue() = default;
  // Not copyable, because each copy's destructor would close the same gene again.
  TestCatalogue(const TestCatalogue&) = delete;
  TestCatalogue& operator=(const TestCatalogue&) = delete;
  ~TestCatalogue() {
    // The gene is null when registration failed and the half-filled catalogue is thrown away.
    if (gene) gene->Close(base::Background());
  }
};

namespace {

// Describe puts the indented JSON of the catalogue straight after this text, so it has to end with
// the "---" line that the first sentence refers to.
constexpr std::string_view kGuide =
    "This gene has the properties as shown after the ---\n"
    "\tWhen running the 'test' operation with parameter 'tool:<tool_name>', "
    "'task:<task_name>', 'prompt:<prompt_name>' or 'resource:<resource_name>', use the "
    "structure from 'params' and read the type and information as well.\n"
    "\tThis means the following:\n"
    "\t- operation test, parameter 'tool:<tool_name>, data: <the JSON for the params of "
    "<tool_name>\n"
    "\t- operation test, parameter 'task:<task_name>, data: <the JSON for the params of "
    "<task_name>\n"
    "\t- operation test, parameter 'prompt:<prompt_name>', data: <the JSON for the params of "
    "<prompt_name>\n"
    "\t- operation test, parameter 'resource:<resource_name>', data: <the JSON for the params "
    "of <resource_name>\n"
    "\t- operation test, parameter 'flow:<flow_name>', data: (no data needed, just returns "
    "flow info)\n"
    "\t---\n\t";

// A test runs under an identity of its own, so a project named like an installed gene never
// reads that gene's secrets, settings or files. Data-space names are single folder names.
std::string FolderName(const GeneProject& p) {
  // For "/w/p" this gives "p". Without any slash rfind returns npos, and npos + 1 wraps to 0, so
  // the whole string is kept.
  const std::string dir = base::CleanPath(p.dir());
  return dir.substr(dir.rfind('/') + 1);
}
// A project in "/w/p" is registered as "genebuilder-test:p" and keeps its data in
// "genebuilder-test-p".
std::string TestGeneName(const GeneProject& p) {
  return "genebuilder-test:" + FolderName(p);
}
std::string TestDataSpace(const GeneProject& p) {
  return "genebuilder-test-" + FolderName(p);
}

// Creates the trace on first use and then hands out the same object for the project's life. A
// cached catalogue was registered with that object, so a fresh one per test would not be the one
// its gene was given.
std::shared_ptr<genemanager::DebugObject> Debugger(GeneProject& p) {
  std::unique_lock lock(p.mu);
  if (!p.debugger) p.debugger = std::make_shared<genemanager::DebugObject>();
  return p.debugger;
}

// Unpacks the gene file and registers it with callbacks that fill a private catalogue. Returns the
// catalogue, or the text to show the user when unpacking or registering fails.
std::variant<std::shared_ptr<const TestCatalogue>, std::string> Register(
    GeneProject& p, const std::string& path, const std::shared_ptr<genemanager::DebugObject>& trace,
    const base::ContextPtr& ctx) {
  auto unpacked = genemanager::UnpackGene(path);
  if (!unpacked.ok()) return "Error unpacking gene file: " + unpacked.error().message();
  genemanager::GeneData data;
  data.WASMGene = std::make_shared<schemas::WASMGene>();
  data.WASMGene->file_name = path;
  // Name and data space are the test's own; version, author and expiry come from the packed
  // manifest.
  data.WASMGene->name = TestGeneName(p);
  data.WASMGene->version = unpacked->Manifest.Version;
  data.WASMGene->author = unpacked->Manifest.User;
  data.WASMGene->data_space = TestDataSpace(p);
  data.WasmData = std::move(unpacked->WasmData);
  data.Expires = unpacked->Manifest.Expires;
  auto catalogue = std::make_shared<TestCatalogue>();
  TestCatalogue& c = *catalogue;
  auto registered = genemanager::RegisterGene(
      std::move(data),
      [&](schemas::MCPTool t) { return c.tools.insert_or_assign(t.name, t), true; },
      [&](schemas::MCPPrompt t) { return c.prompts.insert_or_assign(t.name, t), true; },
      [&](schemas::MCPResource t) { return c.resources.insert_or_assign(t.name, t), true; },
      [&](schemas::MCPFlow t) { return c.flows.insert_or_assign(t.name, t), true; },
      [&](schemas::MCPTask t) { return c.tasks.insert_or_assign(t.name, t), true; }, trace, {},
      ctx);
  if (!registered.ok()) return "Error registering gene: " + registered.error().message();
  c.gene = registered->WASMGene;
  return catalogue;
}

// The cached catalogue while the gene file is unchanged, else a new registration.
std::variant<std::shared_ptr<const TestCatalogue>, std::string> Catalogue(
    GeneProject& p, const std::shared_ptr<genemanager::DebugObject>& trace,
    const base::ContextPtr& ctx) {
  // Without a readable file time the cache is neither consulted nor filled; registration is still
  // tried, so its error text explains what is wrong with the file.
  const std::string path = base::JoinPath({p.dir(), kGeneRel});
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0;
  // Seconds and nanoseconds in one number: 1 s and 500,000,000 ns give 1,500,000,000. Two builds
  // within one second can thus still be told apart.
  const std::int64_t mtime =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (known) {
    std::shared_lock lock(p.mu);
    if (p.cached_test_object && p.cached_gene_mtime_ns == mtime) return p.cached_test_object;
  }
  // Runs without p.mu, so other users of that lock are not held up by a registration; test_mu in
  // TestGene keeps two tests from registering at once.
  auto made = Register(p, path, trace, ctx);
  if (known && std::holds_alternative<std::shared_ptr<const TestCatalogue>>(made)) {
    std::unique_lock lock(p.mu);
    p.cached_test_object = std::get<std::shared_ptr<const TestCatalogue>>(made);
    // This is the time read before registration. If the file was replaced meanwhile, the next test
    // sees a different time and registers again instead of reusing an outdated catalogue.
    p.cached_gene_mtime_ns = mtime;
  }
  return made;
}

template <typename Map>
void PutKind(base::OrderedJson& out, const char* key, const Map& items) {
  // A kind without items is left out of the answer rather than shown as an empty object.
  if (items.empty()) return;
  base::OrderedJson kind = base::OrderedJson::object();
  for (const auto& [name, item] : items) {
    base::OrderedJson j;
    to_json(j, item);
    kind[name] = std::move(j);
  }
  out[key] = std::move(kind);
}

// Serialising can throw, for instance on text that JSON cannot carry; the exception becomes the
// answer here.
std::string Describe(const TestCatalogue& c) {
  try {
    base::OrderedJson out = base::OrderedJson::object();
    PutKind(out, "tools", c.tools);
    PutKind(out, "tasks", c.tasks);
    PutKind(out, "prompts", c.prompts);
    PutKind(out, "resources", c.resources);
    PutKind(out, "flows", c.flows);
    return std::string(kGuide) + base::ToJsonTextIndented(out);
  } catch (const std::exception& e) {
    return std::string("Error marshalling debug info: ") + e.what();
  }
}

// Flows are only looked up and described; no flow code runs in a test.
std::string FlowInfo(const TestCatalogue& c, const std::string& name) {
  const auto it = c.flows.find(name);
  if (it == c.flows.end()) return "Flow not found: " + name;
  return "Flow found: " + name + "\nDescription: " + it->second.description +
         "\nVersion: " + it->second.version;
}

// What differs between the four kinds that run.
struct KindText {
  // The item name follows not_found and not_initialized, and the error message follows failed. The
  // event and reason texts go to the audit log, not into the answer.
  const char* not_found;
  const char* event;
  const char* reason;
  const char* not_initialized;
  const char* failed;
};
constexpr KindText kToolText{"Tool not found: ", "[Genebuilder] Tool not initialized",
                             "WASM executor/runtime/context not set",
                             "Tool not initialized: ", "Tool execution failed: "};
constexpr KindText kTaskText{"Task not found: ", "Task not initialized",
                             "WASM executor/runtime/context not set",
                             "Task not initialized: ", "Task execution failed: "};
constexpr KindText kPromptText{"Prompt not found: ", "Prompt not initialized",
                               "WASM module or context not set",
                               "Prompt not initialized: ", "Prompt execution failed: "};
constexpr KindText kResourceText{"Resource not found: ", "Resource not initialized",
                                 "WASM module or context not set",
                                 "Resource not initialized: ", "Resource execution failed: "};

// Tasks keep their index in a field of their own. For an MCPTask this plain overload wins over the
// equally good template below, which serves tools, prompts and resources.
std::uint32_t ItemIndex(const schemas::MCPTask& t) {
  return t.wasm_task_idx;
}
template <typename Item>
std::uint32_t ItemIndex(const Item& i) {
  return i.wasm_tool_idx;
}

// Looks the item up, runs it with the project's trace recording, stores the full log for a later
// "debuglog" request and returns the item's output followed by a short summary. The caller holds
// test_mu, since the trace is shared by all tests of the project.
template <typename Map>
std::string RunItem(GeneProject& p, genemanager::DebugObject& trace, const Map& items,
                    const std::string& name, const DataMap& data, const KindText& text,
                    const base::ContextPtr& call) {
  const auto it = items.find(name);
  if (it == items.end()) return text.not_found + name;
  const auto& item = it->second;
  if (!item.wasm_execute_func || !item.wasm_context || !item.wasm_runtime) {
    (void)auditmanager::LogEvent("main", "error", text.event,
                                 {"kind", item.name, "error", text.reason});
    return text.not_initialized + item.name;
  }
  const schemas::CallParams params(data.begin(), data.end());
  // The trace object outlives single tests, so without clearing it this run's log would still hold
  // the entries of the one before.
  trace.ClearLog();
  trace.Start();
  const base::TimePoint start = base::SteadyClock::now();
  // An agent that cancels a test stops the instance, and the project's next test need not
  // wait for it to reach its deadline.
  const genemanager::CallLink run(item.wasm_context, call);
  // The link declared above has to stay in scope until this call returns, because the function
  // runs on the link's context.
  auto response = item.wasm_execute_func(run.context(), ItemIndex(item), params);
  const base::Nanos elapsed = base::SteadyClock::now() - start;
  {
    // The text is built before the lock is taken, so p.mu is held only for the move.
    std::string full = FullDebugLog(trace, elapsed);
    std::unique_lock lock(p.mu);
    // Stored before the result is checked, so "debuglog" also shows runs that failed.
    p.last_full_debug_log = std::move(full);
  }
  const std::string summary = ExecutionSummary(trace, elapsed);
  // Failures carry the summary too, so the caller sees what the trace recorded up to the error.
  if (!response.ok()) return text.failed + response.error().message() + summary;
  return response->data + summary;
}

}  // namespace

// Answers "debuglog" from the stored text. Anything else first gets a catalogue, then runs one
// item, describes one flow or lists all items.
std::string TestGene(const OpEnv& env, GeneProject& p, const std::string& parameter,
                     const DataMap& data) {
  // Handled before test_mu is taken, so the last finished run's log can be read while another test
  // is still running.
  if (parameter == "debuglog") {
    std::string log;
    {
      std::shared_lock lock(p.mu);
      // Copied so that paging works on a stable text after the lock is released.
      log = p.last_full_debug_log;
    }
    if (log.empty()) return "No test has been run yet. Run a tool/prompt/resource test first.";
    return DebugLogPage(log, data);
  }
  // Held to the end of the function: it covers the shared trace, the catalogue lookup and the run
  // itself.
  std::lock_guard one_at_a_time(p.test_mu);
  const std::shared_ptr<genemanager::DebugObject> trace = Debugger(p);
  auto made = Catalogue(p, trace, env.ctx);
  if (auto* failure = std::get_if<std::string>(&made)) return *failure;
  // The shared pointer in made keeps this catalogue alive through the run, even if the project's
  // cached one is replaced.
  const TestCatalogue& c = *std::get<std::shared_ptr<const TestCatalogue>>(made);

  std::string kind = parameter, name;
  // Splits only on a single colon: "tool:add" gives kind "tool" and name "add". With "tool:a:b"
  // the kind stays the whole text, matches nothing below and ends in the full listing. A bare
  // "tool" has an empty name and is answered as not found.
  if (const std::size_t colon = parameter.find(':');
      colon != std::string::npos && parameter.find(':', colon + 1) == std::string::npos) {
    kind = parameter.substr(0, colon);
    name = parameter.substr(colon + 1);
  }
  if (kind == "flow") return FlowInfo(c, name);
  if (kind == "tool") return RunItem(p, *trace, c.tools, name, data, kToolText, env.ctx);
  if (kind == "task") return RunItem(p, *trace, c.tasks, name, data, kTaskText, env.ctx);
  if (kind == "prompt") return RunItem(p, *trace, c.prompts, name, data, kPromptText, env.ctx);
  if (kind == "resource")
    return RunItem(p, *trace, c.resources, name, data, kResourceText, env.ctx);
  // An empty or unknown parameter is no error; it shows what can be tested and with which
  // parameters.
  return Describe(c);
}

}  // namespace genebuilder
