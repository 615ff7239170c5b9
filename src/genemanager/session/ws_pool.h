// Websocket connections that outlive the gene call that opened them, kept per
// client session so the session's later calls can send on them and receive
// what arrived in between.
//
// A pooled connection is reachable only by the gene and the session that
// opened it, through an id that cannot be guessed. While pooled, everything it
// receives goes into a bounded buffer and it is pinged every 30 s. It is closed
// when its gene closes it, when its session ends, or once it has not been
// fetched for more than 30 min; when the peer ends it, what it had received
// stays available until taken.
//
// What a session's connections have received and not yet handed out is bounded
// together (kMaxSessionBufferedBytes, within the host's memory bound): past it
// they stop reading, so a flooding peer waits in the network, and they read on
// as the session takes its messages. Closing a connection gives its memory back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/memory_budget.h"
#include "base/result.h"
#include "base/timers.h"
#include "genemanager/session/msg_ring_buf.h"
#include "genemanager/session/periodic_timer.h"
#include "platform/websocket/websocket.h"

namespace genemanager {

namespace detail {
struct WSPoolShared;
}

class PooledWSConn : public std::enable_shared_from_this<PooledWSConn> {
 public:
  static constexpr int kOpen = 1;
  static constexpr int kClosed = 3;

  const std::string& id() const { return id_; }
  const std::string& url() const { return url_; }
  // kOpen or kClosed.
  int State() const { return state_.load(); }

  base::Status Send(platform::websocket::MessageType type, std::string_view data,
                    base::Nanos timeout);
  base::Status Ping(base::Nanos timeout);
  // The oldest message received and not yet taken, waiting until `deadline`
  // (steady clock). None when the time passed, or when the connection is closed
  // and everything it received has been taken.
  std::optional<platform::websocket::Message> Pop(base::TimePoint deadline);
  // Waits until `deadline` (steady clock) for the connection to be closed.
  bool WaitClosed(base::TimePoint deadline) const;

  // Made by WSPool::Put only.
  struct Private;
  PooledWSConn(const Private&, std::weak_ptr<detail::WSPoolShared> pool, base::Timers& timers,
               std::shared_ptr<base::MemoryBudget> budget, std::string session, std::string gene,
               std::string id, std::string url, platform::websocket::Connection conn);
  PooledWSConn(const PooledWSConn&) = delete;
  PooledWSConn& operator=(const PooledWSConn&) = delete;

 private:
  friend class WSPool;

  void Start();
  void Pump();
  void ScheduleKeepalive(base::TimePoint at);
  void Keepalive(base::TimePoint due);
  // Closed for good, the first time only: state, signal, no more pings.
  void MarkClosed();
  // Marks it closed and sends the pool's close frame; `done` runs once the
  // network connection is gone.
  void CloseWithFrame(std::function<void()> done = {});
  // Takes the id out of its session once nothing more can be read from it.
  void UnlistIfDrained();
  // Gives `bytes` back to the session's bound and wakes the pool's stalled reads.
  void GiveBack(std::size_t bytes);

  const std::weak_ptr<detail::WSPoolShared> pool_;
  base::Timers& timers_;
  // The session's bound on what its connections buffer.
  const std::shared_ptr<base::MemoryBudget> budget_;
  const std::string session_;
  const std::string gene_;
  const std::string id_;
  const std::string url_;
  platform::websocket::Connection conn_;
  MsgRingBuf buf_;
  std::atomic<int> state_{kOpen};
  // Guarded by the bucket's lock.
  base::TimePoint last_used_;

  mutable std::mutex mu_;
  mutable std::condition_variable closed_cv_;
  base::Timers::Id keepalive_ = 0;
};

class WSPool {
 public:
  static constexpr std::size_t kMaxConnsPerSession = 100;
  static constexpr std::size_t kMaxBufferedBytes = 104857600;
  static constexpr std::size_t kMaxSessionBufferedBytes = 104857600;
  static constexpr base::Nanos kPingInterval = std::chrono::seconds(30);
  static constexpr base::Nanos kPingTimeout = std::chrono::seconds(30);
  static constexpr base::Nanos kCloseTimeout = std::chrono::seconds(1);
  static constexpr std::uint16_t kCloseCode = 1000;
  static constexpr std::string_view kCloseReason = "session pool cleanup";
  static constexpr base::Nanos kSweepInterval = std::chrono::seconds(120);
  static constexpr base::Nanos kIdleLimit = std::chrono::seconds(1800);
  // Every pooled id starts so; the rest is 128 random bits in hex.
  static constexpr std::string_view kIDPrefix = "wsp_";

  // Pings and sweeps run on `timers`.
  explicit WSPool(base::Timers& timers);
  // Closes every connection still pooled.
  ~WSPool();
  WSPool(const WSPool&) = delete;
  WSPool& operator=(const WSPool&) = delete;

  // Pools an open connection for the gene in the session and returns its id;
  // `conn` is then the pool's. When the session already holds
  // kMaxConnsPerSession connections, returns none and leaves `conn` as it was.
  std::optional<std::string> Put(std::string_view session, std::string_view gene,
                                 std::string_view url, platform::websocket::Connection& conn);
  // The connection, when this gene opened it in this session and it is open
  // or still holds received messages; counts as a use.
  std::shared_ptr<PooledWSConn> Get(std::string_view session, std::string_view gene,
                                    std::string_view id);
  // Takes the connection out and closes it (waiting up to about kCloseTimeout
  // for the close frame); false when this gene has no such connection here.
  bool Remove(std::string_view session, std::string_view gene, std::string_view id);
  // Closes and drops every connection of the session, of all its genes, for
  // when its client session ends. The close frames go out in the background.
  void EvictSession(std::string_view session);

  // How many sessions hold a bucket.
  std::size_t SessionCount() const;

 private:
  void Sweep();

  std::shared_ptr<detail::WSPoolShared> shared_;
  PeriodicTimer sweeper_;  // last: it must stop before the rest goes
};

// The process's pool; pings and sweeps run on the system timers.
WSPool& SessionWSPool();

}  // namespace genemanager
