// Gene calls end to end on the engine, with the genes built by asc from the
// template and the test genes, and hand-written modules for the failure paths.
#include "genemanager/execute.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/exports.h"
#include "genemanager/gene_runtime.h"
#include "genemanager/host_funcs.h"
#include "genemanager/oauth2/oauth2.h"
#include "genemanager/testing/test_gene.h"
#include "platform/http/client.h"
#include "platform/websocket/testing/echo_server.h"

namespace genemanager {
namespace {

using namespace std::chrono_literals;
using platform::wasm::HostCall;
using platform::wasm::HostFunc;
using schemas::CallParams;

// Where the test host functions meet the test: calls that wait inside a host
// function until released or until their context ends, and marks of progress.
class Gate {
 public:
  // Blocks the calling gene until Release or the end of its call.
  void Enter(HostCall& call) {
    const base::ContextPtr& ctx = call.context();
    auto wake = ctx->OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    instances_.push_back(&call.instance());
    ++inside_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ || ctx->Done(); });
    --inside_;
    lock.unlock();
    ctx->RemoveOnDone(wake);
  }
  void Mark() {
    std::lock_guard lock(mu_);
    ++marks_;
    cv_.notify_all();
  }
  void WaitInside(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return inside_ >= n; });
  }
  int Marks() {
    std::lock_guard lock(mu_);
    return marks_;
  }
  void WaitMarks(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return marks_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<platform::wasm::Instance*> instances() {
    std::lock_guard lock(mu_);
    return instances_;
  }
  void Reset() {
    std::lock_guard lock(mu_);
    released_ = false;
    inside_ = marks_ = 0;
    instances_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int inside_ = 0;
  int marks_ = 0;
  std::vector<platform::wasm::Instance*> instances_;
};

Gate& TheGate() {
  static Gate gate;
  return gate;
}

// Test host functions on top of the groups: "systemSleep" waits at the gate
// (a host call that lasts as long as the test wants), "testStarted" marks,
// "testExit" ends the call with exit code 7.
class GeneCallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::unique_lock lock(HostFuncTableLock());
    HostFuncRegistrars().push_back([](const HostContext&) {
      PutHostFunc(
          "systemSleep",
          {HostFunc([](HostCall& call, std::uint32_t) { TheGate().Enter(call); }), "system", {}});
      PutHostFunc("testStarted", {HostFunc([](HostCall&) { TheGate().Mark(); }), "", {}});
      PutHostFunc("testExit",
                  {HostFunc([](HostCall& call) -> base::Status { return call.Exit(7); }), "", {}});
    });
  }
  static void TearDownTestSuite() {
    std::unique_lock lock(HostFuncTableLock());
    HostFuncRegistrars().pop_back();
    HostFuncTable().erase("testStarted");
    HostFuncTable().erase("testExit");
  }
  void SetUp() override { TheGate().Reset(); }
  void TearDown() override { TheGate().Release(); }

  static schemas::WASMGenePtr BuiltGene(const std::string& name) {
    auto bytes = testing::ReadBuiltGene(name);
    EXPECT_TRUE(bytes.ok()) << bytes.error().message();
    if (!bytes.ok()) return nullptr;
    auto gene = testing::MakeTestGene(*bytes, {.name = name});
    EXPECT_TRUE(gene.ok()) << gene.error().message();
    return gene.ok() ? *gene : nullptr;
  }

  static schemas::WASMGenePtr Fixture(const std::string& name) {
    const char* dir = std::getenv("ORLUNE_GENEMANAGER_FIXTURES");
    std::ifstream in(std::string(dir ? dir : ".") + "/" + name + ".wasm", std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto gene = testing::MakeTestGene(bytes, {.name = name});
    EXPECT_TRUE(gene.ok()) << gene.error().message();
    return gene.ok() ? *gene : nullptr;
  }

  static base::ContextPtr Traced(const schemas::WASMGenePtr& gene,
                                 const std::shared_ptr<DebugObject>& trace) {
    return WithTextValue(gene->wasm_context, kDebuggerKey, trace);
  }
};

template <typename Response>
std::string Text(const base::Result<Response>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  return std::string(r->success ? "true" : "false") + " | " + r->result + " | " + r->data;
}

// Runs `call` on a worker thread, as gene calls run; the future has its answer.
template <typename F>
auto OnWorker(F call) {
  return std::async(std::launch::async, std::move(call));
}

