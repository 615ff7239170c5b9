/*
 * Checks what blocks rely on when they pass messages on: constructor defaults, key lookup, time
 * stamps, snapshot limits, the exact JSON text and, above all, that a copy and its source do not
 * disturb each other. The copy tests change one side and then compare both, first field by field,
 * then on traces of several lengths, and last from many threads at once. Infos and Numbered reduce
 * traces to lists of info texts, so that an expected trace can be built as a plain vector.
 */
#include "flowmanager/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "flowmanager/flow.h"

namespace flowmanager {
namespace {

TEST(Message, NewMessages) {
  auto llm = NewLLMFlowMessage("writer", "hello", "complete", {schemas::NewTextPart("hello")});
  EXPECT_EQ(llm->GetMessageType(), MessageTypeLLM);
  EXPECT_EQ(String(llm->GetMessageType()), "LLM Message");
  EXPECT_EQ(llm->GetSender(), "writer");
  EXPECT_EQ(std::get<const LLMFlowMessagePayload*>(llm->GetPayload())->message, "hello");
  EXPECT_NE(llm->trace_start, Clock::time_point{});
  EXPECT_EQ(llm->GetFlow(), nullptr);
  EXPECT_TRUE(llm->GetLabels().empty());
  EXPECT_TRUE(llm->GetHistory().empty());

  // The payload comes back as a pointer to the stored Value, so it is dereferenced to compare
  // contents rather than addresses.
  auto image = NewDefaultFlowMessage(MessageTypeImage, Bytes{0x89, 'P'});
  EXPECT_EQ(*std::get<const Value*>(image->GetPayload()), Value(Bytes{0x89, 'P'}));
  EXPECT_TRUE(image->GetSender().empty());
}

TEST(Message, KeyValueStoreAndLabels) {
  auto m = NewLLMFlowMessage("", "", "", {});
  EXPECT_FALSE(m->KVGet("redactionMap").has_value());
  m->KVSet("_agent_depth", 2);
  // A null value is stored under its key, so the lookup below must report it as present; only a
  // missing key gives none.
  m->KVSet("empty", nullptr);
  EXPECT_EQ(m->KVGet("_agent_depth"), Value(2));
  EXPECT_TRUE(m->KVGet("empty").has_value());

  m->SetLabels({{"a", "0"}, {"b", "2"}});
  // The second call overwrites "a" and must leave "b" alone, which shows that labels are merged
  // and not replaced as a whole.
  m->SetLabels({{"a", "1"}});
  EXPECT_EQ(m->GetLabels(), (TextMap{{"a", "1"}, {"b", "2"}}));
}

TEST(Message, TraceEventsAreStampedWhenZero) {
  auto m = NewDefaultFlowMessage(MessageTypeAudio, "x");
  m->AddTrace("working");
  // Any time other than the clock's zero point will do; this one is far from now, so a wrongly
  // restamped event would be noticed.
  const auto set = Clock::time_point{} + std::chrono::hours(1000);
  m->AddTraceEvent(TraceEvent{.timestamp = set, .event_type = "tool_call"});
  m->AddTraceEvent(TraceEvent{.event_type = "block_exit"});
  ASSERT_EQ(m->GetTrace().size(), 3u);
  EXPECT_EQ(m->GetTrace()[0].event_type, "block_activity");
  EXPECT_EQ(m->GetTrace()[0].detail.info, "working");
  EXPECT_NE(m->GetTrace()[0].timestamp, Clock::time_point{});
  EXPECT_EQ(m->GetTrace()[1].timestamp, set);
  EXPECT_NE(m->GetTrace()[2].timestamp, Clock::time_point{});
}

// Forked run threads work on copies; nothing a copy appends or changes may
// show in its source. History entries stay shared handles.
TEST(Message, DeepCopiesAreIndependent) {
  auto m1 = NewLLMFlowMessage("", "one", "", {});
  auto m2 = NewLLMFlowMessage("", "two", "", {});
  auto m3 = NewLLMFlowMessage("", "three", "", {});
  auto flow = NewFlow("F", "", "");

  // One message of each class, so that both DeepCopy overrides go through the same checks.
  std::vector<std::shared_ptr<DefaultFlowMessage>> sources = {
      NewDefaultFlowMessage(MessageTypeImage, ValueList{"a"}),
      NewLLMFlowMessage("s", "text", "complete", {schemas::NewTextPart("p")})};
  for (const auto& source : sources) {
    source->AddHistory(m1);
    source->AddHistory(m2);
    source->KVSet("redactionMap", TextMap{{"<<<REDACTED-PERSON-1>>>", "Alice"}});
    source->SetLabels({{"tone", "calm"}});
    source->AddTraceEvent(TraceEvent{
        .event_type = "connection_eval",
        .detail = {.input_snapshot = MessageSnapshot{.labels = {{"k", "v"}}, .kv_keys = {"x"}},
                   .filter_env = {{"Label", ValueMap{{"tone", "calm"}}}}}});
    source->SetFlow(flow);

    MessagePtr copy = source->DeepCopy();
    ASSERT_EQ(copy->GetMessageType(), source->GetMessageType());
    EXPECT_EQ(copy->GetFlow(), flow);
    ASSERT_EQ(copy->GetHistory().size(), 2u);
    // Comparing handles, not contents: the copy must hold the very same entries.
    EXPECT_EQ(copy->GetHistory()[0], m1);
    EXPECT_EQ(copy->GetHistory()[1], m2);

    // From here the copy is changed in every way the source could notice: a new entry, new and
    // changed keys, a changed label, an added event and edits inside an event both sides started
    // with.
    copy->AddHistory(m3);
    copy->KVSet("extra", 1);
    copy->GetLabels()["tone"] = "angry";
    copy->AddTrace("more");
    copy->GetTrace()[0].detail.input_snapshot->labels["k"] = "changed";
    copy->GetTrace()[0].detail.filter_env["Label"] = nullptr;
    // KVGet hands out a copy, so clearing the map changes nothing until KVSet puts it back. If the
    // stored map were shared, the source would lose its entry here.
    auto stored = copy->KVGet("redactionMap");
    stored->get_if<TextMap>()->clear();
    copy->KVSet("redactionMap", *stored);

    EXPECT_EQ(source->GetHistory().size(), 2u);
    EXPECT_FALSE(source->KVGet("extra").has_value());
    EXPECT_EQ(source->KVGet("redactionMap")->get_if<TextMap>()->size(), 1u);
    EXPECT_EQ(source->GetLabels().at("tone"), "calm");
    ASSERT_EQ(source->GetTrace().size(), 1u);
    EXPECT_EQ(source->GetTrace()[0].detail.input_snapshot->labels.at("k"), "v");
    EXPECT_FALSE(source->GetTrace()[0].detail.filter_env.at("Label").is_null());
  }

  // The second source is the LLM message, so the cast is valid. Its parts and extractions lie
  // outside the base fields and need their own check.
  auto llm = std::static_pointer_cast<LLMFlowMessage>(sources[1]);
  llm->extractions.push_back({"person", "Alice", 0, 5, {{"role", "author"}}});
  auto copy = std::static_pointer_cast<LLMFlowMessage>(llm->DeepCopy());
  copy->llm_payload.content_parts[0].text = "changed";
  copy->extractions[0].attributes["role"] = "reader";
  EXPECT_EQ(llm->llm_payload.content_parts[0].text, "p");
  EXPECT_EQ(llm->extractions[0].attributes.at("role"), Value("author"));
}

TEST(Message, SnapshotsPreviewAtMost200Bytes) {
  EXPECT_EQ(SnapshotMessage(nullptr).payload_size, 0);
  EXPECT_TRUE(SnapshotMessage(nullptr).payload_preview.empty());

  // Exactly 200 bytes still fit, so no "..." is added; the next message, one byte longer, is the
  // first to be cut.
  auto whole = NewDefaultFlowMessage(MessageTypeDefault, std::string(200, 'a'));
  EXPECT_EQ(SnapshotMessage(whole.get()).payload_preview, std::string(200, 'a'));

  auto longer = NewDefaultFlowMessage(MessageTypeDefault, std::string(201, 'a'));
  longer->KVSet("k", 1);
  longer->SetLabels({{"l", "v"}});
  longer->AddHistory(whole);
  MessageSnapshot s = SnapshotMessage(longer.get());
  EXPECT_EQ(s.payload_preview, std::string(200, 'a') + "...");
  EXPECT_EQ(s.payload_size, 201);
  EXPECT_EQ(s.kv_keys, TextList{"k"});
  EXPECT_EQ(s.labels, (TextMap{{"l", "v"}}));
  EXPECT_EQ(s.history_len, 1);
  EXPECT_EQ(s.message_type, MessageTypeDefault);

  // A character that straddles the limit is left out whole.
  auto wide = NewDefaultFlowMessage(MessageTypeDefault, std::string(199, 'a') + "\xC3\xA9z");
  // The two-byte character takes bytes 200 and 201, so the limit falls in its middle and the
  // preview stops after 199. The size still counts all of them: 199 + 2 + 1 = 202.
  EXPECT_EQ(SnapshotMessage(wide.get()).payload_preview, std::string(199, 'a') + "...");
  EXPECT_EQ(SnapshotMessage(wide.get()).payload_size, 202);

  auto llm = NewLLMFlowMessage("", "hi", "", {});
  // The empty reason still takes its place between two spaces, and the empty part list shows as
  // "[]".
  EXPECT_EQ(SnapshotMessage(llm.get()).payload_preview, "{hi  []}");
  auto bytes = NewDefaultFlowMessage(MessageTypeImage, Bytes{1, 2});
  EXPECT_EQ(SnapshotMessage(bytes.get()).payload_preview, "[1 2]");
}

TEST(Message, JsonForm) {
  auto m = NewLLMFlowMessage("writer", "a<b", "complete", {});
  // A fixed time in whole seconds makes the text repeatable, and no fraction appears after the
  // seconds.
  m->trace_start = Clock::time_point{} + std::chrono::seconds(1767323045);
  m->SetLabels({{"tone", "calm"}});
  const std::string text = base::ToJsonText(m->ToJson());
  // Compared as text, so key order counts too. "<" is written as an escape, and the empty content
  // parts, key-value store, history and trace have no key at all.
  EXPECT_EQ(text, R"({"sender":"writer","message_type":30020,"payload":{"message":"a\u003cb",)"
                  R"("reason":"complete"},"labels":{"tone":"calm"},"token_usage":)"
                  R"({"prompt_tokens":0,"response_tokens":0,"total_tokens":0},)"
                  R"("trace_start":"2026-01-02T03:04:05Z"})");
}

std::vector<std::string> Infos(const TraceList& trace) {
  std::vector<std::string> out;
  for (const auto& event : trace)
    out.push_back(event.detail.info);
  return out;
}

// Numbered("e", 3) gives e0, e1, e2.
std::vector<std::string> Numbered(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back(prefix + std::to_string(i));
  return out;
}

// Copies share the events they have in common; whatever either side appends or
// edits afterwards, on either side of a shared stretch, stays its own. The
// lengths straddle the stretches a trace shares in.
TEST(Message, CopiedTracesGoTheirOwnWay) {
  // The longest trace here has 40 + 20 = 60 events, far below the 256 at which trimming starts, so
  // no event goes missing for that reason.
  for (const int before : {0, 1, 15, 16, 17, 40}) {
    SCOPED_TRACE("events before the copy: " + std::to_string(before));
    auto source = NewLLMFlowMessage("", "", "", {});
    for (const auto& info : Numbered("e", before))
      source->AddTrace(info);
    MessagePtr copy = source->DeepCopy();

    // The original moves first, then the copy, then the original again.
    for (const auto& info : Numbered("s", 20))
      source->AddTrace(info);
    for (const auto& info : Numbered("c", 3))
      copy->AddTrace(info);
    // Event 0 existed before the copy was made, so this edit lands on an event the source holds
    // too. With nothing before the copy, there is no such event to test.
    if (before > 0) copy->GetTrace()[0].detail.info = "copy edit";
    source->GetTrace()[source->GetTrace().size() - 1].detail.info = "source edit";
    copy->GetTrace().back().detail.input_snapshot = MessageSnapshot{.payload_size = 7};
    // Taken after the edits above, so it must carry "copy edit" and the snapshot, but not the edit
    // that follows.
    MessagePtr second = copy->DeepCopy();
    second->AddTrace("second");
    // The copy edits an event it had made its own before `second` was taken.
    if (before > 0) copy->GetTrace()[0].detail.info = "copy edit again";

    std::vector<std::string> want_source = Numbered("e", before);
    for (const auto& info : Numbered("s", 20))
      want_source.push_back(info);
    want_source.back() = "source edit";
    std::vector<std::string> want_copy = Numbered("e", before);
    for (const auto& info : Numbered("c", 3))
      want_copy.push_back(info);
    if (before > 0) want_copy[0] = "copy edit";
    // The order matters: the list for the second copy is taken while event 0 still reads "copy
    // edit", and only then does the first copy's list move on to "copy edit again".
    std::vector<std::string> want_second = want_copy;
    want_second.push_back("second");
    if (before > 0) want_copy[0] = "copy edit again";

    EXPECT_EQ(Infos(source->GetTrace()), want_source);
    EXPECT_EQ(Infos(copy->GetTrace()), want_copy);
    EXPECT_EQ(Infos(second->GetTrace()), want_second);
    // The snapshot was set on the copy's last event, so it must not turn up on the source's.
    EXPECT_FALSE(source->GetTrace().back().detail.input_snapshot.has_value());
    EXPECT_EQ(copy->GetTrace().back().detail.input_snapshot->payload_size, 7);
    // Reading back to front visits the same events.
    const TraceList& trace = copy->GetTrace();
    EXPECT_EQ(trace.size(), want_copy.size());
    std::vector<std::string> reversed;
    for (auto it = trace.rbegin(); it != trace.rend(); ++it)
      reversed.push_back(it->detail.info);
    // Reversing the collected list once more must give the forward order, with the same length.
    EXPECT_TRUE(std::equal(reversed.rbegin(), reversed.rend(), want_copy.begin(), want_copy.end()));
  }
}

// Run threads copy one message (a history entry can be copied by several at
// once) and then append to and edit their copies; run under ThreadSanitizer.
TEST(MessageThreads, CopiesOfOneMessageOnManyThreads) {
  auto source = NewLLMFlowMessage("", "", "", {});
  for (const auto& info : Numbered("e", 40))
    source->AddTrace(info);
  // Through a pointer to const, the threads can call only const methods on the shared message,
  // such as DeepCopy.
  const std::shared_ptr<const FlowMessageType> shared = source;

  constexpr int kThreads = 8;
  std::vector<std::vector<std::string>> seen(kThreads);
  {
    // The threads are joined when this vector goes out of scope, so the block must close before
    // the results are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop changes it while threads run. Each thread
      // writes only its own slot of a vector that was sized beforehand, so the results need no
      // lock.
      threads.emplace_back([&, t] {
        MessagePtr copy = shared->DeepCopy();
        for (int round = 0; round < 20; ++round) {
          copy->AddTrace("t" + std::to_string(t));
          // Rounds 0 to 19 edit events 0 to 19, all among the 40 that every thread's copy shares
          // with the source at the start.
          copy->GetTrace()[static_cast<std::size_t>(round)].detail.info = "edit";
          MessagePtr next = copy->DeepCopy();
          // The older copy is released while the new one goes on with the events they shared, so
          // each round edits a trace that has just been copied.
          copy = next;
        }
        seen[t] = Infos(copy->GetTrace());
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::string> want = Numbered("e", 40);
    // Each round adds one event at the end and edits one at the front, giving 20 edited, 20
    // untouched and 20 added events, 60 in all.
    for (int round = 0; round < 20; ++round) {
      want.push_back("t" + std::to_string(t));
      want[round] = "edit";
    }
    EXPECT_EQ(seen[t], want) << "thread " << t;
  }
  // After eight threads of edits, the source must still read e0 to e39.
  EXPECT_EQ(Infos(source->GetTrace()), Numbered("e", 40));
}

}  // namespace
}  // namespace flowmanager
