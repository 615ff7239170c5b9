// The committed LLM fixture flows, loaded from their files and run end to end:
// on their fake scripts, and the chat flow also on the OpenAI-compatible
// client against a scripted service on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "base/testing/peak_memory.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/loader.h"
#include "flowmanager/testing/fake_client.h"
#include "flowmanager/testing/fake_tools.h"
#include "providers/openai/openai.h"
#include "providers/registry.h"
#include "providers/testing/fake_server.h"
#include "secretsmanager/testing/fake_keyring.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace {

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows up where
// the caller uses the text.
std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(ORLUNE_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string FlowText(const std::string& name) {
  return ReadSource("src/flowmanager/testdata/flows/" + name + ".orlune.gene.flow");
}

// Registry, client cache and script are new for each test, while the tool manager is the process's
// own and keeps its tools from one test to the next. Flows are handed pointers to these members,
// so a test's flows are locals that go first.
class FixtureFlows : public ::testing::Test {
 protected:
  // Runs before every test, so when several share a process both registrations have to succeed
  // again on what is already registered.
  void SetUp() override {
    ASSERT_TRUE(RegisterBlockKinds().ok());
    ASSERT_TRUE(testing::AddFakeTools(tools).ok());
  }

  static base::Json ScriptJson(const std::string& name) {
    return base::Json::parse(ReadSource("src/flowmanager/testdata/fake/" + name + ".json"));
  }

  // The flow `name` built on `on` and `cache`, whose model plays `script_json`
  // (the script kept in `played`).
  base::Result<std::shared_ptr<Flow>> Load(const std::string& name, const base::Json& script_json,
                                           providers::Registry& on, LLMClientCache& cache,
                                           testing::FakeScriptPtr& played) {
    // The script is parsed and its API type registered before the load, so the flow's provider
    // finds it in `on`. `played` is set first and stays with the caller, who reads the recorded
    // sends from it.
    played = TRY(testing::ParseFakeScript(script_json));
    TRY(testing::RegisterFakeAPIType(on, played));
    auto flow = TRY(LoadFlowFromStringWithDir(FlowText(name), "", {&on, &tools, &cache}));
    // An hour keeps the flow's own deadline out of the way, so a slow machine does not turn a pass
    // into a timeout.
    TRY(flow->SetTimeout(std::chrono::hours(1)));
    return flow;
  }

  // The flow `name` with its fake script, answering `input`.
  base::Result<std::vector<MessagePtr>> Run(const std::string& name, const std::string& input) {
    // Plays on the fixture's members, so `script` can be inspected after the flow itself is gone.
    // A failed load or a failed timeout returns its error through TRY.
    auto flow = TRY(Load(name, ScriptJson(name), registry, clients, script));
    return flow->Input(Value(input));
  }

  // Takes the flow as text so that a test can edit the JSON first. It registers no API type, so
  // the caller must have put the one the text names into `registry`.
  base::Result<std::vector<MessagePtr>> RunText(const std::string& text, const std::string& input) {
    auto flow = LoadFlowFromStringWithDir(text, "", {&registry, &tools, &clients});
    if (!flow.ok()) return flow.error();
    if (auto set = (*flow)->SetTimeout(std::chrono::hours(1)); !set.ok()) return set.error();
    return (*flow)->Input(Value(input));
  }

  // std::get throws when the payload is of another kind, so this also checks that the answer came
  // as an LLM message.
  static std::string Text(const MessagePtr& message) {
    return std::get<const LLMFlowMessagePayload*>(message->GetPayload())->message;
  }

  testing::FakeScriptPtr script;
  secretsmanager::testing::FakeKeyring keyring;
  // The vault hands out the address of `keyring`, and `registry` is built from the vault. Members
  // are built in the order declared and destroyed in reverse, so moving one of them would break
  // that chain.
  secretsmanager::ProviderVaultType vault{[this] { return &keyring; }};
  providers::Registry registry{vault};
  // Loaded blocks call their tools on the process's manager, as under flowrun.
  toolmanager::ToolManager& tools = toolmanager::DefaultToolManager();
  LLMClientCache clients;
};

TEST_F(FixtureFlows, ChatSendsTheQuestionAndAnswersWithTheReply) {
  auto answers = Run("llm-chat", "I am Ada.");
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(Text(answers->front()), "Hello, Ada.");
  EXPECT_EQ(answers->front()->GetTokenUsage().total_tokens, 12);

  const auto sends = script->Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].role, "user");
  EXPECT_EQ(sends[0].content, "I am Ada.");
  // Asserted, not just expected, because front() on an empty list is undefined. `content` holds
  // the new question alone, while `request` holds what was sent with it, system message first.
  ASSERT_FALSE(sends[0].request.empty());
  EXPECT_EQ(sends[0].request.front().role, "system");
  EXPECT_EQ(sends[0].request.front().content, "Answer briefly.");
  EXPECT_TRUE(sends[0].tools.empty());
  // No turn left over means the block asked the model as often as the script expects.
  EXPECT_EQ(script->TurnsLeft(), 0u);
}

