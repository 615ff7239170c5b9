// What every chat turn pays before its request: the shaping of the session's
// history, over sessions of growing length in which every third exchange runs
// a tool.
#include <benchmark/benchmark.h>

#include <string>

#include "providers/sessions/sessions.h"

namespace {

using schemas::ChatMessage;

// Appends two messages per exchange, and four when i % 3 == 0 because the tool request and its
// answer come between. Ten exchanges give tool turns at 0, 3, 6 and 9, so 10 * 2 + 4 * 2 = 28
// appended messages.
sessions::Session Conversation(int exchanges) {
  sessions::Session session = *sessions::Session::Start("You are a careful assistant.");
  const std::string text(400, 'x');
  for (int i = 0; i < exchanges; ++i) {
    session.Append(ChatMessage{.role = "user", .content = text});
    if (i % 3 == 0) {
      // The exchange index keeps the id unique within the session; the tool message repeats it
      // below, which ties the answer to its request.
      const std::string call = "call_" + std::to_string(i);
      ChatMessage asks{.role = "assistant"};
      asks.tool_calls.push_back(
          {.id = call, .type = "function", .function = {.name = "lookup", .arguments = "{}"}});
      session.Append(asks);
      session.Append(ChatMessage{.role = "tool", .content = text, .tool_call_id = call});
    }
    session.Append(ChatMessage{.role = "assistant", .content = text});
  }
  return session;
}

void SnapshotAndShape(benchmark::State& state, sessions::HistoryPolicy policy) {
  const sessions::Session session = Conversation(static_cast<int>(state.range(0)));
  std::size_t sent = 0;
  for (auto _ : state) {
    // The session is const and built before the loop, so each iteration shapes the same input and
    // only the shaping is timed.
    auto shaped = sessions::ShapeHistory(session.messages(), policy);
    sent = shaped.size();
    benchmark::DoNotOptimize(shaped);
  }
  state.counters["sent"] = static_cast<double>(sent);
}

void BM_TurnHistoryUnset(benchmark::State& state) {
  SnapshotAndShape(state, {});
}
void BM_TurnHistoryKeepLast20(benchmark::State& state) {
  // Even the smallest run appends 28 messages, so the limit of 20 is exceeded at each size.
  SnapshotAndShape(state, {.keep_last_n = 20});
}

BENCHMARK(BM_TurnHistoryUnset)->Arg(10)->Arg(40)->Arg(400);
BENCHMARK(BM_TurnHistoryKeepLast20)->Arg(10)->Arg(40)->Arg(400);

}  // namespace

BENCHMARK_MAIN();
