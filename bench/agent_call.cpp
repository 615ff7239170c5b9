// One agent tool call without a model: the agent flow (Input, Emit, Output)
// comes from the file cache, is built and run, and its answer collected. The
// second case changes the file's modification time before every call, so each
// call reads and parses the file again: the difference is what the cache saves.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "flowmanager/blocks/agent_tools.h"
#include "flowmanager/blocks/blocks.h"

namespace {

namespace fs = std::filesystem;
using flowmanager::blocks::AgentDef;

// A flow file with `padding` unconnected Emit blocks beside the path, so the
// file has some size to read.
std::string AgentFlow(int padding) {
  std::string blocks =
      R"({"name": "in", "description": "", "type": "Input Channel Block", "parameters": {"input_type": "text"}},
         {"name": "say", "description": "", "type": "Emit Block", "parameters": {"emit_message": "done"}},
         {"name": "out", "description": "", "type": "Output Channel Block", "parameters": null})";
  for (int i = 0; i < padding; ++i) {
    blocks +=
        R"(, {"name": "spare)" + std::to_string(i) +
        R"(", "description": "", "type": "Emit Block", "parameters": {"emit_message": "spare"}})";
  }
  return R"({"name": "agent", "description": "", "version": "1", "blocks": [)" + blocks +
         R"(], "connections": [{"from_block": "in", "to_blocks": ["say"], "type": 20007},
            {"from_block": "say", "to_blocks": ["out"], "type": 20007}]})";
}

class AgentFile {
 public:
  explicit AgentFile(int padding) {
    std::string tmpl = (fs::temp_directory_path() / "orlune-agent-bench-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::ofstream(dir_ + "/agent.flow") << AgentFlow(padding);
  }
  ~AgentFile() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  std::string path() const { return dir_ + "/agent.flow"; }

 private:
  std::string dir_;
};

void Call(benchmark::State& state, bool touch) {
  if (!flowmanager::blocks::RegisterBlockKinds().ok()) {
    state.SkipWithError("block kinds");
    return;
  }
  AgentFile file(static_cast<int>(state.range(0)));
  const AgentDef agent{"bench", "", "", "agent.flow"};
  auto stamp = fs::last_write_time(file.path());
  for (auto _ : state) {
    if (touch) {
      stamp += std::chrono::seconds(1);
      fs::last_write_time(file.path(), stamp);
    }
    auto result = flowmanager::blocks::RunAgentTool(agent, file.dir(), "go", {});
    if (!result.ok()) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_AgentCallCached(benchmark::State& state) {
  Call(state, false);
}
void BM_AgentCallFileChanged(benchmark::State& state) {
  Call(state, true);
}

BENCHMARK(BM_AgentCallCached)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgentCallFileChanged)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
