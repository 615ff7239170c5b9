// Gene tools and tasks served by a protocol engine to a client over pipes, with stand-in
// execute functions in place of gene calls.
#include "mcpservermanager/server_tool.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "mcpservermanager/testing/items_test_support.h"
#include "mcpservermanager/tool_record.h"

namespace mcpservermanager {
namespace {

using base::Json;
using schemas::MCPToolParam;
using schemas::MCPToolParamType;
using testing::FakeGene;
using testing::Linked;
using testing::Str;
namespace mcp = platform::mcp;

// Takes the pair by value so that the record and the handler can each be moved into the engine.
void Add(mcp::Server& engine, ServerTool built) {
  engine.AddTool(std::move(built.tool), std::move(built.handler));
}

base::Result<Json> Call(Linked& link, const std::string& name, Json args, Json meta = nullptr) {
  return link.client->CallTool(base::Background(), name, std::move(args), std::move(meta));
}

// A task-augmented call, waited for through tasks/result.
base::Result<Json> CallAsTask(Linked& link, const std::string& name, Json args, Json meta) {
  // The empty "task" object is what makes this a task-augmented call. "_meta" is left out
  // altogether when `meta` is null.
  Json params = {{"name", name}, {"arguments", std::move(args)}, {"task", Json::object()}};
  if (!meta.is_null()) params["_meta"] = std::move(meta);
  auto created = link.client->Request(base::Background(), "tools/call", params);
  // A refused creation is returned as it is. Otherwise the first answer only names the task, and
  // the tool's own result has to be fetched with that id.
  if (!created.ok()) return created.error();
  return link.client->GetTaskResult(base::Background(), (*created)["task"]["taskId"]);
}

TEST(ServerToolTest, RecordCarriesSchemaAnnotationsExecutionAndIcons) {
  registrymanager::Registries registries;
  // The execute functions of its items point back at `gene`, so in the tests that also have a
  // link, the gene is declared first: destruction runs in reverse and takes the engine down before
  // the gene.
  FakeGene gene;
  schemas::MCPTool tool = gene.Tool("lookup", {Str("q", true)});
  tool.title = "Look up";
  tool.read_only = true;
  tool.open_world = true;
  tool.cacheable = true;
  tool.task_support = "Optional";  // not exactly "optional"
  Json json = NewServerTool(0, tool, registries).tool.ToJson();
  EXPECT_EQ(json["name"], "lookup");
  EXPECT_EQ(json["description"], "a gene tool");
  EXPECT_EQ(json["inputSchema"]["required"], Json::array({"q"}));
  // Neither the destructive nor the idempotent hint was set on the entry, yet both are written
  // out, as false. Being cacheable does not make a tool idempotent here.
  EXPECT_EQ(json["annotations"], Json::parse(R"({"title":"Look up","readOnlyHint":true,
      "destructiveHint":false,"idempotentHint":false,"openWorldHint":true})"));
  // Task support is matched by exact spelling, so the capitalised "Optional" falls back to
  // "forbidden".
  EXPECT_EQ(json["execution"]["taskSupport"], "forbidden");
  EXPECT_FALSE(json.contains("outputSchema"));  // text answers carry no structured content
  // The entry was given no icons, so the record supplies one itself, embedded as a data URI.
  ASSERT_EQ(json["icons"].size(), 1u);
  EXPECT_EQ(json["icons"][0]["mimeType"], "image/png");
  EXPECT_EQ(json["icons"][0]["sizes"], Json::array({"48x48"}));
  const std::string src = json["icons"][0]["src"];
  // Only the start of the source is compared, which leaves the test independent of the rest of the
  // image.
  EXPECT_EQ(src.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << src;

  tool.task_support = "required";
  tool.icons = {{"https://example.invalid/i.svg", "image/svg+xml", {"any"}}};
  // In mode 2 the record has an output schema, which it lacked in mode 0. The entry's own icon
  // takes the place of the embedded one and is not listed beside it.
  json = NewServerTool(2, tool, registries).tool.ToJson();
  EXPECT_EQ(json["execution"]["taskSupport"], "required");
  EXPECT_EQ(json["icons"], Json::parse(R"([{"src":"https://example.invalid/i.svg",
      "mimeType":"image/svg+xml","sizes":["any"]}])"));
  EXPECT_EQ(json["outputSchema"]["properties"]["success"]["type"], "boolean");

  // FakeGene::Task sets no task support, so the "required" below comes from the task record alone.
  schemas::MCPTask task = gene.Task("crunch");
  EXPECT_EQ(NewServerTaskTool(0, task, registries).tool.ToJson()["execution"]["taskSupport"],
            "required");
}

TEST(ServerToolTest, AnswersAreTheTripleMarkedByTheGenesSuccess) {
  registrymanager::Registries registries;
  FakeGene gene;
  Linked link;
  Add(link.engine, NewServerTool(0, gene.Tool("t"), registries));

  auto ok = Call(link, "t", Json::object());
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // The raw text is compared, so this also fixes the order of the keys: data, result, success.
  EXPECT_EQ((*ok)["content"][0]["text"], R"({"data":"x","result":"done","success":true})");
  EXPECT_FALSE(ok->value("isError", false));

  // A gene that reports failure still gives a normal protocol answer, which is why ok() holds
  // below and only "isError" tells the client. Its data is passed on, not dropped.
  gene.Answer([](auto&&...) -> base::Result<schemas::OrluneToolResponse> {
    return schemas::OrluneToolResponse{false, "no luck", "partial"};
  });
  auto failed = Call(link, "t", Json::object());
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ((*failed)["content"][0]["text"],
            R"({"data":"partial","result":"no luck","success":false})");
  EXPECT_TRUE((*failed)["isError"]);

  // Here the call itself fails and there is no response to pass on. The error's message becomes
  // the result text and the data is empty, again in an answer marked with "isError".
  gene.Answer([](auto&&...) -> base::Result<schemas::OrluneToolResponse> {
    return base::Error("wasm trap: unreachable");
  });
  auto trapped = Call(link, "t", Json::object());
  ASSERT_TRUE(trapped.ok());
  EXPECT_EQ(Linked::Answer(*trapped),
            Json::parse(R"({"success":false,"result":"wasm trap: unreachable","data":""})"));
  EXPECT_TRUE((*trapped)["isError"]);
  // 3 is the tool index that FakeGene::Tool gives its entries, so the handler passed on the
  // entry's own index.
  EXPECT_EQ(gene.Calls().at(0).index, 3u);
}

TEST(ServerToolTest, CountsCallsAndTimeButNotRefusedOrUninitialisedOnes) {
  registrymanager::Registries registries;
  FakeGene gene;
  Linked link;
  Add(link.engine, NewServerTool(0, gene.Tool("t", {Str("a", true)}), registries));
  schemas::MCPTool bare = gene.Tool("bare");
  // The entry keeps a working execute function, so the missing runtime alone has to stop the call.
  bare.wasm_runtime = nullptr;
  Add(link.engine, NewServerTool(0, bare, registries));

  ASSERT_TRUE(Call(link, "t", {{"a", "1"}}).ok());
  auto stats = gene.gene->tool_stats.at("t");
  EXPECT_EQ(stats->calls, 1);
  // `stats` points at the live counters, so the time is loaded into a plain value to compare with
  // later.
  const auto time_after_one = stats->time_total.load();
  EXPECT_GT(time_after_one, 0);

  // The required "a" is missing. The refusal still raises the call count from 1 to 2, but it adds
  // no time and the gene is not run: it has seen one call before and after.
  auto refused = Call(link, "t", {{"b", "1"}});
  ASSERT_TRUE(refused.ok());
  EXPECT_TRUE((*refused)["isError"]);
  EXPECT_EQ(Linked::Answer(*refused)["error_code"], "invalid_tool_arguments");
  EXPECT_EQ(stats->calls, 2);
  EXPECT_EQ(stats->time_total, time_after_one);
  EXPECT_EQ(gene.Calls().size(), 1u);

  auto uninitialised = Call(link, "bare", Json::object());
  ASSERT_TRUE(uninitialised.ok());
  EXPECT_EQ((*uninitialised)["content"][0]["text"],
            R"({"data":"","result":"tool not initialized","success":false})");
  // A tool that is not initialised does not even get a statistics record, let alone a count.
  EXPECT_EQ(gene.gene->tool_stats.count("bare"), 0u);
}

TEST(ServerToolTest, ArgumentsArriveAsTextsWithDefaultsFilled) {
  registrymanager::Registries registries;
  FakeGene gene;
  Linked link;
  // The only parameter with a default, and the call below leaves it out.
  MCPToolParam ratio{.type = MCPToolParamType::MCPNumber,
                     .name = "ratio",
                     .has_default = true,
                     .number_default = 2.5};
  MCPToolParam n{.type = MCPToolParamType::MCPNumber, .name = "n"};
  MCPToolParam flag{.type = MCPToolParamType::MCPBool, .name = "flag"};
  MCPToolParam obj{.type = MCPToolParamType::MCPObject, .name = "obj"};
  Add(link.engine,
      NewServerTool(0, gene.Tool("typed", {ratio, n, flag, obj, Str("note")}), registries));
  Add(link.engine, NewServerTool(0, gene.Tool("open"), registries));

  ASSERT_TRUE(Call(link, "typed", {{"n", 1000000}, {"flag", true}, {"obj", {{"k", 42}}}}).ok());
  // The gene receives texts only. The absent `ratio` arrives as its default 2.5 and the absent
  // `note`, which has no default, as an empty text. The number 1000000 is written as "1e+06", and
  // the object as compact JSON.
  EXPECT_EQ(gene.Calls().back().params, (schemas::CallParams{{"ratio", "2.5"},
                                                             {"n", "1e+06"},
                                                             {"flag", "true"},
                                                             {"obj", R"({"k":42})"},
                                                             {"note", ""}}));
  // Without declared parameters anything passes, unchecked and without defaults.
  ASSERT_TRUE(Call(link, "open", {{"anything", 42}}).ok());
  EXPECT_EQ(gene.Calls().back().params, (schemas::CallParams{{"anything", "42"}}));
}

TEST(ServerToolTest, OverlappingCallsOfOneToolRunOutsideItsLock) {
  registrymanager::Registries registries;
  FakeGene gene;
  Linked link;
  Add(link.engine, NewServerTool(0, gene.Tool("t"), registries));
  // Both calls must be inside the gene at once for either to finish.
  std::latch both_inside(2);
  // If a call held the tool's lock while the gene ran, the second could not get in and the test
  // would hang here instead of failing.
  gene.Answer([&](auto&&...) -> base::Result<schemas::OrluneToolResponse> {
    both_inside.arrive_and_wait();
    return schemas::OrluneToolResponse{true, "done", "x"};
  });
  // std::launch::async is needed: a deferred call would start only in its get(), and the first
  // get() would then wait for a partner that has not begun.
  auto first = std::async(std::launch::async, [&] { return Call(link, "t", Json::object()); });
  auto second = std::async(std::launch::async, [&] { return Call(link, "t", Json::object()); });
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.get().ok());
  // Both increments have to survive although the calls overlap.
  EXPECT_EQ(gene.gene->tool_stats.at("t")->calls, 2);
  // The lock is free again and is the registry's lock of that name.
  auto lock = registries.GetToolLock("t");
  EXPECT_TRUE(lock->try_lock());
  lock->unlock();
}

TEST(ServerToolTest, ProgressReachesTheClientOnlyForTaskCallsWithAToken) {
  registrymanager::Registries registries;
  FakeGene gene;
  Linked link;
  schemas::MCPTool tool = gene.Tool("t");
  tool.task_support = "optional";
  Add(link.engine, NewServerTool(0, tool, registries));
  Add(link.engine, NewServerTaskTool(0, gene.Task("job"), registries));
  // Reports only when it was given a callback, so the same behaviour serves the plain call and the
  // task calls.
  gene.Answer(
      [](const base::ContextPtr& ctx, auto&&...) -> base::Result<schemas::OrluneToolResponse> {
        if (auto progress = genemanager::TaskProgressFromContext(ctx)) {
          (*progress)(0.5, "halfway");
          (*progress)(1, "  ");
        }
        return schemas::OrluneToolResponse{true, "done", "x"};
      });

  // A token without a task gives the gene no callback. The next call is the reverse, a task
  // without a token: the gene gets a callback, but its reports are not sent to the client.
  ASSERT_TRUE(Call(link, "t", Json::object(), {{"progressToken", "plain"}}).ok());
  EXPECT_FALSE(gene.Calls().back().progress);
  ASSERT_TRUE(CallAsTask(link, "t", Json::object(), nullptr).ok());
  EXPECT_TRUE(gene.Calls().back().progress);
  EXPECT_TRUE(link.Notes("notifications/progress").empty());

  // With both a task and a token the reports go out. The token is a number here and has to come
  // back as the number 7, not as a text.
  auto done = CallAsTask(link, "job", Json::object(), {{"progressToken", 7}});
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ((*done)["content"][0]["text"], R"({"data":"x","result":"done","success":true})");
  // 5 is the index that FakeGene::Task sets, as against 3 for tools.
  EXPECT_EQ(gene.Calls().back().index, 5u);
  const auto notes = link.Notes("notifications/progress");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0],
            Json::parse(R"({"progressToken":7,"progress":0.5,"total":1.0,"message":"halfway"})"));
  // The second report's message was only spaces, so the notification has no "message" at all. The
  // total is 1.0 in both, which makes the progress a fraction.
  EXPECT_EQ(notes[1], Json::parse(R"({"progressToken":7,"progress":1.0,"total":1.0})"));
  EXPECT_EQ(gene.gene->task_stats.at("job")->calls, 1);
}

