// A protocol engine served over in-memory pipes, for tests that register it
// with a tool manager as a "stdio" provider.
#pragma once

#include <future>
#include <tuple>

#include "base/context.h"
#include "platform/mcp/server.h"
#include "platform/mcp/stream.h"
#include "toolmanager/toolmanager.h"

namespace toolmanager::testing {

// A protocol engine served over in-memory pipes, as the in-process link serves "Default".
class Served {
 public:
  explicit Served(platform::mcp::Server& engine) {
    std::tie(ctx_, stop_) = base::WithCancel(base::Background());
    serving_ = std::async(std::launch::async, [this, &engine] {
      return platform::mcp::ServeStream(
          engine, ctx_, *a_.reader, *b_.writer, [](std::string_view) {},
          platform::mcp::Peer::kInProcess);
    });
  }
  ~Served() { End(); }
  // The server goes away mid-session: both streams end.
  void End() {
    if (!serving_.valid()) return;
    stop_();
    (void)a_.writer->Close();
    (void)b_.writer->Close();
    a_.reader->Interrupt();
    (void)serving_.get();
  }
  ProviderParams Params() const { return {{"input", b_.reader}, {"output", a_.writer}}; }

 private:
  platform::mcp::Pipe a_ = platform::mcp::MakePipe();
  platform::mcp::Pipe b_ = platform::mcp::MakePipe();
  base::ContextPtr ctx_;
  base::CancelFunc stop_;
  std::future<base::Status> serving_;
};

}  // namespace toolmanager::testing
