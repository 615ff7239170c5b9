// What the LLM block tests share: a block on the scripted client, a flow on a
// manual clock, and the block's observer records.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/timers.h"
#include "flowactivity/render.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/flow.h"
#include "flowmanager/testing/fake_client.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {

using flowmanager::testing::FakeClient;
using flowmanager::testing::FakeScript;
using flowmanager::testing::FakeTurn;

inline FakeTurn Reply(std::string text, std::string finish_reason = "") {
  FakeTurn turn;
  turn.text = std::move(text);
  turn.finish_reason = std::move(finish_reason);
  return turn;
}

inline FakeTurn Failure(std::string text, std::string kind = "",
                        std::chrono::nanoseconds wait = {}) {
  FakeTurn turn;
  turn.error = std::move(text);
  turn.error_kind = std::move(kind);
  turn.wait = wait;
  return turn;
}

inline FakeTurn Calls(std::vector<std::pair<std::string, std::string>> calls) {
  FakeTurn turn;
  int n = 0;
  for (auto& [name, arguments] : calls) {
    schemas::ToolCall call;
    call.id = "call_" + std::to_string(++n);
    call.type = "function";
    call.function = {call.id, name, arguments};
    turn.tool_calls.push_back(std::move(call));
  }
  return turn;
}

// Moves the manual clock past every wait a block starts, on a thread of its
// own. The run's own time limit stays pending, so only timers beyond
// `baseline` are waits. One skip may pass several waits (a wait started while
// the clock moves falls due on the way), so skipped() is a lower bound.
class WaitSkipper {
 public:
  WaitSkipper(base::ManualTimers& timers, std::size_t baseline)
      : timers_(timers), baseline_(baseline), thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (timers_.pending() > baseline_) {
              // Counted first, so a run the wait releases finds it counted.
              ++skipped_;
              timers_.Advance(std::chrono::seconds(301));
            }
            std::this_thread::yield();
          }
        }) {}
  int skipped() const { return skipped_.load(); }

 private:
  base::ManualTimers& timers_;
  std::size_t baseline_;
  std::atomic<int> skipped_{0};
  std::jthread thread_;
};

class LLMBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterBlockKinds().ok()); }

  // A block on the fake client and the fixture's tool manager; `params` as a
  // flow file would give them, `services` as a loader would pick them.
  std::shared_ptr<BlockLLMDefault> Block(ValueMap params = {}, BlockServices services = {}) {
    services.client = client;
    services.tool_manager = &tools;
    auto built = NewLLMBlockFromParams("Writer", "", std::make_shared<ValueMap>(std::move(params)),
                                       services);
    auto block = std::dynamic_pointer_cast<BlockLLMDefault>(built.value());
    block->SetCallback([this](const BlockActivityCallbackData& data) {
      std::lock_guard guard(mu);
      records.push_back(data);
    });
    return block;
  }

  // A message of a flow that runs on the manual clock, outside any run.
  std::shared_ptr<LLMFlowMessage> Message(std::string text,
                                          std::vector<schemas::ContentPart> parts = {}) {
    auto message = NewLLMFlowMessage("", std::move(text), "", std::move(parts));
    message->SetFlow(flow);
    return message;
  }

  // The texts of the observer's records of one event kind and category: an activity as
  // the pages show it.
  std::vector<std::string> Texts(std::string_view event, std::string_view type = "") {
    std::lock_guard guard(mu);
    std::vector<std::string> out;
    for (const auto& r : records) {
      if (r.event_type != event || !(type.empty() || r.type == type)) continue;
      out.push_back(event == BlockCallbackActivity ? flowactivity::ActivityHTML(r.activity)
                                                   : r.message);
    }
    return out;
  }

  std::vector<std::string> Traces(FlowMessageType& message) {
    std::vector<std::string> out;
    for (const auto& event : message.GetTrace())
      if (event.event_type == "block_activity") out.push_back(event.detail.info);
    return out;
  }

  std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
  // No capability record, so the history policy falls back to blind pruning.
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>(script, "Local", "tiny-x");
  toolmanager::ToolManager tools;
  base::ManualTimers timers;
  std::shared_ptr<Flow> flow = [this] {
    auto f = NewFlow("F", "", "1");
    f->SetTimers(&timers);
    return f;
  }();
  std::mutex mu;
  std::vector<BlockActivityCallbackData> records;
};

}  // namespace flowmanager::blocks