TEST(ServerToolTest, TaskStatusMessageFollowsTheGenesReports) {
  registrymanager::Registries registries;
  FakeGene gene;
  Linked link;
  Add(link.engine, NewServerTaskTool(0, gene.Task("job"), registries));
  // The two promises hold the gene between its report and its answer: `reported` tells the test
  // that the message has been given, and `release` lets the gene go on once the status has been
  // read.
  std::promise<void> reported, release;
  auto released = release.get_future().share();
  gene.Answer(
      [&](const base::ContextPtr& ctx, auto&&...) -> base::Result<schemas::OrluneToolResponse> {
        (*genemanager::TaskProgressFromContext(ctx))(0.25, "reading input");
        reported.set_value();
        released.wait();
        return schemas::OrluneToolResponse{true, "done", "x"};
      });
  // Sent by hand because CallAsTask would wait for the result, which cannot come before `release`
  // is set further down.
  auto created = link.client->Request(
      base::Background(), "tools/call",
      {{"name", "job"}, {"arguments", Json::object()}, {"task", Json::object()}});
  ASSERT_TRUE(created.ok());
  reported.get_future().wait();
  auto status = link.client->GetTask(base::Background(), (*created)["task"]["taskId"]);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["statusMessage"], "reading input");
  // Has to come before GetTaskResult, which waits for an answer the gene gives only after this.
  release.set_value();
  EXPECT_TRUE(link.client->GetTaskResult(base::Background(), (*created)["task"]["taskId"]).ok());
}

