/*
 * Exercises the registries with fake genes: names registered twice, names shared between files,
 * gene replacement and removal, snapshots, and a call that overlaps an unload. TestGene ties a
 * gene to a FakeModule and keeps its own pointer to that module, so a test can count closes after
 * the registries have let the gene go. Most checks read the items maps directly, which works
 * because no other thread is running at that point. The last two tests add threads: one forces a
 * fixed order with latches, the other lets registration, lookup and gene changes interleave
 * freely.
 */
#include "registrymanager/registries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

namespace registrymanager {
namespace {

using schemas::WASMGene;
using schemas::WASMGenePtr;

// A compiled module whose bytes go away when it is closed; a call that still
// holds it must see "closed", never freed memory.
class FakeModule : public schemas::WasmCompiledModule {
 public:
  // The count rises on every call, even when the code is already gone, so a test can tell one
  // close from two. The mutex keeps the reset from falling into the middle of the copy that
  // Instantiate makes.
  base::Status Close(const base::ContextPtr&) override {
    std::lock_guard lock(mu_);
    ++closes_;
    code_.reset();
    return base::Ok();
  }
  // Returns a copy made under the lock, so a later Close does not touch a string the caller
  // already has. After Close it gives the error that the unload test looks for.
  base::Result<std::string> Instantiate() const {
    std::lock_guard lock(mu_);
    if (!code_) return base::Error("module closed");
    return *code_;
  }
  int closes() const {
    std::lock_guard lock(mu_);
    return closes_;
  }

 private:
  // Mutable because the const readers must lock it too.
  mutable std::mutex mu_;
  std::unique_ptr<std::string> code_ = std::make_unique<std::string>("(module)");
  int closes_ = 0;
};

// Has nothing to release. It gives a gene a non-null runtime, so the snapshot test can show that
// the copy drops it.
class FakeRuntime : public schemas::WasmRuntime {
 public:
  base::Status Close(const base::ContextPtr&) override { return base::Ok(); }
};

// The gene and this struct share one module object. The extra pointer keeps closes() readable once
// the gene itself is released.
struct TestGene {
  WASMGenePtr gene = std::make_shared<WASMGene>();
  std::shared_ptr<FakeModule> module = std::make_shared<FakeModule>();