TEST_F(FixtureFlows, ToolsCallTheLookupAndHandItsResultBack) {
  auto answers = Run("llm-tools", "Where is Lisbon?");
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(Text(answers->front()), "Lisbon lies in Portugal.");

  const auto sends = script->Sends();
  // One send for the question and one for the tool's result; the model's text reply to the second
  // ends the exchange.
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[0].content, "Where is Lisbon?");
  ASSERT_EQ(sends[0].tools.size(), 1u);
  EXPECT_EQ(sends[0].tools[0].function.name, "internal_fake_lookup");
  // The second turn carries only the tool's answer, tied to the model's call.
  EXPECT_TRUE(sends[1].content.empty());
  ASSERT_EQ(sends[1].tool_results.size(), 1u);
  const auto& result = sends[1].tool_results[0];
  EXPECT_EQ(result.tool_call_id, "call_1");
  EXPECT_EQ(result.function_name, "internal_fake_lookup");
  EXPECT_EQ(result.result["result"], "Portugal");
}

TEST_F(FixtureFlows, LabelRoutingAnswersThroughTheBranchTheModelChose) {
  // One fixture serves both branches: the label the model picks is overwritten before the script
  // is parsed, so the route is the one thing that changes between rounds.
  for (const std::string route : {"billing", "support"}) {
    base::Json script_json = ScriptJson("label-routing");
    // The arguments are JSON kept as text inside the JSON script, hence the escaped quotes: for
    // billing they read {"labelValue":"billing"}.
    script_json["turns"][0]["tool_calls"][0]["arguments"] = "{\"labelValue\":\"" + route + "\"}";
    // A new registry and cache for each route, so the second round cannot meet the client, and
    // with it the played-out script, of the first.
    providers::Registry route_registry{vault};
    LLMClientCache route_clients;
    auto flow = Load("label-routing", script_json, route_registry, route_clients, script);
    ASSERT_TRUE(flow.ok()) << flow.error().message();
    std::mutex mu;
    std::set<std::string> taken;
    (*flow)->SetConnectionCallback([&](const ConnectionCallbackData& edge) {
      // The lock lets edges be reported from more than one thread. Refused edges and those that
      // lead to no block are left out of the set.
      std::lock_guard guard(mu);
      if (edge.allowed && !edge.to_block.empty())
        taken.insert(edge.from_block + ">" + edge.to_block);
    });
    auto answers = (*flow)->Input(Value("My invoice is wrong."));
    ASSERT_TRUE(answers.ok()) << answers.error().message();

    ASSERT_EQ(answers->size(), 1u) << route;
    // The block passes the question on unchanged and adds the label; the model's own words do not
    // reach the answer.
    EXPECT_EQ(Text(answers->front()), "My invoice is wrong.");
    EXPECT_EQ(answers->front()->GetLabels().at("route"), route);
    // Comparing the whole set also shows that the other branch was not taken: for billing it is
    // question>triage and triage>billing, nothing else.
    EXPECT_EQ(taken, (std::set<std::string>{"question>triage", "triage>" + route}));

    const auto sends = script->Sends();
    // The first send offers the label tool, and the second returns its "Ok" to the model.
    ASSERT_EQ(sends.size(), 2u);
    ASSERT_EQ(sends[0].tools.size(), 1u);
    EXPECT_EQ(sends[0].tools[0].function.name, "internal_label_triage_route");
    ASSERT_EQ(sends[1].tool_results.size(), 1u);
    EXPECT_EQ(sends[1].tool_results[0].result, (base::Json{{"result", "Ok"}}));
    EXPECT_EQ(script->TurnsLeft(), 0u);
  }
}