// Item names of a kind in index order, read through the getters.
std::vector<std::string> Names(const schemas::WASMGenePtr& gene, const std::string& kind) {
  auto instance = InstantiateGene(gene->wasm_context, *gene);
  EXPECT_TRUE(instance.ok());
  auto& i = **instance;
  auto count =
      i.Call(gene->wasm_context, "getOrluneModule" + kind + "sLength", {}).values().at(0).u32();
  std::vector<std::string> names;
  for (std::uint32_t n = 0; n < count; ++n) {
    base::Result<PropertyValue> name = base::Error("unread");
    if (kind == "Tool") name = GetOrluneToolProperty(gene->wasm_context, i, n, "getOrluneToolName");
    if (kind == "Task") name = GetOrluneTaskProperty(gene->wasm_context, i, n, "getOrluneTaskName");
    if (kind == "Prompt")
      name = GetOrlunePromptProperty(gene->wasm_context, i, n, "getOrlunePromptName");
    if (kind == "Resource")
      name = GetOrluneResourceProperty(gene->wasm_context, i, n, "getOrluneResourceName");
    names.push_back(name.ok() ? std::get<std::string>(*name) : "?");
  }
  return names;
}

TEST_F(GeneCallTest, EveryItemOfTheTemplateAnswersItsTriple) {
  auto gene = BuiltGene("template");
  ASSERT_TRUE(gene);
  auto tools = Names(gene, "Tool");
  ASSERT_EQ(tools.size(), 13u);
  auto tool = NewToolExecuteFunc(gene);
  // The template's examples reach out to the world; here none leaves this machine or looks a
  // name up. The hosts its HTTPS requests name are taken as ones that cannot be resolved, its
  // websockets go to an echo server (they take the address as a parameter), and its OAuth2
  // sign-in finds no browser and gives up at once.
  const platform::http::testing::UnresolvableHosts outside(
      {"orlune.example", "oauth2.googleapis.com", "openidconnect.googleapis.com"});
  platform::websocket::testing::EchoServer echo;
  std::vector<std::string> opened;
  OAuth2Environment no_browser;
  no_browser.open_browser = [&opened](const std::string& url) {
    opened.push_back(url);
    return base::Status(base::Error("no browser in this test"));
  };
  no_browser.authorization_wait = std::chrono::seconds(0);
  DefaultOAuth2ClientCache().SetEnvironment(no_browser);
  for (std::uint32_t i = 0; i < tools.size(); ++i) {
    auto answer = tool(gene->wasm_context, i, {{"url", echo.URL()}});
    EXPECT_TRUE(answer.ok()) << tools[i] << ": " << Text(answer);
    if (answer.ok()) {
      EXPECT_FALSE(answer->result.empty()) << tools[i];
    }
  }
  DefaultOAuth2ClientCache().SetEnvironment({});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("https://accounts.google.com/o/oauth2/v2/auth?")) << opened[0];
  EXPECT_GT(echo.events().upgrades, 0);
  // Secrets come from host functions that are not built yet and answer nothing.
  EXPECT_EQ(Text(tool(gene->wasm_context, 0, {})),
            "true | Tool executed successfully | Secrets **** ****");

  ASSERT_EQ(Names(gene, "Task"), (std::vector<std::string>{"taskProgressExample"}));
  EXPECT_EQ(Text(NewTaskExecuteFunc(gene)(gene->wasm_context, 0, {{"steps", "3"}})),
            "true | Completed 3 steps | Completed 3 steps");

  ASSERT_EQ(Names(gene, "Prompt"), (std::vector<std::string>{"orlunePromptX"}));
  auto prompt = NewPromptExecuteFunc(gene)(gene->wasm_context, 0,
                                           {{"param 1", "option2"}, {"param 3", "optionB"}});
  ASSERT_TRUE(prompt.ok()) << prompt.error().message();
  EXPECT_TRUE(prompt->success);
  EXPECT_EQ(prompt->result, "Prompt created");
  EXPECT_NE(prompt->data.find("Key: param 1, Value: option2"), std::string::npos) << prompt->data;
  EXPECT_NE(prompt->data.find("Key: param 3, Value: optionB"), std::string::npos);

  ASSERT_EQ(Names(gene, "Resource"), (std::vector<std::string>{"orluneResource"}));
  auto resource = NewResourceExecuteFunc(gene)(gene->wasm_context, 0, {});
  ASSERT_TRUE(resource.ok()) << resource.error().message();
  EXPECT_TRUE(resource->success);
  EXPECT_EQ(resource->result, "Resource read");
  EXPECT_TRUE(resource->data.starts_with("Create a Markdown table")) << resource->data;
}

