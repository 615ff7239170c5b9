#include "genemanager/session/ws_pool.h"

#include <malloc.h>
#include <sys/random.h>

#include <cerrno>
#include <future>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "genemanager/session/host_memory.h"

namespace genemanager {

namespace ws = platform::websocket;

namespace detail {

struct WSPoolBucket {
  std::shared_ptr<base::MemoryBudget> budget =
      std::make_shared<base::MemoryBudget>(WSPool::kMaxSessionBufferedBytes, &HostMemory());
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<PooledWSConn>> conns;
  // Set once the bucket has left the pool, so a Put that found it just before
  // goes and finds the session's new bucket instead of hiding a connection.
  bool removed = false;
};

// What the connections' background work reaches back into; it may outlive the
// pool, which then simply finds nothing.
struct WSPoolShared {
  explicit WSPoolShared(base::Timers& t) : timers(t) {}

  std::shared_ptr<WSPoolBucket> Find(std::string_view session) const {
    std::shared_lock lock(mu);
    auto it = sessions.find(std::string(session));
    return it == sessions.end() ? nullptr : it->second;
  }

  std::shared_ptr<WSPoolBucket> FindOrCreate(std::string_view session) {
    if (auto bucket = Find(session)) return bucket;
    std::unique_lock lock(mu);
    auto& bucket = sessions[std::string(session)];
    if (!bucket) bucket = std::make_shared<WSPoolBucket>();
    return bucket;
  }

  // Takes the bucket out of the pool with all its connections.
  std::vector<std::shared_ptr<PooledWSConn>> Evict(std::string_view session) {
    std::shared_ptr<WSPoolBucket> bucket;
    {
      std::unique_lock lock(mu);
      auto it = sessions.find(std::string(session));
      if (it == sessions.end()) return {};
      bucket = std::move(it->second);
      sessions.erase(it);
    }
    std::vector<std::shared_ptr<PooledWSConn>> conns;
    std::lock_guard lock(bucket->mu);
    bucket->removed = true;
    for (auto& [id, conn] : bucket->conns)
      conns.push_back(std::move(conn));
    bucket->conns.clear();
    return conns;
  }

  // A read stopped for want of memory; it is tried again whenever any
  // connection of the pool gives memory back.
  void Stalled(std::weak_ptr<PooledWSConn> conn) {
    std::lock_guard lock(stalled_mu);
    stalled.push_back(std::move(conn));
  }
  std::vector<std::weak_ptr<PooledWSConn>> TakeStalled() {
    std::lock_guard lock(stalled_mu);
    return std::exchange(stalled, {});
  }

  base::Timers& timers;
  // Lock order: mu, then a bucket's mu, then a connection's locks.
  mutable std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<WSPoolBucket>> sessions;
  std::mutex stalled_mu;
  std::vector<std::weak_ptr<PooledWSConn>> stalled;
};

}  // namespace detail

namespace {

// 128 bits from the kernel's CSPRNG: ids are handed to genes and must not let
// one session's gene guess another's connection.
std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t filled = 0;
  while (filled < bytes) {
    const ssize_t got = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");  // the kernel lacks it: nothing to fall back on
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char c : raw) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xf];
  }
  return hex;
}

// A flood's messages are freed in many pieces that the allocator would keep
// for later: they go back to the system, so the process shrinks again.
void ReturnFreedMemory() {
  ::malloc_trim(0);
}

}  // namespace

// --- PooledWSConn ---

struct PooledWSConn::Private {};

PooledWSConn::PooledWSConn(const Private&, std::weak_ptr<detail::WSPoolShared> pool,
                           base::Timers& timers, std::shared_ptr<base::MemoryBudget> budget,
                           std::string session, std::string gene, std::string id, std::string url,
                           ws::Connection conn)
    : pool_(std::move(pool)),
      timers_(timers),
      budget_(std::move(budget)),
      session_(std::move(session)),
      gene_(std::move(gene)),
      id_(std::move(id)),
      url_(std::move(url)),
      conn_(std::move(conn)),
      buf_(WSPool::kMaxBufferedBytes),
      last_used_(timers.Now()) {}