// 20 000 characters of prose without a city, with "Lisbon" and "Porto" written
// over it at the given offsets.
std::string LongDocument(std::size_t lisbon_at, std::size_t porto_at) {
  // The loop stops after 345 sentences of 58 characters, 20 010 in all, and the cut brings that to
  // 20 000. Each city replaces as many characters as it has, so writing the second does not move
  // the first and the offsets passed in are the ones to expect. The two places must not overlap
  // and must lie within the text.
  std::string text;
  while (text.size() < 20000)
    text += "The river runs past the old town and the hills beyond it. ";
  text.resize(20000);
  text.replace(lisbon_at, 6, "Lisbon");
  text.replace(porto_at, 5, "Porto");
  return text;
}

// Reduces an answer's extractions to text, offset and length so they compare as a list. The cast
// is to a reference, so a message of another type throws instead of giving an empty list.
std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> Spans(const MessagePtr& answer) {
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> out;
  for (const Extraction& e : dynamic_cast<LLMFlowMessage&>(*answer).extractions)
    out.emplace_back(e.text, e.offset, e.length);
  // The model's calls of one round run in parallel, so they land in any order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FixtureFlows, ExtractReadsALongTextInChunksAndGroundsWhatItFound) {
  // Both cities lie beyond the first 4000 characters, the one chunk the scripted model reads.
  // Their offsets can therefore come only from a search of the whole document, not of the chunk.
  const std::string document = LongDocument(4321, 17654);
  auto answers = Run("extract", document);
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  const MessagePtr& found = answers->front();
  EXPECT_EQ(Text(found), document);
  EXPECT_EQ(found->GetLabels().at("extraction_count"), "2");
  EXPECT_EQ(found->GetLabels().at("finish_reason"), "complete");
  EXPECT_EQ(Spans(found), (std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{
                              {"Lisbon", 4321, 6}, {"Porto", 17654, 5}}));
  for (const Extraction& e : dynamic_cast<LLMFlowMessage&>(*found).extractions) {
    EXPECT_EQ(e.class_name, "city");
    EXPECT_EQ(e.attributes.at("country"), Value("Portugal"));
  }

  // Too long to send whole: the model is told to read chunks, and reads one.
  const auto sends = script->Sends();
  // The prompt, the chunk that was read, and the results of the extraction calls make three sends.
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].content.find(document.substr(0, 200)), std::string::npos);
  ASSERT_EQ(sends[1].tool_results.size(), 1u);
  EXPECT_EQ(sends[1].tool_results[0].result["result"], document.substr(0, 4000));
  EXPECT_EQ(script->TurnsLeft(), 0u);
}

