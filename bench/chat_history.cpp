// What every chat turn pays before its request: the session snapshot under
// the store's lock and the shaping of the history, over sessions of growing
// length in which every third exchange runs a tool.
#include <benchmark/benchmark.h>

#include <string>

#include "providers/sessions/sessions.h"

namespace {

using schemas::ChatMessage;

std::string Session(sessions::Manager& manager, int exchanges) {
  const std::string id = *manager.Create("You are a careful assistant.");
  const std::string text(400, 'x');
  for (int i = 0; i < exchanges; ++i) {
    (void)manager.Append(id, ChatMessage{.role = "user", .content = text});
    if (i % 3 == 0) {
      const std::string call = "call_" + std::to_string(i);
      ChatMessage asks{.role = "assistant"};
      asks.tool_calls.push_back(
          {.id = call, .type = "function", .function = {.name = "lookup", .arguments = "{}"}});
      (void)manager.Append(id, asks);
      (void)manager.Append(id, ChatMessage{.role = "tool", .content = text, .tool_call_id = call});
    }
    (void)manager.Append(id, ChatMessage{.role = "assistant", .content = text});
  }
  return id;
}

void SnapshotAndShape(benchmark::State& state, sessions::HistoryPolicy policy) {
  sessions::Manager manager;
  const std::string id = Session(manager, static_cast<int>(state.range(0)));
  std::size_t sent = 0;
  for (auto _ : state) {
    auto snapshot = manager.Snapshot(id);
    auto shaped = sessions::ShapeHistory(std::move(snapshot->messages), policy);
    sent = shaped.size();
    benchmark::DoNotOptimize(shaped);
  }
  state.counters["sent"] = static_cast<double>(sent);
}

void BM_TurnHistoryUnset(benchmark::State& state) {
  SnapshotAndShape(state, {});
}
void BM_TurnHistoryKeepLast20(benchmark::State& state) {
  SnapshotAndShape(state, {.keep_last_n = 20});
}

BENCHMARK(BM_TurnHistoryUnset)->Arg(10)->Arg(40)->Arg(400);
BENCHMARK(BM_TurnHistoryKeepLast20)->Arg(10)->Arg(40)->Arg(400);

}  // namespace

BENCHMARK_MAIN();