TEST_F(GeneCallTest, ParametersReachTheGeneAsWritten) {
  auto gene = BuiltGene("edge");
  ASSERT_TRUE(gene);
  auto echo = NewToolExecuteFunc(gene);
  EXPECT_EQ(Text(echo(gene->wasm_context, 0, {})), "true | echo | ");
  EXPECT_EQ(Text(echo(gene->wasm_context, 0,
                      {{"text", "Grüße 😀🎉 \xF0\x9D\x84\x9E"}, {"mode", ""}, {"", "no name"}})),
            "true | echo | =no name\nmode=\ntext=Grüße 😀🎉 \xF0\x9D\x84\x9E\n");
  EXPECT_EQ(Text(echo(gene->wasm_context, 0, {{"bad", "a\xFF\xED\xA0\x80z"}})),
            "true | echo | bad=a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\n");

  // Enough text to make the gene's collector run while the host is still
  // writing: every name must survive the allocation of its value, which would
  // otherwise take the name's place in memory (names and values are the same size).
  CallParams many;
  std::string want;
  for (int i = 0; i < 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d", i);
    std::string key = name + std::string(500, 'k');
    many[key] = std::string(504, static_cast<char>('a' + i % 26));
    want += key + "=" + many[key] + "\n";
  }
  auto answer = echo(gene->wasm_context, 0, many);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_TRUE(answer->data == want) << "the answer differs from the parameters";
}

TEST_F(GeneCallTest, AnswersInAnyScriptAndOfAnySize) {
  auto gene = BuiltGene("edge");
  ASSERT_TRUE(gene);
  auto tool = NewToolExecuteFunc(gene);
  EXPECT_EQ(Text(tool(gene->wasm_context, 6, {})), "true | Grüße 😀 | € 10 — naïve café");
  auto big = tool(gene->wasm_context, 5, {{"size", "3000000"}});
  ASSERT_TRUE(big.ok()) << big.error().message();
  EXPECT_EQ(big->data, std::string(3000000, 'x'));
  EXPECT_EQ(Text(tool(gene->wasm_context, 1, {})), "false | Tool function is not defined | ")
      << "noFunction";
}

TEST_F(GeneCallTest, AThrowingToolIsATrapWithADiagnosisOfItsToolObject) {
  auto gene = BuiltGene("edge");
  ASSERT_TRUE(gene);
  auto trace = std::make_shared<DebugObject>();
  auto answer = NewToolExecuteFunc(gene)(Traced(gene, trace), 2, {});
  ASSERT_FALSE(answer.ok());
  const std::string& message = answer.error().message();
  EXPECT_TRUE(message.starts_with("wasm trap: unreachable (debug: toolPtr=")) << message;
  EXPECT_NE(message.find(" tpPtr="), std::string::npos) << message;
  EXPECT_NE(message.find(" toolFnObjPtr="), std::string::npos) << message;
  EXPECT_NE(message.find(" tableIdx="), std::string::npos) << message;
  EXPECT_TRUE(trace->AbortMessage().starts_with("deliberate failure  at "))
      << trace->AbortMessage();
  EXPECT_NE(trace->Log().find("] [abort] deliberate failure  at "), std::string::npos);
  EXPECT_NE(trace->Log().find("] (println) Executing tool: fail"), std::string::npos)
      << trace->Log();
  EXPECT_GT(trace->MemUsedBytes(), 0u);
}

TEST_F(GeneCallTest, AnEndlessLoopEndsAtTheDeadline) {
  auto gene = BuiltGene("edge");
  ASSERT_TRUE(gene);
  auto trace = std::make_shared<DebugObject>();
  // The loop keeps entering the gene's own functions, which keeps its idle
  // window open until the deadline.
  auto spin = NewToolExecuteFunc(gene, {.deadline = 1s, .idle = 500ms});
  auto answer = spin(Traced(gene, trace), 3, {});
  EXPECT_EQ(Text(answer), "error: gene execution timed out after 1s");
  EXPECT_EQ(trace->AbortMessage(), "execution timed out after 1s");
  EXPECT_GT(trace->MemUsedBytes(), 0u);
  EXPECT_EQ(Text(NewToolExecuteFunc(gene)(gene->wasm_context, 6, {})),
            "true | Grüße 😀 | € 10 — naïve café")
      << "the next call works";
}