TEST_F(FixtureFlows, TwoExtractFlowsRunAtOnceKeepTheirDocumentsApart) {
  // Loaded twice from one file, so both blocks own the same tool names; each
  // flow has a model of its own playing its own copy of the script.
  providers::Registry other_registry{vault};
  // With a cache of its own the second flow cannot be given the first one's client, which would
  // play the wrong script.
  LLMClientCache other_clients;
  testing::FakeScriptPtr other_script;
  auto one = Load("extract", ScriptJson("extract"), registry, clients, script);
  auto two = Load("extract", ScriptJson("extract"), other_registry, other_clients, other_script);
  ASSERT_TRUE(one.ok()) << one.error().message();
  ASSERT_TRUE(two.ok()) << two.error().message();
  // The offsets differ so that a mix-up shows: quotes grounded in the other document would come
  // back with its positions. The first 4000 characters differ too, as the first text has both
  // cities there and the second has none.
  const std::string text_one = LongDocument(100, 300);
  const std::string text_two = LongDocument(15000, 19000);

  // Both start as errors, so a run that stored no answer fails the checks below instead of passing
  // by accident.
  base::Result<std::vector<MessagePtr>> answers_one = base::Error("not run");
  base::Result<std::vector<MessagePtr>> answers_two = base::Error("not run");
  {
    // Each thread writes its own result, and both are joined at the closing brace before either
    // result is read.
    std::jthread run_one([&] { answers_one = (*one)->Input(Value(text_one)); });
    std::jthread run_two([&] { answers_two = (*two)->Input(Value(text_two)); });
  }
  ASSERT_TRUE(answers_one.ok()) << answers_one.error().message();
  ASSERT_TRUE(answers_two.ok()) << answers_two.error().message();
  ASSERT_EQ(answers_one->size(), 1u);
  ASSERT_EQ(answers_two->size(), 1u);
  using Found = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;
  EXPECT_EQ(Spans(answers_one->front()), (Found{{"Lisbon", 100, 6}, {"Porto", 300, 5}}));
  EXPECT_EQ(Spans(answers_two->front()), (Found{{"Lisbon", 15000, 6}, {"Porto", 19000, 5}}));
  EXPECT_EQ(answers_one->front()->GetLabels().at("extraction_count"), "2");
  EXPECT_EQ(answers_two->front()->GetLabels().at("extraction_count"), "2");
  // Each model read its own document.
  EXPECT_EQ(script->Sends().at(1).tool_results.at(0).result["result"], text_one.substr(0, 4000));
  EXPECT_EQ(other_script->Sends().at(1).tool_results.at(0).result["result"],
            text_two.substr(0, 4000));
}

// Named for the integration entry, which runs the suites that use a socket.
class OpenAIFixtureFlows : public FixtureFlows {};

TEST_F(OpenAIFixtureFlows, AdapterRunsTheChatFlow) {
  auto server = providers::testing::FakeServer::Start();
  ASSERT_TRUE(server.ok()) << server.error().message();
  ASSERT_TRUE(
      (*server)
          ->ScriptJson(base::Json::parse(ReadSource("tests/fixtures/openai/stream_text.json")))
          .ok());
  // The adapter has to be registered before RunText loads a flow whose provider names "openai".
  ASSERT_TRUE(openai::Register(registry).ok());
  // Keeps the committed flow and redirects its provider alone. Base URL and endpoint join to
  // /v1/chat/completions on the fake server.
  base::Json document = base::Json::parse(FlowText("llm-chat"));
  document["providers"][0]["api_type"] = "openai";
  document["providers"][0]["base_url"] = (*server)->URL("/v1");
  document["providers"][0]["chat_endpoint"] = "/chat/completions";

  auto answers = RunText(document.dump(), "I am Ada.");
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  // This text comes from the recorded stream, not from the fake script, which answers "Hello,
  // Ada.", so the reply did travel over HTTP.
  EXPECT_EQ(Text(answers->front()), "Hello, world");
  EXPECT_EQ(answers->front()->GetTokenUsage().total_tokens, 14);

  const auto requests = (*server)->Requests();
  ASSERT_EQ(requests.size(), 1u);
  const base::Json body = base::Json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "any");
  // The lower bound covers the two entries read below: the system message at the front and the
  // question at the back.
  ASSERT_GE(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"], "Answer briefly.");
  EXPECT_EQ(body["messages"].back()["role"], "user");
  EXPECT_EQ(body["messages"].back()["content"], "I am Ada.");
}