void PooledWSConn::Start() {
  conn_.SetReadQuota(
      {.take =
           [budget = budget_, weak = weak_from_this(), pool = pool_](std::size_t bytes) {
             if (budget->Take(bytes)) return true;
             if (auto shared = pool.lock()) shared->Stalled(weak);
             return false;
           },
       .give = [budget = budget_](std::size_t bytes) { budget->Give(bytes); }});
  Pump();
  std::lock_guard lock(mu_);
  ScheduleKeepalive(timers_.Now() + WSPool::kPingInterval);
}

void PooledWSConn::Pump() {
  conn_.ReadAsync([weak = weak_from_this()](base::Result<ws::Message> message) {
    auto self = weak.lock();
    if (!self) return;
    if (message.ok()) {
      const std::size_t size = message->data.size();
      // A refused message is dropped, and so are the oldest to make room.
      const auto dropped = self->buf_.Push(std::move(message).value());
      self->GiveBack(dropped.value_or(size));
      self->Pump();
      return;
    }
    self->MarkClosed();
    self->buf_.CloseBuffer();
    self->UnlistIfDrained();
  });
}

void PooledWSConn::ScheduleKeepalive(base::TimePoint at) {
  keepalive_ = timers_.Schedule(at, [weak = weak_from_this(), at] {
    if (auto self = weak.lock()) self->Keepalive(at);
  });
}

void PooledWSConn::Keepalive(base::TimePoint due) {
  {
    std::lock_guard lock(mu_);
    if (state_.load() != kOpen) return;
    ScheduleKeepalive(due + WSPool::kPingInterval);
  }
  // Memory that others gave back tells no stalled read: try again now and then.
  conn_.ResumeRead();
  // Queued behind any write under way; a ping stuck for its whole deadline
  // drops the connection, so they never pile up.
  conn_.PingAsync(WSPool::kPingTimeout, [weak = weak_from_this()](base::Status sent) {
    auto self = weak.lock();
    if (!self) return;
    if (!sent.ok()) {
      // The read pump then fails too and does the rest of the clean-up.
      self->MarkClosed();
      self->conn_.Drop();
    }
  });
}

void PooledWSConn::MarkClosed() {
  std::lock_guard lock(mu_);
  if (state_.exchange(kClosed) == kClosed) return;
  timers_.Cancel(keepalive_);
  closed_cv_.notify_all();
}

bool PooledWSConn::WaitClosed(base::TimePoint deadline) const {
  std::unique_lock lock(mu_);
  return closed_cv_.wait_until(lock, deadline, [this] { return state_.load() == kClosed; });
}

void PooledWSConn::CloseWithFrame(std::function<void()> done) {
  MarkClosed();
  // Nobody can take these messages any more.
  GiveBack(buf_.Clear());
  // The callback holds the connection until its close has finished, even once
  // the pool has let go of it.
  conn_.CloseAsync(WSPool::kCloseCode, WSPool::kCloseReason, WSPool::kCloseTimeout,
                   [self = shared_from_this(), done = std::move(done)] {
                     if (done) done();
                   });
}

void PooledWSConn::UnlistIfDrained() {
  if (!buf_.closed_and_empty()) return;
  auto pool = pool_.lock();
  if (!pool) return;
  auto bucket = pool->Find(session_);
  if (!bucket) return;
  std::lock_guard lock(bucket->mu);
  auto it = bucket->conns.find(id_);
  if (it != bucket->conns.end() && it->second.get() == this) bucket->conns.erase(it);
}

base::Status PooledWSConn::Send(ws::MessageType type, std::string_view data, base::Nanos timeout) {
  if (state_.load() != kOpen) return base::Error("connection closed");
  return conn_.Write(type, data, timeout);
}

base::Status PooledWSConn::Ping(base::Nanos timeout) {
  if (state_.load() != kOpen) return base::Error("connection closed");
  return conn_.Ping(timeout);
}

std::optional<ws::Message> PooledWSConn::Pop(base::TimePoint deadline) {
  auto message = buf_.Pop(deadline);
  if (message) GiveBack(message->data.size());
  UnlistIfDrained();
  return message;
}

void PooledWSConn::GiveBack(std::size_t bytes) {
  if (bytes == 0) return;
  budget_->Give(bytes);
  auto pool = pool_.lock();
  if (!pool) return;
  for (auto& weak : pool->TakeStalled())
    if (auto conn = weak.lock()) conn->conn_.ResumeRead();
}

// --- WSPool ---

WSPool::WSPool(base::Timers& timers)
    : shared_(std::make_shared<detail::WSPoolShared>(timers)),
      sweeper_(timers, kSweepInterval, [this] { Sweep(); }) {}