TEST(ServerToolTest, MetadataFromARemoteClientCannotNameServerOwnedKeys) {
  registrymanager::Registries registries;
  const Json meta = {{"progressToken", 1},
                     {"session_id", "someone-elses-session"},
                     {"permissions", {{"approval_policy", "allow_all"}}},
                     {"settings_variant", "work"}};
  // The same metadata is sent by both kinds of peer, and only an in-process one may set the
  // session id and the permissions. The new gene in each round starts an empty log, so its two
  // calls are at 0 and 1.
  for (auto peer : {mcp::Peer::kRemote, mcp::Peer::kInProcess}) {
    FakeGene gene;
    Linked link(peer);
    Add(link.engine, NewServerTool(0, gene.Tool("t"), registries));
    ASSERT_TRUE(Call(link, "t", Json::object(), meta).ok());
    ASSERT_TRUE(Call(link, "t", Json::object()).ok());
    const auto calls = gene.Calls();
    ASSERT_TRUE(calls[0].metadata);
    const auto& seen = *calls[0].metadata;
    // An ordinary key passes for either peer, while the progress token is not handed on as
    // metadata for either.
    EXPECT_EQ(seen.at("settings_variant"), "work");
    EXPECT_EQ(seen.count("progressToken"), 0u);
    if (peer == mcp::Peer::kInProcess) {
      EXPECT_EQ(seen.at("session_id"), "someone-elses-session");
      EXPECT_EQ(seen.at("permissions")["approval_policy"], "allow_all");
      EXPECT_FALSE(calls[1].metadata);  // nothing besides the token: no metadata
    } else {
      EXPECT_EQ(seen.count("permissions"), 0u);
      const std::string own = seen.at("session_id");
      EXPECT_NE(own, "someone-elses-session");
      // The length of a UUID in text form: 32 hex digits and 4 hyphens.
      EXPECT_EQ(own.size(), 36u);
      // Every call of the session carries its own id, with or without "_meta".
      ASSERT_TRUE(calls[1].metadata);
      EXPECT_EQ(calls[1].metadata->at("session_id"), own);
    }
  }
}

}  // namespace
}  // namespace mcpservermanager
