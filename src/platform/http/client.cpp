#include "platform/http/client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/http/curl_handles.h"
#include "platform/http/transfer.h"

namespace platform::http {

using detail::Transfer;

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

namespace {

struct UnresolvableList {
  std::mutex mu;
  std::vector<std::string> hosts;
  // Every request asks; outside the tests that fill the list, none should wait on its lock.
  std::atomic<bool> any{false};
};

UnresolvableList& Unresolvable() {
  static UnresolvableList list;
  return list;
}

}  // namespace

testing::UnresolvableHosts::UnresolvableHosts(std::vector<std::string> hosts)
    : hosts_(std::move(hosts)) {
  UnresolvableList& list = Unresolvable();
  const std::lock_guard lock(list.mu);
  list.hosts.insert(list.hosts.end(), hosts_.begin(), hosts_.end());
  list.any = !list.hosts.empty();
}

testing::UnresolvableHosts::~UnresolvableHosts() {
  UnresolvableList& list = Unresolvable();
  const std::lock_guard lock(list.mu);
  for (const std::string& host : hosts_) {
    auto it = std::find(list.hosts.begin(), list.hosts.end(), host);
    if (it != list.hosts.end()) list.hosts.erase(it);
  }
  list.any = !list.hosts.empty();
}

bool detail::TakenAsUnresolvable(const std::string& wire_host) {
  UnresolvableList& list = Unresolvable();
  if (!list.any) return false;
  const std::lock_guard lock(list.mu);
  return std::find(list.hosts.begin(), list.hosts.end(), wire_host) != list.hosts.end();
}

namespace {

// Without limits: enough idle slots for the parallel batches and calls that
// usually run at once; more are made when needed and dropped when handed back.
constexpr std::size_t kDefaultIdleMultis = 32;

std::shared_ptr<detail::MultiPool> NewPool(const ClientOptions& options) {
  if (options.max_idle_connections == 0 && options.max_idle_connections_per_host == 0)
    return std::make_shared<detail::MultiPool>(kDefaultIdleMultis, 0);
  // A slot runs one request at a time, so it holds at most one connection to
  // a host it talked to: the slots kept bound the connections to one host,
  // and each slot's cache the share of the whole.
  const std::size_t per_host = std::max<std::size_t>(options.max_idle_connections_per_host, 1);
  const std::size_t total = std::max(options.max_idle_connections, per_host);
  return std::make_shared<detail::MultiPool>(per_host, static_cast<long>(total / per_host));
}

}  // namespace

Client::Client(ClientOptions options) : options_(std::move(options)), pool_(NewPool(options_)) {}

base::Result<ClientResponse> Client::Do(const base::ContextPtr& ctx, const ClientRequest& request,
                                        const RequestOptions& options) const {
  std::optional<base::Result<ClientResponse>> out;
  DoAll(ctx, std::span<const ClientRequest>(&request, 1), options, 1,
        [&](std::size_t, base::Result<ClientResponse> result) { out = std::move(result); });
  return std::move(*out);
}

void Client::DoAll(const base::ContextPtr& ctx, std::span<const ClientRequest> requests,
                   const RequestOptions& options, std::size_t parallel, const DoneFunc& done,
                   const std::function<void(std::size_t)>& started) const {
  if (requests.empty()) return;
  parallel = std::max<std::size_t>(parallel, 1);
  std::shared_ptr<detail::MultiHandle> multi = pool_->Acquire();
  CURLM* m = multi->get();
  // The context's end wakes the wait below at once.
  const std::uint64_t wake = ctx->OnDone([multi] { curl_multi_wakeup(multi->get()); });

  std::vector<std::unique_ptr<Transfer>> transfers(requests.size());
  std::unordered_map<CURL*, std::size_t> active;
  std::size_t next = 0;
  auto finish = [&](std::size_t i) {
    done(i, transfers[i]->TakeResult());
    transfers[i].reset();
  };

  while (next < requests.size() || !active.empty()) {
    if (ctx->Done()) {
      for (const auto& [easy, i] : active) {
        curl_multi_remove_handle(m, easy);
        transfers[i]->Fail(Transfer::ContextError(ctx));
        finish(i);
      }
      active.clear();
      for (; next < requests.size(); ++next) {
        transfers[next] = std::make_unique<Transfer>(ctx, requests[next], options, options_);
        transfers[next]->Fail(Transfer::ContextError(ctx));
        finish(next);
      }
      break;
    }
    while (active.size() < parallel && next < requests.size()) {
      const std::size_t i = next++;
      if (started) started(i);
      transfers[i] = std::make_unique<Transfer>(ctx, requests[i], options, options_);
      if (auto prepared = transfers[i]->Prepare(); !prepared.ok()) {
        transfers[i]->SetError(prepared.error());
        finish(i);
        continue;
      }
      curl_multi_add_handle(m, transfers[i]->easy());
      active.emplace(transfers[i]->easy(), i);
    }

    int running = 0;
    curl_multi_perform(m, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      auto it = active.find(easy);
      if (it == active.end()) continue;
      const std::size_t i = it->second;
      active.erase(it);
      curl_multi_remove_handle(m, easy);
      if (transfers[i]->Finish(code) == Transfer::Next::kFollow) {
        curl_multi_add_handle(m, transfers[i]->easy());
        active.emplace(transfers[i]->easy(), i);
      } else {
        finish(i);
      }
    }
    if (active.empty() || (active.size() < parallel && next < requests.size())) continue;

    // curl shortens the wait to its own next timer; a second bounds it so a
    // context ending on another clock is still seen.
    int wait_ms = 1000;
    if (auto d = ctx->Deadline()) {
      const auto left_ms =
          std::chrono::ceil<std::chrono::milliseconds>(*d - ctx->timers().Now()).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left_ms, 0, wait_ms));
    }
    curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
  }
  ctx->RemoveOnDone(wake);
  pool_->Release(std::move(multi));
}

}  // namespace platform::http
