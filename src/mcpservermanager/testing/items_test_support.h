// Test support: gene item records whose execute function is an in-process stand-in that
// records what each call received, and a protocol engine linked to a client over pipes.
#pragma once

#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "genemanager/call_context.h"
#include "platform/mcp/client.h"
#include "platform/mcp/server.h"
#include "platform/mcp/stream.h"
#include "schemas/items.h"

namespace mcpservermanager::testing {

// A string parameter.
inline schemas::MCPToolParam Str(std::string name, bool required = false) {
  schemas::MCPToolParam p;
  p.type = schemas::MCPToolParamType::MCPString;
  p.name = std::move(name);
  p.required = required;
  return p;
}

// Gives an entry a runtime that is not null, which is what makes it count as initialised.
struct FakeRuntime : schemas::WasmRuntime {
  base::Status Close(const base::ContextPtr&) override { return base::Ok(); }
};

// What one gene call received.
struct SeenCall {
  std::uint32_t index = 0;
  schemas::CallParams params;
  // Empty when the call's context carried no metadata, which differs from metadata without keys.
  std::optional<genemanager::ToolMetadata> metadata;
  // Set only if the call was given a progress callback, so tests can check for its presence.
  std::optional<genemanager::TaskProgressFunc> progress;
};

using Behaviour = std::function<base::Result<schemas::OrluneToolResponse>(
    const base::ContextPtr&, std::uint32_t, const schemas::CallParams&)>;

// Builds entries that all share one behaviour and one call log, both guarded by mu_ because calls
// may come from several threads. The execute functions hold a plain pointer to this object, so it
// has to outlive every engine its entries are served by.
class FakeGene {
 public:
  explicit FakeGene(std::string name = "fake", std::string file = "/genes/fake.orlune.gene")
      : file_(std::move(file)) {
    gene = std::make_shared<schemas::WASMGene>();
    gene->name = std::move(name);
    gene->file_name = file_;
  }

  // Answers {success true, result "done", data "x"} unless told otherwise.
  void Answer(Behaviour b) {
    std::lock_guard lock(mu_);
    behaviour_ = std::move(b);
  }

  std::vector<SeenCall> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  template <typename Response>
  schemas::ExecuteFunc<Response> Execute() {
    return [this](const base::ContextPtr& ctx, std::uint32_t index,
                  const schemas::CallParams& params) -> base::Result<Response> {
      // The call is logged before the behaviour runs, so a call that fails or blocks is in the log
      // too. The behaviour is copied and then run without the lock, which lets calls overlap and
      // lets a test use Calls() or Answer() while one is still inside.
      Behaviour b;
      {
        std::lock_guard lock(mu_);
        calls_.push_back({index, params, genemanager::ToolMetadataFromContext(ctx),
                          genemanager::TaskProgressFromContext(ctx)});
        b = behaviour_;
      }
      auto r = b ? b(ctx, index, params)
                 : base::Result<schemas::OrluneToolResponse>({true, "done", "x"});
      if (!r.ok()) return r.error();
      // Behaviours are written in terms of tool responses. The same three values, in this order,
      // build the response type of a prompt or resource.
      return Response{r->success, r->result, r->data};
    };
  }

  // Sets what the four kinds of entry have in common. They share the gene, and with it its
  // statistics, but each gets a runtime of its own.
  template <typename Item>
  void Fill(Item& item) {
    item.gene_file = file_;
    item.org_gene = gene;
    item.wasm_context = context;
    item.wasm_runtime = std::make_shared<FakeRuntime>();
  }

  schemas::MCPTool Tool(std::string name, std::vector<schemas::MCPToolParam> params = {}) {
    schemas::MCPTool t;
    t.name = std::move(name);
    t.description = "a gene tool";
    t.params = std::move(params);
    Fill(t);
    // Each kind has its own index, 3 for tools, 5 for tasks, 7 for prompts and 9 for resources, so
    // SeenCall::index shows which kind of entry was run.
    t.wasm_tool_idx = 3;
    t.wasm_execute_func = Execute<schemas::OrluneToolResponse>();
    return t;
  }

  schemas::MCPTask Task(std::string name, std::vector<schemas::MCPToolParam> params = {}) {
    schemas::MCPTask t;
    t.name = std::move(name);
    t.description = "a gene task";
    t.params = std::move(params);
    Fill(t);
    t.wasm_task_idx = 5;
    t.wasm_execute_func = Execute<schemas::OrluneToolResponse>();
    return t;
  }