// Two runs of one flow file at once, on one shared client: the first run's
// stream stalls and the run is cancelled; the second answers meanwhile. Each
// run keeps its own conversation, history window, token totals and
// cancellation, and the cancelled run's stream is given up at once.
TEST_F(OpenAIFixtureFlows, TwoRunsOfOneFlowKeepToThemselves) {
  auto server = providers::testing::FakeServer::Start();
  ASSERT_TRUE(server.ok()) << server.error().message();
  // Takes the one recorded reply out of its file, so that it can be queued behind the stalling
  // one.
  const base::Json answer = base::Json::parse(ReadSource(
      "tests/fixtures/openai/stream_text.json"))["routes"]["POST /v1/chat/completions"][0];
  // Sends the start of an answer and then holds the stream open, so the first run is caught in the
  // middle of reading.
  const base::Json stalls = {
      {"events",
       {{{"data", {{"choices", {{{"index", 0}, {"delta", {{"content", "Hel"}}}}}}}}},
        {{"stall", true}}}}};
  // Replies are given out in the order of the requests: the first to arrive gets the stall, the
  // second the answer. The test must therefore control which flow asks first.
  ASSERT_TRUE(
      (*server)->ScriptJson({{"routes", {{"POST /v1/chat/completions", {stalls, answer}}}}}).ok());
  std::promise<void> first_request;
  std::once_flag once;
  (*server)->OnRequest([&](const providers::testing::RecordedRequest&) {
    // The hook runs for the second request as well, and setting a promise twice throws, so
    // call_once lets the first through alone.
    std::call_once(once, [&] { first_request.set_value(); });
  });
  ASSERT_TRUE(openai::Register(registry).ok());
  base::Json document = base::Json::parse(FlowText("llm-chat"));
  document["providers"][0]["api_type"] = "openai";
  document["providers"][0]["base_url"] = (*server)->URL("/v1");
  document["providers"][0]["chat_endpoint"] = "/chat/completions";
  // The second copy keeps its whole history; the first sends only its last message.
  base::Json capped = document;
  capped["blocks"][1]["parameters"]["max_history"] = 1;

  // Both flows are loaded with the same registry and client cache, which is what makes them share
  // a client.
  auto load = [&](const base::Json& doc) {
    auto flow = LoadFlowFromStringWithDir(doc.dump(), "", {&registry, &tools, &clients});
    EXPECT_TRUE(flow.ok()) << flow.error().message();
    EXPECT_TRUE((*flow)->SetTimeout(std::chrono::hours(1)).ok());
    return *flow;
  };
  // Finds the block by its name in the flow file and gives null when there is none or it is of
  // another kind.
  auto model = [](Flow& flow) {
    for (const BlockPtr& block : flow.GetBlocks())
      if (block->GetName() == "model") return std::dynamic_pointer_cast<BlockLLMDefault>(block);
    return std::shared_ptr<BlockLLMDefault>();
  };
  std::shared_ptr<Flow> one = load(capped);
  std::shared_ptr<Flow> two = load(document);
  // Without a shared client the separation checked below would hold trivially, so the test stops
  // here if the cache gave out two.
  ASSERT_EQ(model(*one)->GetBlockClient(), model(*two)->GetBlockClient()) << "one shared client";
  // Each conversation is seeded with words of its own before the runs, so a message that strays
  // into the other request can be recognised.
  ASSERT_TRUE(model(*one)
                  ->ReplaceSessionHistory({{.role = "user", .content = "earlier one"},
                                           {.role = "assistant", .content = "noted one"}})
                  .ok());
  ASSERT_TRUE(model(*two)
                  ->ReplaceSessionHistory({{.role = "user", .content = "earlier two"},
                                           {.role = "assistant", .content = "noted two"}})
                  .ok());

  // The async policy is needed: a deferred task would not start until get(), and the wait on the
  // next line would never end.
  auto stalled = std::async(std::launch::async, [&] { return one->Input(Value("first")); });
  // Once the server has the first request, the stalling reply belongs to `one`, and the request of
  // `two` is sure to come second.
  first_request.get_future().wait();
  auto answered = two->Input(Value("second"));
  ASSERT_TRUE(answered.ok()) << answered.error().message();
  ASSERT_EQ(answered->size(), 1u);
  EXPECT_EQ(Text(answered->front()), "Hello, world");

  // Cancels from this thread while the other is blocked in Input; get() then collects the error
  // that Input returned.
  one->CancelExecution();
  auto canceled = stalled.get();
  ASSERT_FALSE(canceled.ok());
  EXPECT_EQ(canceled.error().message(), "flow execution canceled");
  // The stalled exchange ended because the client left it, not at a deadline.
  EXPECT_TRUE((*server)->StreamsEnded(std::chrono::milliseconds(1000)));

  // The usage arrives at the end of a stream: the second run read that far and counts 14, while
  // the first was cut off before it.
  EXPECT_EQ(two->GetTotalTokenUsage().total_tokens, 14);
  EXPECT_EQ(one->GetTotalTokenUsage().total_tokens, 0) << "the cancelled run was told nothing";
  EXPECT_FALSE(two->IsCanceled());

  const auto requests = (*server)->Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto contents = [](const std::string& body) {
    std::vector<std::string> out;
    const base::Json sent = base::Json::parse(body);
    for (const auto& m : sent["messages"])
      out.push_back(m["content"]);
    return out;
  };
  // A window of 1 drops both seeded messages and keeps the new question. The system message goes
  // out besides the window and does not use it up.
  EXPECT_EQ(contents(requests[0].body), (std::vector<std::string>{"Answer briefly.", "first"}));
  EXPECT_EQ(contents(requests[1].body),
            (std::vector<std::string>{"Answer briefly.", "earlier two", "noted two", "second"}));
  EXPECT_EQ(model(*one)->CurrentSession()->policy().keep_last_n, 1);
  // An unset window counts as 0 here and fails, so the uncapped flow must carry a default above 1.
  EXPECT_GT(model(*two)->CurrentSession()->policy().keep_last_n.value_or(0), 1);
}