TEST_F(GeneCallTest, AGeneThatStopsCallingTheHostEndsAtTheIdleWindow) {
  auto gene = BuiltGene("edge");
  ASSERT_TRUE(gene);
  // A tight loop that enters no function of the gene, with a short real window.
  auto mini = Fixture("mini");
  ASSERT_TRUE(mini);
  auto spin = NewToolExecuteFunc(mini, {.deadline = 1h, .idle = 300ms});
  EXPECT_EQ(Text(spin(mini->wasm_context, 3, {})),
            "error: gene execution idle timeout: no host activity for 300ms");

  // A host call that never comes back, with the default windows on a manual clock.
  base::ManualTimers clock;
  auto ctx = base::WithTimers(gene->wasm_context, clock);
  auto call = OnWorker([&] { return NewToolExecuteFunc(gene)(ctx, 4, {{"seconds", "1000"}}); });
  TheGate().WaitInside(1);
  // A late activity signal of the gene's last steps may restart the window once.
  while (call.wait_for(0s) != std::future_status::ready)
    clock.Advance(120s);
  EXPECT_EQ(Text(call.get()), "error: gene execution idle timeout: no host activity for 2m0s");
}

TEST_F(GeneCallTest, TheDeadlineTextNamesTheDeadline) {
  auto gene = BuiltGene("edge");
  ASSERT_TRUE(gene);
  base::ManualTimers clock;
  auto trace = std::make_shared<DebugObject>();
  auto ctx = WithTextValue(base::WithTimers(gene->wasm_context, clock), kDebuggerKey, trace);
  auto call = OnWorker([&] {
    return NewToolExecuteFunc(gene, {.idle = 1h})(ctx, 4, {{"seconds", "1000"}});
  });
  TheGate().WaitInside(1);
  clock.Advance(290s);
  EXPECT_EQ(Text(call.get()), "error: gene execution timed out after 4m50s");
  EXPECT_EQ(trace->AbortMessage(), "execution timed out after 4m50s");

  // The end of the caller's own context reads the same.
  TheGate().Reset();
  auto [caller, cancel] = base::WithCancel(gene->wasm_context);
  auto cancelled = OnWorker([&] { return NewToolExecuteFunc(gene)(caller, 4, {}); });
  TheGate().WaitInside(1);
  cancel();
  EXPECT_EQ(Text(cancelled.get()), "error: gene execution timed out after 4m50s");
}

TEST_F(GeneCallTest, TaskCallsSayTaskInTheirTimeouts) {
  auto gene = Fixture("mini");
  ASSERT_TRUE(gene);
  struct Case {
    ExecLimits limits;
    base::Nanos advance;
    std::string want;
  };
  const Case cases[] = {
      {{}, 120s, "error: gene task execution idle timeout: no host activity for 2m0s"},
      {{.idle = 1h}, 290s, "error: gene task execution timed out after 4m50s"},
  };
  for (const Case& c : cases) {
    TheGate().Reset();
    base::ManualTimers clock;
    auto ctx = base::WithTimers(gene->wasm_context, clock);
    auto call = OnWorker([&] { return NewTaskExecuteFunc(gene, c.limits)(ctx, 3, {}); });
    TheGate().WaitMarks(1);
    // A late activity signal of the gene's first steps may restart the idle window once.
    while (call.wait_for(0s) != std::future_status::ready)
      clock.Advance(c.advance);
    EXPECT_EQ(Text(call.get()), c.want);
  }
}

TEST_F(GeneCallTest, ConcurrentCallsOfOneGeneRunInSeparateInstances) {
  auto gene = BuiltGene("edge");
  ASSERT_TRUE(gene);
  auto tool = NewToolExecuteFunc(gene);
  auto first = OnWorker([&] { return tool(gene->wasm_context, 4, {{"seconds", "5"}}); });
  auto second = OnWorker([&] { return tool(gene->wasm_context, 4, {{"seconds", "5"}}); });
  TheGate().WaitInside(2);
  auto inside = TheGate().instances();
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_NE(inside[0], inside[1]) << "both calls are inside the gene at once, each in its own";
  TheGate().Release();
  EXPECT_EQ(Text(first.get()), "true | slept | ");
  EXPECT_EQ(Text(second.get()), "true | slept | ");

  // Calls on several threads at once each see only their own parameters.
  std::vector<std::future<int>> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(OnWorker([&, t] {
      int right = 0;
      for (int i = 0; i < 25; ++i) {
        const std::string mine = std::to_string(t) + "/" + std::to_string(i);
        auto answer = tool(gene->wasm_context, 0, {{"text", mine}});
        if (answer.ok() && answer->data == "text=" + mine + "\n") ++right;
      }
      return right;
    }));
  }
  for (auto& w : workers)
    EXPECT_EQ(w.get(), 25);
}