  schemas::MCPPrompt Prompt(std::string name, std::vector<schemas::MCPToolParam> params = {}) {
    schemas::MCPPrompt p;
    p.name = std::move(name);
    p.description = "a gene prompt";
    p.parameters = std::move(params);
    Fill(p);
    p.wasm_tool_idx = 7;
    p.wasm_execute_func = Execute<schemas::OrlunePromptResponse>();
    return p;
  }

  schemas::MCPResource Resource(std::string name, std::string uri, std::string template_uri = "") {
    schemas::MCPResource r;
    r.name = std::move(name);
    r.description = "a gene resource";
    r.uri = std::move(uri);
    r.template_uri = std::move(template_uri);
    Fill(r);
    r.wasm_tool_idx = 9;
    r.wasm_execute_func = Execute<schemas::OrluneResourceResponse>();
    return r;
  }

  schemas::WASMGenePtr gene;
  // Fill copies this into each entry, so a test that replaces it affects only entries made
  // afterwards.
  base::ContextPtr context = base::Background();

 private:
  std::string file_;
  mutable std::mutex mu_;
  Behaviour behaviour_;
  std::vector<SeenCall> calls_;
};

inline platform::mcp::ServerOptions EngineOptions() {
  platform::mcp::ServerOptions o;
  o.info = {"items-test", "v1", ""};
  o.capabilities.tasks = true;
  o.tasks.poll_interval_ms = 10;
  // More than one worker is needed for tests in which two calls have to be inside a gene at the
  // same time.
  o.pool = std::make_shared<platform::mcp::WorkerPool>(
      platform::mcp::WorkerPoolOptions{.threads = 4, .stack_size = 1 << 21});
  return o;
}

// An engine and an initialized client session to it over in-memory pipes.
class Linked {
 public:
  explicit Linked(platform::mcp::Peer peer = platform::mcp::Peer::kRemote)
      : engine(EngineOptions()) {
    auto [ctx, stop] = base::WithCancel(base::Background());
    stop_ = stop;
    // The serving thread uses the engine and both pipes. They are all constructed by now, since
    // members are complete before the constructor's body runs, although the pipes are declared
    // further down.
    serving_ = std::async(std::launch::async, [this, ctx = ctx, peer] {
      return platform::mcp::ServeStream(engine, ctx, *a_.reader, *b_.writer, nullptr, peer);
    });
    // The pipes are crossed: the client writes to a_, which the engine reads, and reads from b_,
    // which the engine writes.
    client = std::make_unique<platform::mcp::Client>(b_.reader, a_.writer);
    // Installed before the handshake so that early notifications are kept as well. The lock is
    // there because Notes may read the list from another thread.
    client->SetNotificationHandler([this](const platform::mcp::Message& m) {
      std::lock_guard lock(mu_);
      notes_.push_back({{"method", m.method}, {"params", m.params}});
    });
    (void)client->Initialize({"items-test-client", "1", ""});
  }
  ~Linked() {
    // The order matters: the client goes first, then serving is cancelled, and get() waits for the
    // serving thread to return before the members it uses are destroyed.
    client.reset();
    stop_();
    (void)serving_.get();
  }

  // Notifications of `method` received so far.
  std::vector<base::Json> Notes(const std::string& method) const {
    std::lock_guard lock(mu_);
    std::vector<base::Json> out;
    for (const auto& n : notes_) {
      if (n["method"] == method) out.push_back(n["params"]);
    }
    return out;
  }

  // The parsed answer text of a tool call result.
  static base::Json Answer(const base::Json& result) {
    // The content's text is itself JSON, so it needs a second parse.
    return base::Json::parse(result["content"][0]["text"].get<std::string>());
  }

  platform::mcp::Server engine;
  std::unique_ptr<platform::mcp::Client> client;

 private:
  platform::mcp::Pipe a_ = platform::mcp::MakePipe();
  platform::mcp::Pipe b_ = platform::mcp::MakePipe();
  base::CancelFunc stop_;
  std::future<base::Status> serving_;
  mutable std::mutex mu_;
  std::vector<base::Json> notes_;
};

}  // namespace mcpservermanager::testing