// A model block in a loop: each turn it answers 16 KiB, and a relay hands the
// answer back as its next question, for 1500 turns. The block sends its
// window of two messages and keeps a bounded tail of its conversation, so the
// process holds no more after the last turn than after the first few.
TEST_F(OpenAIFixtureFlows, AModelInALoopHoldsNoMoreAfterManyTurns) {
  constexpr int kTurns = 1500;
  auto server = providers::testing::FakeServer::Start();
  ASSERT_TRUE(server.ok()) << server.error().message();
  (*server)->KeepNewestRequests(1);
  // One delta of 4096 characters, sent four times by the reply below, makes the 16 384 of each
  // answer.
  const base::Json delta = {
      {"choices", {{{"index", 0}, {"delta", {{"content", std::string(4096, 'x')}}}}}}};
  const base::Json stop = {
      {"choices", {{{"index", 0}, {"delta", base::Json::object()}, {"finish_reason", "stop"}}}}};
  // The usage comes in a chunk without choices, after the stop. Its 14 tokens a turn are what the
  // loop counts by.
  const base::Json usage = {
      {"choices", base::Json::array()},
      {"usage", {{"prompt_tokens", 11}, {"completion_tokens", 3}, {"total_tokens", 14}}}};
  const base::Json reply = {{"events",
                             {{{"data", delta}, {"repeat", 4}},
                              {{"data", stop}},
                              {{"data", usage}},
                              {{"data", "[DONE]"}}}}};
  // The route lists a single reply, which has to serve all 1500 requests.
  ASSERT_TRUE((*server)->ScriptJson({{"routes", {{"POST /v1/chat/completions", {reply}}}}}).ok());
  ASSERT_TRUE(openai::Register(registry).ok());

  base::Json document = base::Json::parse(FlowText("llm-chat"));
  document["providers"][0]["api_type"] = "openai";
  document["providers"][0]["base_url"] = (*server)->URL("/v1");
  document["providers"][0]["chat_endpoint"] = "/chat/completions";
  document["blocks"][1]["parameters"]["max_history"] = 2;
  document["blocks"].push_back({{"name", "relay"},
                                {"description", ""},
                                {"type", "Expression Block"},
                                {"parameters", {{"expression", "messageText"}}}});
  const std::string total = "TotalTokenUsage.TotalTokens";
  // 14 tokens for each of 1500 turns make 21 000. After turn 1499 the total is 20 986 and the
  // relay goes back to the model; after turn 1500 it reaches the limit and goes to the answer.
  const std::string last = std::to_string(14 * kTurns);
  // Replaces the connections of the flow file. The relay's two filters are exact opposites, so for
  // any total one of its edges is open and the other closed; a gap between them would end the run
  // early or without an answer.
  document["connections"] = {
      {{"from_block", "question"}, {"to_blocks", {"model"}}, {"type", 20007}},
      {{"from_block", "model"}, {"to_blocks", {"relay"}}, {"type", 20009}},
      {{"from_block", "relay"},
       {"to_blocks", {"model"}},
       {"type", 20007},
       {"filter_expression", total + " < " + last}},
      {{"from_block", "relay"},
       {"to_blocks", {"answer"}},
       {"type", 20007},
       {"filter_expression", total + " >= " + last}}};
  auto flow = LoadFlowFromStringWithDir(document.dump(), "", {&registry, &tools, &clients});
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  ASSERT_TRUE((*flow)->SetTimeout(std::chrono::hours(1)).ok());

  // Measured after the flow is loaded, so loading does not count as growth. Where the peak cannot
  // be reset the memory check is skipped, and in sanitizer builds it is compiled out, which would
  // leave both variables unused.
  [[maybe_unused]] const bool reset = base::testing::ResetPeakRSS();
  [[maybe_unused]] const std::uint64_t before = base::testing::CurrentRSS();
  // A single Input call drives all the turns and returns when the relay's second edge opens.
  auto answers = (*flow)->Input(Value("Begin."));
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(Text(answers->front()).size(), 16384u);
  EXPECT_EQ((*flow)->GetTotalTokenUsage().total_tokens, 14 * kTurns);

  // The last request sent the system message and the window, which opens
  // with the question.
  const auto requests = (*server)->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // A window of two would hold the last answer and the new question; as it has to open with a
  // question the answer falls away, which leaves the system message and one more.
  EXPECT_EQ(base::Json::parse(requests[0].body)["messages"].size(), 2u);
  std::shared_ptr<BlockLLMDefault> model;
  for (const BlockPtr& block : (*flow)->GetBlocks())
    if (block->GetName() == "model") model = std::dynamic_pointer_cast<BlockLLMDefault>(block);
  ASSERT_NE(model, nullptr);
  // Before the last turn the tail was cut; the turn added its question and answer.
  EXPECT_LE(model->CurrentSession()->messages().size(), 1 + kStoredConversation + 2);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The whole conversation would be 1500 turns of 32 KiB, 47 MiB of text alone.
  if (reset) {
    const std::uint64_t peak = base::testing::PeakRSS();
    // The values are unsigned, so a peak below the starting size would wrap to a huge number;
    // taking the smaller of the two gives 0 instead. The limit of 32 MiB lies below the 47 MiB
    // that keeping all the text would need.
    EXPECT_LT(peak - std::min(before, peak), std::uint64_t{32} << 20)
        << (peak - before) / 1024 << " KiB";
  }
#endif
}

}  // namespace
}  // namespace flowmanager::blocks