  TestGene(const std::string& name, const std::string& file) {
    gene->name = name;
    gene->file_name = file;
    gene->compiled_module.store(module);
  }
};

// Flattens each queued event to "level message key=value", such as "info Tool registered
// tool=lookup". It reads only the first metadata entry, so every event must carry at least one and
// its value must be a string.
std::vector<std::string> Messages(const auditmanager::EventLog& log) {
  std::vector<std::string> out;
  for (const auto& e : log.Queued("registrymanager")) {
    out.push_back(e.level + " " + e.message + " " + e.metadata.begin()->first + "=" +
                  e.metadata.begin()->second.get<std::string>());
  }
  return out;
}

TEST(Registries, FirstRegistrationOfANameWinsAcrossGenes) {
  auditmanager::EventLog log;
  Registries r(log);
  TestGene first("weather", "/genes/weather.orlune.gene");
  TestGene second("maps", "/genes/maps.orlune.gene");
  auto from = [](const TestGene& g) { return g.gene->file_name; };

  EXPECT_TRUE(r.RegisterTool({.name = "lookup", .gene_file = from(first), .org_gene = first.gene}));
  EXPECT_FALSE(
      r.RegisterTool({.name = "lookup", .gene_file = from(second), .org_gene = second.gene}));
  EXPECT_TRUE(r.RegisterTask({.name = "sync", .gene_file = from(first), .org_gene = first.gene}));
  EXPECT_FALSE(
      r.RegisterTask({.name = "sync", .gene_file = from(second), .org_gene = second.gene}));
  // A prompt template from the prompts folder keeps its name against a gene prompt.
  EXPECT_TRUE(r.RegisterPrompt({.name = "summary", .description = "template"}));
  EXPECT_FALSE(
      r.RegisterPrompt({.name = "summary", .gene_file = from(second), .org_gene = second.gene}));
  // Designated initializers must follow the order in which the fields are declared, which is why
  // org_gene stands before gene_file here and after it for tools, tasks and prompts.
  EXPECT_TRUE(
      r.RegisterResource({.name = "doc", .org_gene = first.gene, .gene_file = from(first)}));
  EXPECT_FALSE(
      r.RegisterResource({.name = "doc", .org_gene = second.gene, .gene_file = from(second)}));
  EXPECT_TRUE(r.RegisterFlow({.name = "daily", .org_gene = first.gene, .gene_file = from(first)}));
  EXPECT_FALSE(
      r.RegisterFlow({.name = "daily", .org_gene = second.gene, .gene_file = from(second)}));

  // A false return is not enough: these checks show that the refused call also left the first
  // entry unchanged.
  EXPECT_EQ(r.tool_registry.items.at("lookup").org_gene, first.gene);
  EXPECT_EQ(r.task_registry.items.at("sync").gene_file, from(first));
  EXPECT_EQ(r.prompt_registry.items.at("summary").description, "template");
  EXPECT_TRUE(r.prompt_registry.items.at("summary").gene_file.empty());
  EXPECT_EQ(r.resource_registry.items.at("doc").org_gene, first.gene);
  EXPECT_EQ(r.flow_registry.items.at("daily").gene_file, from(first));

  // The whole list is compared, so order and absence count as well. A refused tool still records
  // its "Registering" event before the error, which makes four events for tools and four for
  // tasks.
  EXPECT_EQ(Messages(log), (std::vector<std::string>{
                               "info Registering tool tool=lookup",
                               "info Tool registered tool=lookup",
                               "info Registering tool tool=lookup",
                               "error Tool already registered tool=lookup",
                               "info Registering task task=sync",
                               "info Task registered task=sync",
                               "info Registering task task=sync",
                               "error Task already registered task=sync",
                           }))
      << "prompts, resources and flows record no events";
}

// Whichever order the loads of three files finish in, a shared name ends with
// the file whose path sorts first; built-in entries stay.
TEST(Registries, ByFileOrderTheFirstPathOwnsASharedNameInAnyArrivalOrder) {
  // The winning path sits in the middle, so in the first round it has to displace an entry that is
  // already there and then hold its name against a later one.
  const std::vector<std::string> files = {"/g/b.orlune.gene", "/g/a.orlune.gene",
                                          "/g/a/z.orlune.gene"};
  // next_permutation stops after the last order in sorted sequence, so starting from the sorted 0,
  // 1, 2 is what makes the loop cover all six orders.
  std::vector<std::size_t> order = {0, 1, 2};
  do {
    // Log and registries are new in each round, otherwise the winner of the previous order would
    // already own the names.
    auditmanager::EventLog log;
    Registries r(log);
    // This entry has no gene file. The loop below offers the same name from every file, and the
    // empty gene_file checked afterwards shows that none of them took it.
    EXPECT_TRUE(r.RegisterTool({.name = "builtin"}));
    for (std::size_t i : order) {
      const std::string& f = files[i];
      (void)r.RegisterToolByFileOrder({.name = "shared", .description = f, .gene_file = f});
      (void)r.RegisterToolByFileOrder({.name = "builtin", .gene_file = f});
      (void)r.RegisterTaskByFileOrder({.name = "task", .description = f, .gene_file = f});
      (void)r.RegisterPromptByFileOrder({.name = "prompt", .description = f, .gene_file = f});
      (void)r.RegisterResourceByFileOrder({.name = "res", .description = f, .gene_file = f});
      (void)r.RegisterFlowByFileOrder({.name = "flow", .description = f, .gene_file = f});
    }
    const std::string first = "/g/a.orlune.gene";  // '.' sorts before '/'
    EXPECT_EQ(r.tool_registry.items.at("shared").description, first);
    EXPECT_TRUE(r.tool_registry.items.at("builtin").gene_file.empty());
    EXPECT_EQ(r.task_registry.items.at("task").description, first);
    EXPECT_EQ(r.prompt_registry.items.at("prompt").description, first);
    EXPECT_EQ(r.resource_registry.items.at("res").description, first);
    EXPECT_EQ(r.flow_registry.items.at("flow").description, first);
  } while (std::next_permutation(order.begin(), order.end()));

  // A file's own second entry of a name does not replace its first.
  Registries r;
  // Both entries come from the same path, so neither sorts first; on such a tie the entry already
  // present stays.
  EXPECT_TRUE(r.RegisterToolByFileOrder({.name = "t", .description = "1", .gene_file = "/a"}));
  EXPECT_FALSE(r.RegisterToolByFileOrder({.name = "t", .description = "2", .gene_file = "/a"}));
  EXPECT_EQ(r.tool_registry.items.at("t").description, "1");
}

TEST(Registries, ToolLookupAndPerNameLocks) {
  Registries r;
  // A miss is reported by the second value; the first is then an empty record whose execute
  // function must not be called.
  auto [missing, found] = r.GetMCPTool("nope");
  EXPECT_FALSE(found);
  EXPECT_TRUE(missing.name.empty());
  EXPECT_FALSE(missing.wasm_execute_func);

  TestGene g("weather", "/w.orlune.gene");
  ASSERT_TRUE(r.RegisterTool({.name = "t", .gene_file = "/w.orlune.gene", .org_gene = g.gene}));
  auto [tool, ok] = r.GetMCPTool("t");
  ASSERT_TRUE(ok);
  EXPECT_EQ(tool.org_gene, g.gene) << "copies share the gene";

  // A lock can be asked for before its tool exists, and later requests for that name must return
  // the same one, or two callers would not exclude each other.
  auto never_registered = r.GetToolLock("ghost");
  ASSERT_NE(never_registered, nullptr);
  EXPECT_EQ(r.GetToolLock("ghost"), never_registered);
  EXPECT_NE(r.GetToolLock("other"), never_registered);
  EXPECT_NE(r.GetTaskLock("ghost"), never_registered) << "tasks have their own table";
  EXPECT_EQ(r.GetTaskLock("ghost"), r.GetTaskLock("ghost"));
}

TEST(Registries, GenesAreClosedWhenReplacedOrRemoved) {
  Registries r;
  // The four genes cover the cases: a and a2 share name and file, b has the same file under
  // another name, and c differs in both.
  TestGene a("a", "/one.orlune.gene");
  TestGene a2("a", "/one.orlune.gene");
  TestGene b("b", "/one.orlune.gene");
  TestGene c("c", "/two.orlune.gene");

  // A null gene and one without a name are both ignored, so the registry stays empty.
  r.UpsertGene(nullptr);
  auto nameless = std::make_shared<WASMGene>();
  r.UpsertGene(nameless);
  EXPECT_TRUE(r.gene_registry.items.empty());

  r.UpsertGene(a.gene);
  // Storing the same pointer again must not count as a replacement, or the gene would stay
  // registered with a closed module.
  r.UpsertGene(a.gene);
  EXPECT_EQ(a.module->closes(), 0) << "the same record is neither replaced nor closed";
  // A different record under the same name takes the slot, and the one it pushes out is closed
  // once.
  r.UpsertGene(a2.gene);
  EXPECT_EQ(a.module->closes(), 1);
  EXPECT_EQ(r.gene_registry.items.at("a"), a2.gene);

  // With a2 already stored, this brings the registry to three genes.
  for (auto* g : {&b, &c})
    r.UpsertGene(g->gene);
  // An empty name or path matches nothing; it does not mean "all genes".
  EXPECT_EQ(r.RemoveGene(""), nullptr);
  EXPECT_TRUE(r.RemoveGenesByFile("").empty());
  EXPECT_EQ(r.gene_registry.items.size(), 3u);

  // Removal hands back the gene it closed, and a second removal of the name finds nothing and
  // returns null.
  EXPECT_EQ(r.RemoveGene("c"), c.gene);
  EXPECT_EQ(c.module->closes(), 1);
  EXPECT_EQ(r.RemoveGene("c"), nullptr);

  // Matching is by file, so a2 and b go together although their names differ.
  auto removed = r.RemoveGenesByFile("/one.orlune.gene");
  EXPECT_EQ(removed.size(), 2u);
  EXPECT_EQ(a2.module->closes(), 1);
  EXPECT_EQ(b.module->closes(), 1);
  EXPECT_TRUE(r.gene_registry.items.empty());

  TestGene d("d", "/d"), e("e", "/e");
  r.UpsertGene(d.gene);
  r.UpsertGene(e.gene);
  r.ClearGenes();
  EXPECT_TRUE(r.gene_registry.items.empty());
  EXPECT_EQ(d.module->closes() + e.module->closes(), 2);
}

TEST(Registries, SnapshotCopiesTheListingAndNothingThatRuns) {
  Registries r;
  TestGene g("weather", "/genes/weather.orlune.gene");
  // The reference names the very record that gets registered, so edits through it after the
  // snapshot are edits to the live gene.
  WASMGene& w = *g.gene;
  w.version = "1.2.0";
  w.author = "someone";
  w.data_space = "weather";
  // The context, runtime and module are what a gene runs with. They are set here so that the null
  // checks on the snapshot mean something.
  w.wasm_context = base::Background();
  w.wasm_runtime.store(std::make_shared<FakeRuntime>());
  w.tools = {{"forecast", 0}};
  w.prompts = {{"brief", 1}};
  w.resources = {{"stations", 2}};
  w.tasks = {{"refresh", 3}};
  w.imports_called = {"httpFetch"};
  w.permissions_needed = {{"web", {"r"}}, {"file", {}}};
  w.secrets_description = "keys";
  w.secrets = {"api_key"};
  w.settings_description = "units";
  w.settings = {
      {"units", {.name = "units", .type = "list", .list_options = {"metric", "imperial"}}}};
  w.tool_stats["forecast"] = std::make_shared<schemas::ToolStats>();
  w.tool_stats["forecast"]->calls = 3;
  w.tool_stats["forecast"]->time_total = 1500;
  // A name with a null record: the live map has two tool entries, and the snapshot must end up
  // with one.
  w.tool_stats["dangling"] = nullptr;
  w.prompt_stats["brief"] = std::make_shared<schemas::PromptStats>();
  w.resource_stats["stations"] = std::make_shared<schemas::ResourceStats>();
  w.flow_stats["daily"] = std::make_shared<schemas::FlowStats>();
  w.task_stats["refresh"] = std::make_shared<schemas::TaskStats>();
  r.UpsertGene(g.gene);

  auto list = r.ListGenes();
  ASSERT_EQ(list.size(), 1u);
  const WASMGene& s = *list[0];
  EXPECT_NE(list[0], g.gene);
  EXPECT_EQ(s.name, "weather");
  EXPECT_EQ(s.file_name, "/genes/weather.orlune.gene");
  EXPECT_EQ(s.version, "1.2.0");
  EXPECT_EQ(s.author, "someone");
  EXPECT_EQ(s.data_space, "weather");
  EXPECT_EQ(s.tools, w.tools);
  EXPECT_EQ(s.prompts, w.prompts);
  EXPECT_EQ(s.resources, w.resources);
  // Tasks and their statistics were filled in above, so the empty lists show that they are left
  // out on purpose.
  EXPECT_TRUE(s.tasks.empty()) << "a snapshot lists no tasks";
  EXPECT_TRUE(s.task_stats.empty());
  EXPECT_EQ(s.imports_called, w.imports_called);
  EXPECT_EQ(s.permissions_needed, w.permissions_needed);
  EXPECT_EQ(s.secrets, w.secrets);
  EXPECT_EQ(s.secrets_description, "keys");
  EXPECT_EQ(s.settings_description, "units");
  EXPECT_EQ(s.settings, w.settings);
  EXPECT_EQ(s.wasm_context, nullptr);
  EXPECT_EQ(s.compiled_module.load(), nullptr);
  EXPECT_EQ(s.wasm_runtime.load(), nullptr);
  EXPECT_EQ(s.wasm_module.load(), nullptr);
  ASSERT_EQ(s.tool_stats.size(), 1u) << "entries without a record are left out";
  EXPECT_EQ(s.tool_stats.at("forecast")->calls, 3);
  EXPECT_EQ(s.tool_stats.at("forecast")->time_total, 1500);
  EXPECT_EQ(s.prompt_stats.size(), 1u);
  EXPECT_EQ(s.resource_stats.size(), 1u);
  EXPECT_EQ(s.flow_stats.size(), 1u);

  // The snapshot is detached: later calls and edits do not reach it.
  w.tool_stats["forecast"]->calls += 1;
  // The live list now has three options while the snapshot keeps two, so the nested list was
  // copied and not shared.
  w.settings["units"].list_options.push_back("nautical");
  EXPECT_EQ(s.tool_stats.at("forecast")->calls, 3);
  EXPECT_EQ(s.settings.at("units").list_options.size(), 2u);
  EXPECT_EQ(SnapshotGene(nullptr), nullptr);
}

// Two latches fix the order: the call starts, the main thread unloads the tool and the gene, and
// only then does the call reach for its module. The call must get an error, and the gene must live
// until the call ends.
TEST(Registries, ClosingAGeneWhileItsCallRunsIsSafe) {
  Registries r;
  // A weak pointer observes the gene without keeping it alive, which the expiry checks at the end
  // depend on.
  std::weak_ptr<WASMGene> watch;
  std::latch call_started(1), gene_removed(1);
  {
    // The inner scope drops the test's own pointers, so afterwards the gene is held only by its
    // tool entry and its gene entry.
    TestGene g("weather", "/genes/weather.orlune.gene");
    g.gene->tool_stats["forecast"] = std::make_shared<schemas::ToolStats>();
    watch = g.gene;
    std::weak_ptr<FakeModule> weak_module = g.module;
    // Captures the module and not the gene, so the function itself does not prolong the gene's
    // life. The latches are captured by reference and outlive the thread, which is declared after
    // them.
    schemas::ToolExecuteFunc execute =
        [module = g.module, &call_started, &gene_removed](
            const base::ContextPtr&, std::uint32_t,
            const schemas::CallParams&) -> base::Result<schemas::OrluneToolResponse> {
      // Signals first and then waits, so the unload falls between the start of the call and
      // Instantiate.
      call_started.count_down();
      gene_removed.wait();
      auto code = module->Instantiate();
      if (!code.ok()) return base::Error::Wrap("instantiate tool exec module failed", code.error());
      return schemas::OrluneToolResponse{true, *code, ""};
    };
    ASSERT_TRUE(r.RegisterTool({.name = "forecast",
                                .gene_file = g.gene->file_name,
                                .wasm_tool_idx = 0,
                                .wasm_execute_func = execute,
                                .org_gene = g.gene}));
    r.UpsertGene(g.gene);
  }

  std::jthread call([&] {
    // The copied tool carries org_gene, and that pointer keeps the gene alive after both
    // registries have dropped it.
    auto [tool, found] = r.GetMCPTool("forecast");
    ASSERT_TRUE(found);
    std::shared_ptr<schemas::ToolStats> stats;
    {
      // The lock covers only the counter and is released before the call; the call blocks on a
      // latch and would otherwise hold the tool's lock all that time.
      std::lock_guard lock(*r.GetToolLock("forecast"));
      stats = tool.org_gene->tool_stats.at("forecast");
      stats->calls += 1;
    }
    // No context was registered for this tool, so the background context is used.
    auto answer = tool.wasm_execute_func(tool.wasm_context ? tool.wasm_context : base::Background(),
                                         tool.wasm_tool_idx, {});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), "instantiate tool exec module failed: module closed");
    std::lock_guard lock(*r.GetToolLock("forecast"));
    stats->time_total += 1;
    EXPECT_EQ(tool.org_gene->name, "weather") << "the gene record outlives its registry entry";
  });