// Resident memory of this process, from /proc/self/statm.
std::size_t ResidentBytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  in >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Each call on a thread of its own, as a server's workers make them: every
// thread keeps an engine, which must not keep what its last call grew. A
// quarter of each growth is touched, which keeps the test quick where first
// touches of memory are slow, and is far more than the bound.
TEST_F(GeneCallTest, WhatACallGrewIsGivenBackWhenItEnds) {
  auto gene = BuiltGene("memory");
  ASSERT_TRUE(gene);
  auto tool = NewToolExecuteFunc(gene);
  // A first call makes the thread's engine, whose heap is no call's growth.
  ASSERT_EQ(Text(tool(gene->wasm_context, 0, {{"mib", "1"}})).substr(0, 12), "true | grown");
  const std::size_t before = ResidentBytes();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    std::promise<std::string> done;
    auto answer = done.get_future();
    threads.emplace_back([&, done = std::move(done)]() mutable {
      done.set_value(Text(tool(gene->wasm_context, 0, {{"mib", "512"}, {"stride", "4"}})));
      released.wait();  // the thread and its engine live on, as a worker's do
    });
    EXPECT_EQ(answer.get(), "true | grown | 512") << "MiB at the end of call " << i;
  }
  const std::size_t after = ResidentBytes();
  release.set_value();
  for (auto& t : threads)
    t.join();
  EXPECT_LE(after, before + before / 5)
      << "resident before " << (before >> 20) << " MiB, after " << (after >> 20) << " MiB";
}

TEST_F(GeneCallTest, ClosingAGeneWhileACallRunsIsSafe) {
  auto gene = BuiltGene("edge");
  ASSERT_TRUE(gene);
  auto tool = NewToolExecuteFunc(gene);
  auto running = OnWorker([&] { return tool(gene->wasm_context, 4, {{"seconds", "5"}}); });
  TheGate().WaitInside(1);
  gene->Close(base::Background());
  EXPECT_EQ(Text(tool(gene->wasm_context, 6, {})),
            "error: instantiate tool exec module failed: module closed");
  EXPECT_EQ(Text(NewPromptExecuteFunc(gene)(gene->wasm_context, 0, {})),
            "error: instantiate prompt exec module failed: module closed");
  TheGate().Release();
  EXPECT_EQ(Text(running.get()), "true | slept | ") << "the running call finishes normally";
}

