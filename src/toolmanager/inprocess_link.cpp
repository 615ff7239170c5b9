#include "toolmanager/inprocess_link.h"

#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/mcp/stream.h"

namespace toolmanager {
namespace {

namespace mcp = platform::mcp;

// Transport errors of the served end, on standard error with the local date and time.
void LogServeError(std::string_view line) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %.*s\n", stamp, static_cast<int>(line.size()), line.data());
}

}  // namespace

// One served end: the engine read from pipe A and answering into pipe B on a thread of
// its own, until its context ends or A ends.
struct InProcessLink::Served {
  mcp::Pipe a = mcp::MakePipe();  // client → server
  mcp::Pipe b = mcp::MakePipe();  // server → client
  base::ContextPtr ctx;
  base::CancelFunc cancel;
  std::thread thread;

  explicit Served(std::shared_ptr<mcp::Server> engine) {
    std::tie(ctx, cancel) = base::WithCancel(base::Background());
    thread = std::thread([this, engine = std::move(engine)] {
      (void)mcp::ServeStream(*engine, ctx, *a.reader, *b.writer, LogServeError,
                             mcp::Peer::kInProcess);
      cancel();
    });
  }

  // Both readers see the end of their stream; the serving thread is gone afterwards.
  ~Served() {
    cancel();
    (void)a.writer->Close();
    (void)b.writer->Close();
    a.reader->Interrupt();
    b.reader->Interrupt();
    thread.join();
  }
};

InProcessLink::InProcessLink(ToolManager& manager, LinkOptions options)
    : manager_(manager), options_(std::move(options)) {}

InProcessLink::~InProcessLink() {
  Unlink();
}

bool InProcessLink::Link(std::shared_ptr<platform::mcp::Server> engine, bool replace_provider) {
  Unlink();
  if (!engine) return false;
  if (replace_provider) (void)manager_.DeleteProvider(options_.provider_name);
  for (int attempt = 1; attempt <= options_.attempts; ++attempt) {
    auto served = std::make_unique<Served>(engine);
    const ProviderParams params = {{"input", served->b.reader}, {"output", served->a.writer}};
    if (manager_.RegisterProvider("stdio", options_.provider_name, params).ok()) {
      auto provider = manager_.GetProvider(options_.provider_name);
      if (provider.ok()) provider_ = *provider;
      served_ = std::move(served);
      return true;
    }
    // A failed attempt's pipes may hold half a conversation: the next one starts afresh.
    served.reset();
    if (options_.wait)
      options_.wait(options_.pause);
    else
      std::this_thread::sleep_for(options_.pause);
  }
  return false;
}

void InProcessLink::Unlink() {
  if (provider_) {
    // Only the provider this link registered: a relink elsewhere may have replaced it.
    auto current = manager_.GetProvider(options_.provider_name);
    if (current.ok() && *current == provider_)
      (void)manager_.DeleteProvider(options_.provider_name);
    provider_->Close();
    provider_.reset();
  }
  served_.reset();
}

bool InProcessLink::linked() const {
  return served_ != nullptr;
}

}  // namespace toolmanager