  // From here on the thread is known to have its copy of the tool, so erasing the entry cannot
  // make its lookup fail.
  call_started.wait();
  // The gene service unloads the file: items first, then the genes.
  r.tool_registry.With([](auto& items) {
    std::erase_if(items,
                  [](const auto& e) { return e.second.gene_file == "/genes/weather.orlune.gene"; });
  });
  EXPECT_EQ(r.RemoveGenesByFile("/genes/weather.orlune.gene").size(), 1u);
  EXPECT_FALSE(watch.expired()) << "the running call still holds the gene";
  gene_removed.count_down();
  // The thread's copy of the tool is the last owner of the gene. Join returns after the thread's
  // locals are destroyed, so the expiry check does not race with them.
  call.join();
  EXPECT_TRUE(watch.expired()) << "released when the call ended";
}

// Registration, lookup, locks, gene replacement and snapshots all at once;
// run under ThreadSanitizer by scripts/test.d/40-tsan.
TEST(Registries, ConcurrentRegisterAndLookup) {
  auditmanager::EventLog log;
  Registries r(log);
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> wins{0};
  {
    // Leaving the inner scope destroys the jthreads, which joins them, so the final checks read
    // the results without a lock.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Eight threads share three gene names: threads 0, 3 and 6 all build "gene0" from "/g0",
        // each with its own record, so their upserts replace one another.
        TestGene g("gene" + std::to_string(t % 3), "/g" + std::to_string(t % 3));
        g.gene->tool_stats["shared"] = std::make_shared<schemas::ToolStats>();
        for (int i = 0; i < kRounds; ++i) {
          // Only 20 names go round, so 1600 registrations compete for 20 wins.
          const std::string name = "tool" + std::to_string(i % 20);
          if (r.RegisterTool({.name = name, .gene_file = g.gene->file_name, .org_gene = g.gene}))
            ++wins;
          (void)r.RegisterTask({.name = name});
          (void)r.RegisterPrompt({.name = name});
          // Tools are not erased in this test, so a name is found as soon as any thread has
          // registered it.
          auto [tool, found] = r.GetMCPTool(name);
          EXPECT_TRUE(found);
          if (found && tool.org_gene) {
            std::lock_guard lock(*r.GetToolLock(name));
            std::shared_ptr<schemas::ToolStats> stats;
            {
              // The tool's lock protects one counter, but one gene may own several tools, and
              // threads holding different tool locks can insert into the same map. The gene's
              // stats_lock covers that insertion; the shared pointer lets the count be raised
              // after it is released.
              std::unique_lock write(tool.org_gene->stats_lock);
              auto& slot = tool.org_gene->tool_stats[name];
              if (!slot) slot = std::make_shared<schemas::ToolStats>();
              stats = slot;
            }
            stats->calls += 1;
          }
          // The periods differ so that the steps mix, and at rounds 0, 50, 100 and 150 a thread
          // upserts, lists and removes in a row.
          if (i % 10 == 0) r.UpsertGene(g.gene);
          if (i % 25 == 0) (void)r.ListGenes();
          if (i % 50 == 0) (void)r.RemoveGene(g.gene->name);
        }
      });
    }
  }
  EXPECT_EQ(wins.load(), 20) << "each name is won exactly once";
  EXPECT_EQ(r.tool_registry.items.size(), 20u);
}

}  // namespace
}  // namespace registrymanager