TEST_F(GeneCallTest, EachKindReportsItsFailuresInItsOwnWords) {
  auto gene = Fixture("mini");
  ASSERT_TRUE(gene);
  auto ctx = gene->wasm_context;
  auto tool = NewToolExecuteFunc(gene);
  auto task = NewTaskExecuteFunc(gene);
  auto prompt = NewPromptExecuteFunc(gene);
  auto resource = NewResourceExecuteFunc(gene);
  auto as_tool = [](auto r) -> base::Result<schemas::OrluneToolResponse> {
    if (!r.ok()) return std::move(r).error();
    return schemas::OrluneToolResponse{r->success, r->result, r->data};
  };
  struct Case {
    const char* kind;
    std::uint32_t index;
    CallParams params;
    std::string want;
  };
  const Case cases[] = {
      {"tool", 0, {{"k", "v"}}, "true | k | v"},
      {"tool", 1, {}, "false |  | "},
      {"tool", 2, {}, "error: wasm trap: unreachable (debug: getOrluneModuleTool missing)"},
      {"tool", 4, {}, "error: module exited with code 7"},
      {"tool",
       5,
       {},
       "error: error reading Orlune tool response result: failed to read "
       "AssemblyScript header at 3"},
      {"tool", 8, {{"k", "v"}}, "error: error calling setOrluneToolParam for k: unreachable"},
      {"tool", 9, {}, "error: error calling clearOrluneToolParams (index: 9): unreachable"},
      {"task", 0, {}, "error: function getOrluneTaskResponseSuccess not found"},
      {"task", 1, {}, "false |  | "},
      {"task", 2, {}, "error: wasm trap: unreachable"},
      {"task", 4, {}, "error: module exited with code 7"},
      {"task", 9, {}, "error: error calling clearOrluneTaskParams (index: 9): unreachable"},
      {"prompt", 0, {{"k", "v"}}, "true | k | v"},
      {"prompt", 2, {}, "error: error calling executeOrlunePrompt: unreachable"},
      {"prompt", 4, {}, "error: error calling executeOrlunePrompt: module exited with code 7"},
      {"prompt",
       5,
       {},
       "error: error reading Orlune prompt response result: failed to read "
       "AssemblyScript header at 3"},
      {"prompt", 8, {{"k", "v"}}, "error: error calling setOrlunePromptParam for k: unreachable"},
      {"resource",
       0,
       {{"k", "v"}},
       "error: function getOrluneResourceResponseData not found in WASM module"},
      {"resource", 2, {}, "error: error calling executeOrluneResource: unreachable"},
      {"resource", 9, {}, "error: error calling clearOrluneResourceParams: unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.index));
    base::Result<schemas::OrluneToolResponse> answer = base::Error("no kind");
    std::string_view kind = c.kind;
    if (kind == "tool") answer = tool(ctx, c.index, c.params);
    if (kind == "task") answer = task(ctx, c.index, c.params);
    if (kind == "prompt") answer = as_tool(prompt(ctx, c.index, c.params));
    if (kind == "resource") answer = as_tool(resource(ctx, c.index, c.params));
    EXPECT_EQ(Text(answer), c.want);
  }
}

TEST_F(GeneCallTest, GenesThatCannotBeLinkedOrWrittenTo) {
  auto unlinked = Fixture("unlinked");
  ASSERT_TRUE(unlinked);
  EXPECT_EQ(Text(NewToolExecuteFunc(unlinked)(unlinked->wasm_context, 0, {})),
            "error: instantiate tool exec module failed: import index.notAHostFunction: no such "
            "host function");
  EXPECT_EQ(Text(NewTaskExecuteFunc(unlinked)(unlinked->wasm_context, 0, {})),
            "error: instantiate task exec module failed: import index.notAHostFunction: no such "
            "host function");

  auto bare = Fixture("bare");
  ASSERT_TRUE(bare);
  auto tool = NewToolExecuteFunc(bare);
  EXPECT_EQ(Text(tool(bare->wasm_context, 0, {})), "false |  | ")
      << "no parameters, no allocator needed; no collector to run";
  EXPECT_EQ(Text(tool(bare->wasm_context, 0, {{"text", "hi"}})),
            "error: error writing parameter name text: __new not exported; did you enable "
            "exportRuntime?");
}

TEST_F(GeneCallTest, AbortIsRecordedAndACollectorThatNeverEndsHoldsNothingUp) {
  auto gene = Fixture("mini");
  ASSERT_TRUE(gene);
  auto trace = std::make_shared<DebugObject>();
  EXPECT_EQ(Text(NewToolExecuteFunc(gene)(Traced(gene, trace), 7, {})),
            "error: wasm trap: unreachable (debug: getOrluneModuleTool missing)");
  EXPECT_EQ(trace->AbortMessage(), "boom  at mini.ts:12:5");
  EXPECT_GE(trace->MemUsedBytes(), 65536u) << "at least the module's own page";

  auto answer = NewToolExecuteFunc(gene, {.cleanup = 100ms})(gene->wasm_context, 6, {});
  EXPECT_EQ(Text(answer), "true | boom | boom");
  EXPECT_EQ(TheGate().Marks(), 1) << "the collector ran";
}

// A collection runs under a context without a debugger, so one that reaches no
// host function but the debug ones could change nothing anyone sees: calls skip
// it. One that reaches any other host function runs (mini's, shown above).
TEST_F(GeneCallTest, OnlyCollectorsThatCanActOutsideTheInstanceRun) {
  struct Case {
    std::string name;
    bool built;
    bool collects;
  };
  const Case cases[] = {
      {"template", true, false},  // reaches "env"."abort" alone
      {"edge", true, false},
      {"mini", false, true},
      {"bare", false, false},  // has no collector
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gene = c.built ? BuiltGene(c.name) : Fixture(c.name);
    ASSERT_TRUE(gene);
    auto compiled = std::dynamic_pointer_cast<GeneModule>(gene->compiled_module.load());
    ASSERT_TRUE(compiled);
    EXPECT_EQ(compiled->Collects(), c.collects);
  }
}

}  // namespace
}  // namespace genemanager