WSPool::~WSPool() {
  std::vector<std::string> sessions;
  {
    std::shared_lock lock(shared_->mu);
    for (const auto& [session, bucket] : shared_->sessions)
      sessions.push_back(session);
  }
  for (const auto& session : sessions)
    EvictSession(session);
}

std::optional<std::string> WSPool::Put(std::string_view session, std::string_view gene,
                                       std::string_view url, ws::Connection& conn) {
  for (;;) {
    auto bucket = shared_->FindOrCreate(session);
    std::lock_guard lock(bucket->mu);
    if (bucket->removed) continue;  // evicted in between: the session starts afresh
    if (bucket->conns.size() >= kMaxConnsPerSession) return std::nullopt;
    std::string id;
    do {
      id = std::string(kIDPrefix) + RandomHex(16);
    } while (bucket->conns.contains(id));
    auto pooled = std::make_shared<PooledWSConn>(
        PooledWSConn::Private{}, shared_, shared_->timers, bucket->budget, std::string(session),
        std::string(gene), id, std::string(url), std::move(conn));
    bucket->conns.emplace(id, pooled);
    pooled->Start();
    return id;
  }
}

std::shared_ptr<PooledWSConn> WSPool::Get(std::string_view session, std::string_view gene,
                                          std::string_view id) {
  auto bucket = shared_->Find(session);
  if (!bucket) return nullptr;
  std::lock_guard lock(bucket->mu);
  auto it = bucket->conns.find(std::string(id));
  if (it == bucket->conns.end() || it->second->gene_ != gene) return nullptr;
  const auto& conn = it->second;
  if (conn->State() != PooledWSConn::kOpen && conn->buf_.closed_and_empty()) return nullptr;
  conn->last_used_ = shared_->timers.Now();
  return conn;
}

bool WSPool::Remove(std::string_view session, std::string_view gene, std::string_view id) {
  std::shared_ptr<PooledWSConn> conn;
  if (auto bucket = shared_->Find(session)) {
    std::lock_guard lock(bucket->mu);
    auto it = bucket->conns.find(std::string(id));
    if (it != bucket->conns.end() && it->second->gene_ == gene) {
      conn = std::move(it->second);
      bucket->conns.erase(it);
    }
  }
  if (!conn) return false;
  std::promise<void> closed;
  conn->CloseWithFrame([&closed] { closed.set_value(); });
  closed.get_future().wait();
  ReturnFreedMemory();
  return true;
}

void WSPool::EvictSession(std::string_view session) {
  auto conns = shared_->Evict(session);
  for (auto& conn : conns)
    conn->CloseWithFrame();
  if (!conns.empty()) ReturnFreedMemory();
}

std::size_t WSPool::SessionCount() const {
  std::shared_lock lock(shared_->mu);
  return shared_->sessions.size();
}

void WSPool::Sweep() {
  std::vector<std::string> sessions;
  {
    std::shared_lock lock(shared_->mu);
    for (const auto& [session, bucket] : shared_->sessions)
      sessions.push_back(session);
  }
  for (const auto& session : sessions) {
    auto bucket = shared_->Find(session);
    if (!bucket) continue;
    std::vector<std::shared_ptr<PooledWSConn>> idle;
    bool empty = false;
    {
      std::lock_guard lock(bucket->mu);
      const base::TimePoint now = shared_->timers.Now();
      std::erase_if(bucket->conns, [&](auto& item) {
        if (now - item.second->last_used_ <= kIdleLimit) return false;
        idle.push_back(std::move(item.second));
        return true;
      });
      empty = bucket->conns.empty();
    }
    // Closes go out in the background, never under the bucket's lock.
    for (auto& conn : idle)
      conn->CloseWithFrame();
    if (!idle.empty()) ReturnFreedMemory();
    if (!empty) continue;
    std::unique_lock pool_lock(shared_->mu);
    auto it = shared_->sessions.find(session);
    if (it == shared_->sessions.end() || it->second != bucket) continue;
    std::lock_guard lock(bucket->mu);
    if (!bucket->conns.empty()) continue;
    bucket->removed = true;
    shared_->sessions.erase(it);
  }
}

WSPool& SessionWSPool() {
  static auto* pool = new WSPool(base::SystemTimers());  // NOLINT: never destroyed
  return *pool;
}

}  // namespace genemanager
