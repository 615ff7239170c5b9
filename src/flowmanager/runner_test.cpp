/*
 * Runs whole flows built from stub blocks and checks the answers, errors and trace events that
 * come back. Tests wire blocks into a RunFlow, start it at block "A", and then read the returned
 * messages or the events that the run's threads wrote on them. RunFlow also records the tracer's
 * lines and the connection decisions; both arrive from the run's threads and share one lock. Gate
 * holds a block at work so that a test can cancel, retire or time out a run at a known moment, and
 * it has to be opened before the test waits for the threads. FilterRun narrows all this to one
 * message and one filtered edge.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>

#include "base/testing/peak_memory.h"
#include "flowmanager/flow.h"

namespace flowmanager {
namespace {

using namespace std::chrono_literals;

// A block whose behaviour is a function; Output-kind stubs declare no output kinds.
class StubBlock : public BlockType {
 public:
  using Body = std::function<ExecuteResult(const MessagePtr&)>;
  // The kind is more than a label: it is what GetType reports, and BlockTypeOutput also empties
  // the list of allowed output connections.
  StubBlock(std::string name, TypeBlock kind, Body body)
      : name_(std::move(name)), kind_(kind), body_(std::move(body)) {}

  // Whatever the body throws passes straight through to the runner, which the "throws" failure
  // case depends on.
  ExecuteResult Execute(const MessagePtr& m) override { return body_(m); }
  std::vector<TypeConnection> GetAllowedInputConnections() const override { return {}; }
  std::vector<TypeConnection> GetAllowedOutputConnections() const override {
    if (kind_ == BlockTypeOutput) return {};
    return {ConnectionTypeDefault};
  }
  std::string GetAvatar() const override { return ""; }
  ClientPtr GetBlockClient() const override { return nullptr; }
  const BlockDefinitionType& GetBlockDefinition() const override { return definition_; }
  std::string GetDescription() const override { return ""; }
  std::string GetIcon() const override { return ""; }
  std::string GetName() const override { return name_; }
  TypeBlock GetType() const override { return kind_; }
  bool IsTriggerBlock() const override { return false; }
  base::Result<std::string> Serialize() const override { return std::string("{}"); }
  void SetAvatar(std::string) override {}
  void SetCallback(BlockCallback) override {}
  bool ValidInputConnection(TypeConnection) const override { return true; }
  bool ValidOutputConnection(TypeConnection) const override { return true; }

 private:
  std::string name_;
  TypeBlock kind_;
  Body body_;
  // Handed out by reference, so it is a member that lives as long as the block, and it holds an
  // empty map rather than a null pointer.
  BlockDefinitionType definition_{std::make_shared<ValueMap>()};
};

// Returns the very message it was given, not a copy, so a test that keeps its start message can
// read there what the run recorded later. The kind is captured by value because the body outlives
// this call.
StubBlock::Body Echo(TypeConnection kind = ConnectionTypeDefault) {
  return [kind](const MessagePtr& m) { return ExecuteResult{m, kind, {}}; };
}
// The error is set in both forms. With a message, the output kind can still lead the result along
// an edge; without one there is nothing to send on, whatever the kind.
StubBlock::Body Fail(TypeConnection kind, bool with_message) {
  return [=](const MessagePtr& m) {
    return ExecuteResult{with_message ? m : nullptr, kind, base::Error("boom")};
  };
}

// Holds every caller until opened; tells the test when the first caller is inside.
struct Gate {
  // Counted down by call 0 alone, since a latch of one must not be counted down twice.
  std::latch entered{1};
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> calls{0};
  int pass_after = 1 << 30;  // calls from this number on pass without waiting

  // The body keeps a pointer to this Gate, so the Gate must outlive every call of the block. A
  // test whose Gate dies before its flow has to wait for the run's threads first.
  StubBlock::Body Body() {
    return [this](const MessagePtr& m) {
      // fetch_add gives the count before the increment, so calls are numbered from 0. With
      // pass_after = 1, call 0 waits for the gate and call 1 returns at once.
      const int call = calls.fetch_add(1);
      if (call >= pass_after) return ExecuteResult{m, ConnectionTypeDefault, {}};
      if (call == 0) entered.count_down();
      std::unique_lock guard(lock);
      // The predicate lets a caller through when the gate was opened before it got here, and sends
      // it back to sleep after a spurious wakeup.
      cv.wait(guard, [this] { return open; });
      return ExecuteResult{m, ConnectionTypeDefault, {}};
    };
  }
  // Setting the flag under the lock keeps a caller from testing it, finding it false and then
  // sleeping through the notification. The gate never closes again.
  void Open() {
    std::lock_guard guard(lock);
    open = true;
    cv.notify_all();
  }
};

// The flow's callbacks hold a pointer to this object, so it has to stay where it was built; the
// mutex member already rules out copies and moves. The name "F" turns up in the expected error and
// trace texts.
struct RunFlow {
  std::shared_ptr<Flow> flow = NewFlow("F", "", "1");
  // Guards both traces and decisions, which the run's threads append to while the test may be
  // reading.
  std::mutex lock;
  std::condition_variable traced;
  std::vector<std::string> traces;
  std::vector<ConnectionCallbackData> decisions;

  RunFlow() {
    flow->SetTracer([this](Clock::time_point, std::string_view, const std::string& text) {
      std::lock_guard guard(lock);
      traces.push_back(text);
      // Wakes WaitTraced for each new line; the waiter then searches the whole list again, so it
      // does not matter which line woke it.
      traced.notify_all();
    });
    flow->SetConnectionCallback([this](const ConnectionCallbackData& d) {
      std::lock_guard guard(lock);
      decisions.push_back(d);
    });
  }
  // An ASSERT in a helper leaves only the helper: after a failed add the test is marked as failed
  // but runs on with an incomplete flow. Edge behaves the same way.
  void Add(std::string name, StubBlock::Body body = Echo(), TypeBlock kind = BlockTypeEmit) {
    ASSERT_TRUE(
        flow->AddBlock(std::make_shared<StubBlock>(std::move(name), kind, std::move(body))).ok());
  }
  void Out(std::string name) { Add(std::move(name), Echo(), BlockTypeOutput); }
  // A start block "A" whose one edge forks to `n` outputs "O0" ... .
  void ForkToOutputs(int n) {
    Add("A");
    std::vector<std::string> outs;
    for (int i = 0; i < n; ++i) {
      outs.push_back("O" + std::to_string(i));
      Out(outs.back());
    }
    // One edge with n targets, not n edges, so the split is a fork of a single connection.
    Edge("A", outs);
  }
  // An empty filter means an unfiltered edge. The filter and the kind stand here in the opposite
  // order to AddConnection, so that tests can leave the filter out.
  void Edge(std::string from, std::vector<std::string> to,
            TypeConnection kind = ConnectionTypeDefault, std::string filter = "") {
    ASSERT_TRUE(flow->AddConnection(from, to, filter, kind).ok());
  }
  // The start block is fixed to "A". The hour keeps the timeout out of the way of tests that are
  // not about it.
  base::Result<std::vector<MessagePtr>> Run(std::string text = "hi",
                                            std::chrono::nanoseconds timeout = 1h) {
    return flow->Execute("A", NewLLMFlowMessage("", std::move(text), "", {}), timeout);
  }
  bool Traced(const std::string& text) {
    std::lock_guard guard(lock);
    return std::find(traces.begin(), traces.end(), text) != traces.end();
  }
  // Blocks until the text has been traced.
  void WaitTraced(const std::string& text) {
    // Returns at once if the line is already there. The wait has no limit, so a text that is never
    // traced hangs the test instead of failing it.
    std::unique_lock guard(lock);
    traced.wait(guard,
                [&] { return std::find(traces.begin(), traces.end(), text) != traces.end(); });
  }
};

// Works for messages with an LLM text payload; std::get throws if the payload holds another type.
std::string Text(const MessagePtr& m) {
  return std::get<const LLMFlowMessagePayload*>(m->GetPayload())->message;
}

// Searches from the newest event back, so a message that has passed through several blocks yields
// its latest event of that type, or null if it has none.
const TraceEvent* LastEvent(const MessagePtr& m, const std::string& type) {
  const auto& trace = m->GetTrace();
  for (auto it = trace.rbegin(); it != trace.rend(); ++it)
    if (it->event_type == type) return &*it;
  return nullptr;
}

TEST(Runner, ForkedThreadsAreNumberedByTheRunsCounter) {
  // A forks to B, C, D and E (threads 0, 1, 2, 3); E forks to F and G (3 and 4).
  RunFlow f;
  f.Add("A");
  f.Add("E");
  for (const char* name : {"B", "C", "D", "F", "G"})
    f.Out(name);
  // The first target of a fork keeps the parent's thread number and the rest take the next free
  // ones: B stays on 0 while C, D and E get 1, 2 and 3. E's own fork then leaves F on 3 and gives
  // G 4.
  f.Edge("A", {"B", "C", "D", "E"});
  f.Edge("E", {"F", "G"});
  auto answers = f.Run();
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 5u);
  // Keyed by the block where each thread ended. A and E do not appear, because their threads went
  // on into the outputs.
  std::map<std::string, std::int64_t> thread_of;
  for (const auto& m : *answers) {
    const TraceEvent* end = LastEvent(m, "flow_end");
    ASSERT_NE(end, nullptr);
    thread_of[end->block_name] = end->thread_id;
    EXPECT_EQ(end->detail.flow_status, "completed");
    EXPECT_EQ(end->detail.info, "Flow thread completed");
  }
  EXPECT_EQ(thread_of, (std::map<std::string, std::int64_t>{
                           {"B", 0}, {"C", 1}, {"D", 2}, {"F", 3}, {"G", 4}}));
  // The fork's copy carries the trace up to the evaluations, not the parent's spawn events.
  for (const auto& m : *answers) {
    if (LastEvent(m, "flow_end")->block_name != "C") continue;
    EXPECT_EQ(LastEvent(m, "thread_spawn"), nullptr);
    EXPECT_EQ(Text(m), "hi");
  }
}

// Ids counted per parent (parent * 10 + n) would repeat past ten edges and
// overflow a few generations down.
TEST(Runner, EveryThreadOfARunHasItsOwnId) {
  RunFlow f;
  f.ForkToOutputs(20);
  auto answers = f.Run();
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 20u);
  std::set<std::int64_t> ids;
  for (const auto& m : *answers)
    ids.insert(LastEvent(m, "flow_end")->thread_id);
  // Twenty distinct ids show that none repeats, and a highest of 19 shows that the counter starts
  // at 0 and skips nothing.
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(*ids.rbegin(), 19);
}

TEST(Runner, RoutesByOutputAndEdgeKind) {
  RunFlow f;
  // A's output is LLMComplete. The LLMMessage edge refuses it, the LLMComplete edge matches it,
  // and the default edge takes it although the kinds differ.
  f.Add("A", Echo(ConnectionTypeLLMComplete));
  for (const char* name : {"Msg", "Complete", "Any"})
    f.Out(name);
  f.Edge("A", {"Msg"}, ConnectionTypeLLMMessage);
  f.Edge("A", {"Complete"}, ConnectionTypeLLMComplete);
  f.Edge("A", {"Any"}, ConnectionTypeDefault);
  auto answers = f.Run();
  ASSERT_TRUE(answers.ok());
  std::set<std::string> reached;
  for (const auto& m : *answers)
    reached.insert(LastEvent(m, "flow_end")->block_name);
  EXPECT_EQ(reached, (std::set<std::string>{"Complete", "Any"}));
  // A refused edge does not fail the run, but it is still reported to the connection callback,
  // with allowed set to false.
  const auto mismatch = std::find_if(
      f.decisions.begin(), f.decisions.end(),
      [](const ConnectionCallbackData& d) { return d.message == "Skipping due to type mismatch"; });
  ASSERT_NE(mismatch, f.decisions.end());
  EXPECT_EQ(mismatch->to_block, "Msg");
  EXPECT_FALSE(mismatch->allowed);
}

TEST(Runner, PathsThatEndWithoutOutputAnswerNothing) {
  struct Case {
    const char* name;
    std::string filter;  // empty: no edge at all
    const char* status;
    const char* info;
  };
  for (const Case& c : std::vector<Case>{
           {"loose end", "", "loose_end", "Error: Loose end detected, no outgoing connections"},
           {"all filtered", "messageSize > 100", "completed",
            "all outgoing connections filtered \u2014 end of thread"},
       }) {
    SCOPED_TRACE(c.name);
    RunFlow f;
    f.Add("A");
    f.Out("Out");
    // An empty filter in this table means that no edge is added, not that an unfiltered one is.
    if (!c.filter.empty()) f.Edge("A", {"Out"}, ConnectionTypeDefault, c.filter);
    // Kept by the test because these runs return no message to look at; the thread writes its
    // flow_end event on this one.
    auto start = NewLLMFlowMessage("", "hi", "", {});
    auto answers = f.flow->Execute("A", start, 1h);
    ASSERT_TRUE(answers.ok());
    EXPECT_TRUE(answers->empty());
    const TraceEvent* end = LastEvent(start, "flow_end");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->detail.flow_status, c.status);
    EXPECT_EQ(end->detail.info, c.info);
  }
}

TEST(Runner, BlockFailuresEndTheRunWithTheirError) {
  struct Case {
    const char* name;
    StubBlock::Body body;
    TypeConnection edge;
    std::string error;
  };
  // The first two kinds end the run even though a message is present and X has an edge. The next
  // two fail for want of a message, even where an edge takes the kind. MaxTokens has a message,
  // but X's one edge takes only LLMMessage. A thrown exception becomes the run's error instead of
  // ending the process, and its text names the thread rather than the block.
  const std::vector<Case> cases{
      {"breaking kind", Fail(ConnectionTypeErrorLLMGeneric, true), ConnectionTypeDefault,
       "error executing block X: boom"},
      {"wrong message kind", Fail(ConnectionTypeErrorLLMWrongMessageType, true),
       ConnectionTypeDefault, "error executing block X: boom"},
      {"no message", Fail(ConnectionTypeDefault, false), ConnectionTypeDefault,
       "error executing block X: boom"},
      {"no message, routed kind", Fail(ConnectionTypeErrorLLMToolCall, false),
       ConnectionTypeErrorLLMToolCall, "error executing block X: boom"},
      {"kind no edge takes", Fail(ConnectionTypeErrorLLMMaxTokens, true), ConnectionTypeLLMMessage,
       "error executing block X: boom"},
      {"throws", [](const MessagePtr&) -> ExecuteResult { throw std::runtime_error("bad"); },
       ConnectionTypeDefault, "panic in flow F thread 0: bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFlow f;
    f.Add("A");
    f.Add("X", c.body);
    f.Out("Out");
    f.Edge("A", {"X"});
    f.Edge("X", {"Out"}, c.edge);
    auto answers = f.Run();
    ASSERT_FALSE(answers.ok());
    EXPECT_EQ(answers.error().message(), c.error);
  }
}

TEST(Runner, RoutedErrorKindsTravelLikeAnyOutput) {
  RunFlow f;
  f.Add("A", Fail(ConnectionTypeErrorLLMMaxTokens, true));
  f.Out("Out");
  // The same kind ends the run in the failure table above, where no edge takes it. Here one does,
  // so the message becomes an ordinary answer and the error survives only as a detail of A's
  // block_exit event.
  f.Edge("A", {"Out"}, ConnectionTypeErrorLLMMaxTokens);
  auto answers = f.Run();
  ASSERT_TRUE(answers.ok());
  ASSERT_EQ(answers->size(), 1u);
  const TraceEvent* exit = nullptr;
  for (const auto& e : answers->front()->GetTrace())
    if (e.event_type == "block_exit" && e.block_name == "A") exit = &e;
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->detail.error, "boom");
}

TEST(Runner, AnErrorOfOneThreadWinsOverAnswersOfOthers) {
  RunFlow f;
  f.Add("A");
  f.Out("Out");
  f.Add("X", Fail(ConnectionTypeErrorLLMGeneric, true));
  // Out ends thread 0 with an answer while X fails on thread 1. The caller gets the error alone,
  // whichever of the two finishes first.
  f.Edge("A", {"Out", "X"});
  auto answers = f.Run();
  ASSERT_FALSE(answers.ok());
  EXPECT_EQ(answers.error().message(), "error executing block X: boom");
  EXPECT_TRUE(f.Traced("Flow execution failed: error executing block X: boom"));
}

TEST(Runner, AnswersComeInTheOrderTheyWereQueued) {
  // Thread 0 holds until thread 2 has answered, thread 2 until thread 1 has:
  // the answers follow neither the thread numbers nor the edges' order.
  RunFlow f;
  f.Add("A");
  const auto hold_until = [&f](std::string text) -> StubBlock::Body {
    // The text is copied into the body, since the parameter is gone by the time the block runs; f
    // is held by reference and outlives the run.
    return [&f, text](const MessagePtr& m) {
      if (!text.empty()) f.WaitTraced(text);
      return ExecuteResult{m, ConnectionTypeDefault, {}};
    };
  };
  // A thread's completion line is the signal that frees the next one, so the expected order relies
  // on an answer being queued before that line is traced. H1 waits for nothing, its line frees H2,
  // and H2's line frees H0.
  f.Add("H0", hold_until("Thread 2 completed execution in flow F"));
  f.Add("H1", hold_until(""));
  f.Add("H2", hold_until("Thread 1 completed execution in flow F"));
  for (const char* name : {"H0", "H1", "H2"}) {
    const std::string out = std::string("O") + name[1];
    f.Out(out);
    f.Edge(name, {out});
  }
  f.Edge("A", {"H0", "H1", "H2"});
  auto answers = f.Run();
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  std::vector<std::string> order;
  for (const auto& m : *answers)
    order.push_back(LastEvent(m, "flow_end")->block_name);
  EXPECT_EQ(order, (std::vector<std::string>{"O1", "O2", "O0"}));
}

TEST(Runner, MissingStartBlockFailsTheRun) {
  RunFlow f;
  // The flow has no blocks at all; a missing start block shows up as an error of the run, not as
  // an empty answer.
  auto answers = f.Run();
  ASSERT_FALSE(answers.ok());
  EXPECT_EQ(answers.error().message(), "startBlock A does not exist in flow F");
}

TEST(Runner, AnswersAreNotBoundedByAQueue) {
  RunFlow f;
  // The count has to stay below the 256 threads at which a run refuses to fork, or this test would
  // meet that error instead.
  f.ForkToOutputs(150);
  auto answers = f.Run();
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  EXPECT_EQ(answers->size(), 150u);
  EXPECT_TRUE(f.Traced("Flow execution completed successfully with 150 responses"));
}

// Blocks may reach process-wide registries from their destructors, so the flow must
// not be destroyed by a run thread that lingers after the run (at exit, the
// registries can already be gone).
TEST(Runner, ACompletedRunLeavesNoThreadHoldingTheFlow) {
  RunFlow f;
  f.ForkToOutputs(4);
  int held = 0;
  // Whether a thread lingers is a matter of timing, so one run proves little; the misses are
  // counted over many runs.
  for (int run = 0; run < 300; ++run) {
    {
      auto answers = f.Run();
      ASSERT_TRUE(answers.ok()) << answers.error().message();
      ASSERT_EQ(answers->size(), 4u);
    }  // the answers hold the flow too
    // A count of one means that only f.flow is left. The answers had to go out of scope first, or
    // they would be counted as well.
    if (f.flow.use_count() != 1) ++held;
  }
  EXPECT_EQ(held, 0) << "runs after which a thread still held the flow";
}

// Both end the run going on once its threads reach a check. A cancel is lost on a run
// begun after it; a retirement ends every later run too, before a block of it runs.
TEST(Runner, CancelAndRetireEndTheRunOnceThreadsReachACheck) {
  const struct {
    const char* name;
    void (Flow::*stop)();
    bool later_runs;
  } cases[] = {
      {"cancel", &Flow::CancelExecution, true},
      {"retire", &Flow::Retire, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFlow f;
    Gate gate;
    gate.pass_after = 1;
    f.Add("A", gate.Body());
    f.Out("Out");
    f.Edge("A", {"Out"});
    // Run blocks for as long as A sits in the gate, so it needs a thread of its own to leave the
    // test free to stop the flow.
    auto run = std::async(std::launch::async, [&] { return f.Run(); });
    // The stop has to come while a run is under way: a cancel made before the run began would be
    // lost on it.
    gate.entered.wait();
    ((*f.flow).*c.stop)();
    EXPECT_TRUE(f.flow->IsCanceled());
    // The flag is already set, but a block at work is not interrupted. Only after A returns does
    // its thread reach a check and end the run.
    gate.Open();
    auto answers = run.get();
    ASSERT_FALSE(answers.ok());
    EXPECT_TRUE(answers.error().Is(ErrFlowCanceled));
    EXPECT_EQ(answers.error().message(), "flow execution canceled");

    auto later = f.Run();
    EXPECT_EQ(later.ok(), c.later_runs) << (later.ok() ? "" : later.error().message());
    if (!later.ok()) {
      EXPECT_TRUE(later.error().Is(ErrFlowCanceled));
    }
    // After a cancel the later run calls A again, which makes 2 calls. After a retirement the
    // later run ends before A, so the count stays at 1.
    EXPECT_EQ(gate.calls, c.later_runs ? 2 : 1);
    // The gate is declared after the flow and so is destroyed before it; no thread may still be
    // inside A by then.
    f.flow->WaitForThreads();
  }
}

TEST(Runner, ZeroTimeoutExpiresAtOnce) {
  RunFlow f;
  // The start block is itself an Output block, so the flow is complete with one block and no edge,
  // and the timeout is all that can fail it.
  f.Out("A");
  // Zero is a real limit that has already expired, not a way to ask for no limit.
  auto answers = f.Run("hi", 0s);
  ASSERT_FALSE(answers.ok());
  EXPECT_EQ(answers.error().message(), "flow execution timed out after 0s");
  f.flow->WaitForThreads();
}

TEST(Runner, ATimedOutRunLeavesTheNextRunAlone) {
  RunFlow f;
  base::ManualTimers timers;
  // Timeouts now follow this manual clock, so the 90 seconds pass when the test advances it and
  // not in real time.
  f.flow->SetTimers(&timers);
  Gate gate;
  gate.pass_after = 1;  // only the first run waits
  std::mutex lock;
  std::vector<std::string> seen;  // what each call of A found after its work, in call order
  f.Add("A", [&, held = gate.Body()](const MessagePtr& m) {
    ExecuteResult result = held(m);
    // Each run counts its own tokens: the late first run's must not reach the second's.
    AddTokenUsage(*m, {0, 0, Text(m) == "one" ? 100 : 2});
    // Blocks of two runs can be at work at once here, so the list needs a lock of its own.
    std::lock_guard guard(lock);
    seen.push_back(Text(m) + (ShouldStopForCanceledFlow(m) ? " canceled" : " running"));
    return result;
  });
  f.Out("Out");
  f.Edge("A", {"Out"});

  auto first = std::async(std::launch::async, [&] { return f.Run("one", 90s); });
  // Makes sure that the first run has started and is stuck in A before the clock jumps past its
  // limit.
  gate.entered.wait();
  timers.Advance(90s);
  auto timed_out = first.get();
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().message(), "flow execution timed out after 1m30s");

  // The first run's thread is still inside A; the second run neither waits
  // for it nor sees its cancel flag.
  auto second = f.Run("two", 90s);
  ASSERT_TRUE(second.ok()) << second.error().message();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(Text(second->front()), "two");
  EXPECT_FALSE(f.flow->IsCanceled());

  // The first run's block looks only now, after a run that was not cancelled,
  // and still finds its own run cancelled.
  gate.Open();
  // Lets the first run's thread finish writing, so that seen can be read below without its lock.
  f.flow->WaitForThreads();
  // The first run entered A earlier but records its entry last, and the finished second run has
  // not cleared its cancel flag.
  EXPECT_EQ(seen, (std::vector<std::string>{"two running", "one canceled"}));
  EXPECT_TRUE(f.Traced("Thread 0 canceled in flow F"));
  EXPECT_FALSE(f.flow->IsCanceled());
  EXPECT_EQ(f.flow->GetTotalTokenUsage().total_tokens, 2);
}

// A cycle that forks each turn doubles its threads until the bound refuses a
// fork: the run fails with that error only once all its threads have ended, so
// nothing of the run holds the flow any more.
TEST(Runner, AForkInALoopEndsTheRunWithEveryThreadJoined) {
  RunFlow f;
  f.Add("A");
  f.Add("B");
  f.Add("C");
  f.Edge("A", {"B"});
  // Both targets lead back to B, so one thread becomes 2, then 4, and about eight rounds reach
  // 256. With no Output block and no filter, only the bound can end this run.
  f.Edge("B", {"A", "C"});
  f.Edge("C", {"B"});
  auto answers = f.Run();
  ASSERT_FALSE(answers.ok());
  EXPECT_EQ(answers.error().message(),
            "flow F would run more than 256 threads at once: a fork in a loop?");
  // Watches the flow without keeping it alive. Once the test drops its own pointer, only a
  // leftover thread could keep the flow from expiring.
  std::weak_ptr<Flow> flow = f.flow;
  f.flow.reset();
  EXPECT_TRUE(flow.expired()) << "a thread of the run still holds the flow";
}

// Two blocks that feed each other, each keeping its input in the history of a
// new message and writing its trace as an Expression block does: what the run
// holds stays the same from turn to turn, and the answer after thousands of
// turns carries a bounded trace and history.
TEST(Runner, ALoopHoldsNoMoreAfterManyTurns) {
  constexpr int kTurns = 5000;
  RunFlow f;
  // Each turn nests the previous message, with its own history, inside the new one. Without limits
  // on entries and depth, the chain would grow with every turn.
  auto reshape = [](const MessagePtr& m) {
    MessagePtr working = m->DeepCopy();
    MessagePtr out = working->DeepCopy();
    out->AddTrace("Expression evaluated: " + std::string(200, 'x'));
    out->AddHistory(working);
    return out;
  };
  std::atomic<int> turns{0};
  f.Add("A", [&](const MessagePtr& m) {
    MessagePtr out = reshape(m);
    // Only A counts turns, so the label is set once, on its 5000th call. B's copy has to carry the
    // label on for the filters behind it to see it.
    if (++turns == kTurns) out->SetLabels({{"stop", "yes"}});
    return ExecuteResult{out, ConnectionTypeDefault, {}};
  });
  f.Add("B", [&](const MessagePtr& m) {
    return ExecuteResult{reshape(m), ConnectionTypeDefault, {}};
  });
  f.Out("Out");
  f.Edge("A", {"B"});
  // This filter and the next are exact opposites, so one edge passes on each turn: the loop never
  // forks and ends with a single answer.
  f.Edge("B", {"A"}, ConnectionTypeDefault, "Label.stop != \"yes\"");
  f.Edge("B", {"Out"}, ConnectionTypeDefault, "Label.stop == \"yes\"");
  // Forgets the peak of earlier tests, so that the figure read later belongs to this run. The
  // variables go unused in sanitizer builds, where the memory check is compiled out.
  [[maybe_unused]] const bool reset = base::testing::ResetPeakRSS();
  [[maybe_unused]] const std::uint64_t before = base::testing::CurrentRSS();
  auto answers = f.Run();
  ASSERT_TRUE(answers.ok()) << answers.error().message();
  ASSERT_EQ(answers->size(), 1u);
  const MessagePtr& answer = answers->front();
  EXPECT_LT(answer->GetTrace().size(), 2 * kMaxTraceEvents);
  EXPECT_LE(answer->GetHistory().size(), kMaxHistoryEntries);
  // Everything the answer reaches through its history, each message once.
  std::set<const FlowMessageType*> reached;
  std::vector<FlowMessageType*> open{answer.get()};
  while (!open.empty()) {
    FlowMessageType* m = open.back();
    open.pop_back();
    for (const MessagePtr& entry : m->GetHistory())
      if (entry && reached.insert(entry.get()).second) open.push_back(entry.get());
  }
  // A window of entries per level, for a few levels: thousands of turns fewer.
  EXPECT_LE(reached.size(), 2 * kMaxHistoryEntries * static_cast<std::size_t>(kMaxHistoryDepth));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (reset) {
    const std::uint64_t peak = base::testing::PeakRSS();
    // Both values are unsigned, so taking the smaller one off the peak gives 0 instead of wrapping
    // round when the peak lies below the starting value. The limit is 64 MiB.
    EXPECT_LT(peak - std::min(before, peak), std::uint64_t{64} << 20);
  }
#endif
}

// Two threads loop, each turn with a message of 256 KiB more (or the same
// size) than before. The run's account holds what the messages keep: a flat
// loop runs to its end under a bound of 4 MiB, a growing one ends with the
// error naming the flow once it passes the bound (its 400th messages alone
// would hold 200 MiB), and no block is still at work when the run returns.
TEST(Runner, ARunPastItsMemoryBoundEndsNamingTheFlow) {
  const struct {
    bool grows;
    const char* want;  // the error; empty for an answer
  } cases[] = {{false, ""}, {true, "flow F passed its memory bound of 4 MiB"}};
  for (const auto& c : cases) {
    constexpr int kTurns = 400;
    RunFlow f;
    // 4 << 20 bytes is 4 MiB, the figure the expected error quotes.
    f.flow->SetMemoryBound(std::uint64_t{4} << 20);
    std::atomic<int> turns{0};
    std::atomic<int> inside{0};
    auto turn = [&, grows = c.grows](const MessagePtr& m) {
      ++inside;
      // A growing loop carries the old text along, so sixteen additions of 256 KiB already make
      // one message of 4 MiB. A flat loop starts from an empty text and stays at 256 KiB.
      std::string text = grows ? Text(m) : std::string();
      text.append(256 << 10, 'x');
      auto out = NewLLMFlowMessage("", std::move(text), "", {});
      // Two threads share the counter, so the test is "at least": with an exact match only one of
      // them would see 400 and the other would loop for ever.
      if (++turns >= kTurns) out->SetLabels({{"stop", "yes"}});
      --inside;
      return ExecuteResult{out, ConnectionTypeDefault, {}};
    };
    f.Add("A");
    f.Out("Out");
    for (const std::string loop : {"B", "C"}) {
      f.Add(loop, turn);
      f.Add(loop + "2");
      f.Edge(loop, {loop + "2"});
      // Exactly one of the two edges behind this block passes, so each loop stays a single thread
      // and gives one answer when it stops.
      f.Edge(loop + "2", {loop}, ConnectionTypeDefault, "Label.stop != \"yes\"");
      f.Edge(loop + "2", {"Out"}, ConnectionTypeDefault, "Label.stop == \"yes\"");
    }
    f.Edge("A", {"B", "C"});
    [[maybe_unused]] const bool reset = base::testing::ResetPeakRSS();
    [[maybe_unused]] const std::uint64_t before = base::testing::CurrentRSS();
    auto answers = f.Run();
    // Checked before the result is looked at, because it has to hold for the run that fails as
    // well as for the one that answers.
    EXPECT_EQ(inside.load(), 0) << "a block ran on after the run returned";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    if (reset) {
      const std::uint64_t peak = base::testing::PeakRSS();
      EXPECT_LT(peak - std::min(before, peak), std::uint64_t{64} << 20);
    }
#endif
    if (*c.want == '\0') {
      ASSERT_TRUE(answers.ok()) << answers.error().message();
      EXPECT_EQ(answers->size(), 2u);
      continue;
    }
    ASSERT_FALSE(answers.ok());
    EXPECT_EQ(answers.error().message(), c.want);
    // The bound has to stop the loops before the stop label would, or the error would come from a
    // run that had finished its work anyway.
    EXPECT_LT(turns.load(), kTurns) << "the run went on past its bound";
    EXPECT_TRUE(f.Traced(std::string("Flow execution failed: ") + c.want));
  }
}

TEST(Runner, WithoutCallbackTheRunIsTheSame) {
  RunFlow f;
  // Replaces the callback that RunFlow installed, so the flow runs with none at all.
  f.flow->SetConnectionCallback(nullptr);
  f.Add("A");
  f.Out("Out");
  f.Edge("A", {"Out"});
  auto answers = f.Run();
  ASSERT_TRUE(answers.ok());
  EXPECT_EQ(answers->size(), 1u);
}

// One message through one filtered edge: the verdict and what the filter saw.
struct FilterRun {
  RunFlow f;
  MessagePtr start;
  bool passed = false;
  const TraceEvent* eval = nullptr;

  // Uses EXPECT because ASSERT returns from the function, which a constructor does not allow. A
  // caller therefore still has to check eval before reading it.
  FilterRun(const std::string& filter, MessagePtr message, StubBlock::Body body = Echo()) {
    f.Add("A", std::move(body));
    f.Out("Out");
    f.Edge("A", {"Out"}, ConnectionTypeDefault, filter);
    start = std::move(message);
    auto answers = f.flow->Execute("A", start, 1h);
    EXPECT_TRUE(answers.ok());
    // A denied edge is a successful run without answers, so passing means exactly one answer and
    // not merely the absence of an error.
    passed = answers.ok() && answers->size() == 1;
    eval = LastEvent(start, "connection_eval");
  }
};

MessagePtr Labelled(std::string text, TextMap labels) {
  auto m = NewLLMFlowMessage("", std::move(text), "", {});
  m->SetLabels(labels);
  return m;
}

TEST(Filter, VerdictsAndReasons) {
  const std::string long_filter =
      "messageText == \"0123456789012345678901234567890123456789012345\"";
  struct Case {
    std::string filter;
    MessagePtr message;
    bool passes;
    std::string result;
    std::string reason;
  };
  // A missing label compares as unequal and is no error. The accented word has 5 characters but 6
  // bytes, and Message.Size == 6 shows that bytes are counted. A text result is denied, not read
  // as true. A long filter is quoted only up to its first 40 characters.
  const std::vector<Case> cases{
      {"Label[\"route\"] == \"billing\"", Labelled("x", {{"route", "billing"}}), true, "allowed",
       "filter evaluated to true: Label[\"route\"] == \"billing\""},
      {"Label[\"route\"] == \"billing\"", Labelled("x", {{"route", "sales"}}), false,
       "denied_filter_false", "filter evaluated to false: Label[\"route\"] == \"billing\""},
      {"Label[\"route\"] == \"billing\"", Labelled("x", {}), false, "denied_filter_false",
       "filter evaluated to false: Label[\"route\"] == \"billing\""},
      {"messageSize > 3", Labelled("h\u00e9llo", {}), true, "allowed",
       "filter evaluated to true: messageSize > 3"},
      {"Message.Size == 6", Labelled("h\u00e9llo", {}), true, "allowed",
       "filter evaluated to true: Message.Size == 6"},
      {"Message.Text", Labelled("x", {}), false, "denied_filter_non_bool",
       "filter returned non-bool result: Message.Text"},
      {long_filter, Labelled("x", {}), false, "denied_filter_false",
       "filter evaluated to false: " + long_filter.substr(0, 40)},
      {"messageText contains \"bill\"", Labelled("the bill", {}), true, "allowed",
       "filter evaluated to true: messageText contains \"bill\""},
      {"", Labelled("x", {}), true, "allowed_no_filter", "no filter expression"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    FilterRun run(c.filter, c.message);
    EXPECT_EQ(run.passed, c.passes);
    ASSERT_NE(run.eval, nullptr);
    EXPECT_EQ(run.eval->detail.filter_result, c.result);
    EXPECT_EQ(run.eval->detail.filter_result_reason, c.reason);
  }
}

TEST(Filter, AFilterThatDoesNotCompileLetsAllPassButIsTraced) {
  // The first filter is broken syntax; the second is a constant that can never be a boolean, so it
  // is rejected before any message arrives. Message.Text in the table above does compile, and is
  // denied only when evaluated.
  for (const std::string filter : {"messageSize >", "\"just text\""}) {
    SCOPED_TRACE(filter);
    FilterRun run(filter, Labelled("x", {}));
    EXPECT_TRUE(run.passed);
    // The event looks the same as for an edge without a filter, so the traced line is what tells
    // the two apart.
    EXPECT_EQ(run.eval->detail.filter_result, "allowed_no_filter");
    std::lock_guard guard(run.f.lock);
    const auto line =
        std::find_if(run.f.traces.begin(), run.f.traces.end(), [](const std::string& t) {
          return t.starts_with(
              "Filter on connection from block A to block Out in flow F does "
              "not compile and is ignored: ");
        });
    EXPECT_NE(line, run.f.traces.end());
  }
}

TEST(Filter, SnapshotHoldsTheVariablesButNoFunctions) {
  // The filter calls debugPrint and still passes, so the function is there during evaluation
  // although the snapshot leaves it out.
  FilterRun run("debugPrint(messageText) == \"\" && TokenUsage.TotalTokens == 0",
                Labelled("hi", {}));
  EXPECT_TRUE(run.passed);
  const ValueMap& env = run.eval->detail.filter_env;
  EXPECT_FALSE(env.contains("debugPrint"));
  ASSERT_TRUE(env.contains("Label"));
  EXPECT_NE(env.at("Label").get_if<TextMap>(), nullptr);
  EXPECT_EQ(env.at("messageSize"), Value(2));
  // The text stands twice, one copy for both, written as any text.
  const auto* text = env.at("messageText").written();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(env.at("Message").get_if<ValueMap>()->at("Text").written(), text);
  // Comparing the whole text also catches a variable that is added, dropped or renamed, which the
  // single lookups above would not.
  EXPECT_EQ(base::ToJsonText(ValueMapToJson(env)),
            R"({"Label":{},"Message":{"ContentType":"text/plain","Size":2,"Text":"hi"},)"
            R"("TokenUsage":{"PromptTokens":0,"ResponseTokens":0,"TotalTokens":0},)"
            R"("TotalTokenUsage":{"PromptTokens":0,"ResponseTokens":0,"TotalTokens":0},)"
            R"("messageSize":2,"messageText":"hi"})");
}

TEST(Filter, TotalTokenUsageSeesTheRunsTotals) {
  for (const auto& [used, passes] : std::vector<std::pair<int, bool>>{{50, false}, {150, true}}) {
    RunFlow f;
    f.Add("A", [&f, used = used](const MessagePtr& m) {
      // Added inside the block, so the total is in place before A's outgoing edge is evaluated: 50
      // is not over 100, while 150 is.
      f.flow->AddTokenUsage({.prompt_tokens = used, .response_tokens = 0, .total_tokens = used});
      return ExecuteResult{m, ConnectionTypeDefault, {}};
    });
    f.Out("Out");
    f.Edge("A", {"Out"}, ConnectionTypeDefault, "TotalTokenUsage.TotalTokens > 100");
    auto answers = f.Run();
    ASSERT_TRUE(answers.ok());
    EXPECT_EQ(answers->size(), passes ? 1u : 0u);
  }
}

TEST(Filter, MessageSizeAndMessageSizeMemberDecideAlike) {
  // One message through two edges side by side, one spelling of the size in each.
  const auto bytes = [] { return NewDefaultFlowMessage(MessageTypeAudio, Bytes{1, 20, 255}); };
  // Each size is tried with a bound one below it and a bound equal to it, which pins the exact
  // value. The empty text has only the second, as its size is 0.
  const struct {
    const char* name;
    std::function<MessagePtr()> message;
    int bound;
    bool pass;
  } cases[] = {
      {"six bytes of text over 5", [] { return Labelled("h\u00e9llo", {}); }, 5, true},
      {"six bytes of text over 6", [] { return Labelled("h\u00e9llo", {}); }, 6, false},
      {"bytes as [1 20 255] over 9", bytes, 9, true},
      {"bytes as [1 20 255] over 10", bytes, 10, false},
      {"no text over 0", [] { return Labelled("", {}); }, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFlow f;
    f.Add("A");
    f.Out("ByVariable");
    f.Out("ByMember");
    const std::string bound = std::to_string(c.bound);
    f.Edge("A", {"ByVariable"}, ConnectionTypeDefault, "messageSize > " + bound);
    f.Edge("A", {"ByMember"}, ConnectionTypeDefault, "Message.Size > " + bound);
    auto answers = f.flow->Execute("A", c.message(), 1h);
    ASSERT_TRUE(answers.ok()) << answers.error().message();
    std::set<std::string> reached;
    for (const auto& m : *answers)
      reached.insert(LastEvent(m, "flow_end")->block_name);
    const std::set<std::string> both{"ByVariable", "ByMember"};
    // Comparing both names at once also fails when the two spellings disagree and only one edge
    // lets the message through.
    EXPECT_EQ(reached, c.pass ? both : std::set<std::string>{});
  }
}

// Each verdict on an edge is one event: the callback, the tracer and the
// message's trace hear it once.
TEST(Filter, EachDecisionIsToldOnce) {
  const std::string between = "connection from block A to block Out in flow F";
  const struct {
    std::string filter;
    std::string decision;
    bool allowed;
    std::string trace;
  } cases[] = {
      {"", "No filter, allowing connection", true, "Thread 0 following " + between},
      {"messageSize > 0", "Allowing connection from filter evaluation: messageSize > 0", true,
       "Thread 0 following " + between},
      {"messageSize > 100", "Denying connection from filter evaluation: messageSize > 100", false,
       "Thread 0 filter on " + between + " evaluated to false"},
      {"Message.Text", "Denying connection from filter evaluation (non-bool result): Message.Text",
       false, "Thread 0 filter on " + between + " returned a non-bool result"},
      {"messageSize % 0 == 1", "Skipping due to filter", false,
       "Thread 0 error evaluating filter on " + between + ": integer modulo by zero (1:13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    FilterRun run(c.filter, Labelled("x", {}));
    std::lock_guard guard(run.f.lock);
    // An edge followed is heard again where the thread ends, at Out.
    ASSERT_EQ(run.f.decisions.size(), c.allowed ? 2u : 1u);
    // The edge's own verdict is recorded first; the second entry, present only when the edge was
    // followed, comes from the end of the thread.
    const ConnectionCallbackData& edge = run.f.decisions.front();
    EXPECT_EQ(edge.message, c.decision);
    EXPECT_EQ(edge.allowed, c.allowed);
    EXPECT_EQ(edge.to_block, "Out");
    EXPECT_EQ(edge.connection_filter, c.filter);
    EXPECT_EQ(std::count_if(run.start->GetTrace().begin(), run.start->GetTrace().end(),
                            [](const TraceEvent& e) { return e.event_type == "connection_eval"; }),
              1);
    EXPECT_EQ(std::count(run.f.traces.begin(), run.f.traces.end(), c.trace), 1);
  }
}

}  // namespace
}  // namespace flowmanager
