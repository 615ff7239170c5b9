// The MCP client reading one large answer: a tool of the test server on the official SDK answers
// with a text of N MiB, which the server sends as one event on the POST's event stream. The
// time per call should grow with N, not with its square.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/context.h"
#include "platform/mcp/client.h"
#include "platform/mcp/client_transport.h"
#include "platform/mcp/testing/sdk_server.h"

namespace {

using platform::mcp::Client;

struct Connection {
  platform::mcp::testing::SdkHttpServer server;
  std::unique_ptr<Client> client;

  Connection() {
    auto transport = platform::mcp::NewStreamableHttpClientTransport(server.url());
    if (!transport.ok()) return;
    auto connected = Client::Connect(std::move(*transport));
    if (!connected.ok()) return;
    client = std::move(*connected);
    if (!client->Initialize(base::Background(), {"bench", "1.0", ""}).ok()) client.reset();
  }
};

void BM_OneLargeEvent(benchmark::State& state) {
  static Connection connection;
  if (!connection.client) {
    state.SkipWithError("the SDK test server did not start (run from the source folder)");
    return;
  }
  const auto mib = state.range(0);
  for (auto _ : state) {
    auto answer = connection.client->CallTool(base::Background(), "big", {{"mib", mib}});
    if (!answer.ok()) {
      state.SkipWithError(answer.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(state.iterations() * mib * 1048576);
}
BENCHMARK(BM_OneLargeEvent)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
