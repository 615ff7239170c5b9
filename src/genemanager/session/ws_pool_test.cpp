#include "genemanager/session/ws_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "base/testing/peak_memory.h"
#include "genemanager/session/host_memory.h"
#include "genemanager/session/testing/test_waits.h"
#include "platform/websocket/testing/echo_server.h"

namespace genemanager {
namespace {

namespace ws = platform::websocket;
using std::chrono::seconds;
using ws::MessageType;
using ws::testing::CloseRecord;
using ws::testing::EchoServer;
using ws::testing::ServerEvents;

using session_test::Far;
using session_test::kLong;

base::TimePoint Now() {
  return base::SteadyClock::now();
}

bool IsPoolClose(const CloseRecord& close) {
  return close.code == 1000 && close.reason == "session pool cleanup";
}

class WSPoolTest : public ::testing::Test {
 protected:
  ws::Connection Dial() {
    auto conn = ws::Connect(server_.URL());
    EXPECT_TRUE(conn.ok()) << conn.error().message();
    return conn.ok() ? std::move(conn).value() : ws::Connection();
  }

  std::string MustPut(std::string_view session, std::string_view gene) {
    ws::Connection conn = Dial();
    auto id = pool_.Put(session, gene, server_.URL(), conn);
    EXPECT_TRUE(id.has_value());
    EXPECT_FALSE(conn) << "the pool should have taken the connection";
    return id.value_or("");
  }

  bool WaitForPoolCloses(std::size_t count) {
    return server_.WaitFor([count](const ServerEvents& e) {
      return std::count_if(e.closes.begin(), e.closes.end(), IsPoolClose) ==
             static_cast<std::ptrdiff_t>(count);
    });
  }

  // Declared so the pool goes first, then the server, then the clock.
  base::ManualTimers timers_;
  EchoServer server_;
  WSPool pool_{timers_};
};

TEST_F(WSPoolTest, MessagesSurviveBetweenCallsOfOneSession) {
  // First call: connect, pool, send.
  const std::string id = MustPut("session-1", "chat");
  {
    auto conn = pool_.Get("session-1", "chat", id);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Send(MessageType::kText, "first", kLong).ok());
    ASSERT_TRUE(conn->Send(MessageType::kBinary, std::string("\x00\xfe", 2), kLong).ok());
  }
  // Between the calls the echoes arrive with nobody reading.
  ASSERT_TRUE(server_.WaitFor([](const ServerEvents& e) { return e.messages == 2; }));

  // Second call of the same session and gene takes them.
  auto conn = pool_.Get("session-1", "chat", id);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->State(), PooledWSConn::kOpen);
  auto first = conn->Pop(Far());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, MessageType::kText);
  EXPECT_EQ(first->data, "first");
  auto second = conn->Pop(Far());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->type, MessageType::kBinary);
  EXPECT_EQ(second->data, std::string("\x00\xfe", 2));
  // Nothing more: a passed deadline answers at once and the connection stays.
  EXPECT_FALSE(conn->Pop(Now()));
  EXPECT_EQ(conn->State(), PooledWSConn::kOpen);
}

// What resident memory may grow by beyond what the pool holds: the sockets' buffers and
// the messages under way, and under a sanitizer what it keeps beside each block (ASan's
// quarantine of freed blocks, TSan's shadow of every byte touched).
std::uint64_t RSSAllowance(std::uint64_t held) {
  constexpr std::uint64_t kMiB = 1 << 20;
#if defined(__SANITIZE_THREAD__)
  return 8 * held + 160 * kMiB;
#elif defined(__SANITIZE_ADDRESS__)
  return held + held / 8 + 256 * kMiB + 160 * kMiB;
#else
  return held + 160 * kMiB;
#endif
}

TEST_F(WSPoolTest, AFloodStopsAtTheSessionsBoundReadsOnAsTakenAndClosingGivesMemoryBack) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr int kConns = 20;
  const std::uint64_t held_before = HostMemory().used();
  const bool measured = base::testing::ResetPeakRSS();
  const std::uint64_t rss_before = base::testing::CurrentRSS();
  const auto held = [held_before] { return HostMemory().used() - held_before; };
  // Peers that never give up: each blocks in its send until the pool reads on or closes.
  server_.SetReaderStopped([] { return false; });
  // Twenty peers that each send 200 MiB unasked: 4000 MiB in all.
  std::vector<std::string> ids;
  for (int i = 0; i < kConns; ++i) {
    ids.push_back(MustPut("flooded", "gene"));
    ASSERT_TRUE(pool_.Get("flooded", "gene", ids.back())
                    ->Send(MessageType::kText, "flood 200 1048576", kLong)
                    .ok());
  }
  // The session reads until the next message would pass its bound, and then no more.
  // Reading up to the bound is 100 MiB through the websocket reader, which a sanitizer
  // build on a busy machine takes tens of seconds over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (held() + kMiB <= WSPool::kMaxSessionBufferedBytes &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(held() + kMiB, WSPool::kMaxSessionBufferedBytes) << "the session never filled";
  std::this_thread::sleep_for(std::chrono::seconds(1));  // time to overrun, if it would
  const ServerEvents flooded = server_.events();
  EXPECT_EQ(flooded.floods_done, 0) << "no peer got its 200 MiB through";
  EXPECT_LE(held(), WSPool::kMaxSessionBufferedBytes);
  EXPECT_LT(flooded.flood_bytes, 4000 * kMiB / 4);
  if (measured) {
    EXPECT_LT(base::testing::PeakRSS() - rss_before, RSSAllowance(WSPool::kMaxSessionBufferedBytes))
        << "peak resident growth in bytes";
  }

  // Taking messages lets the session read on: what the peers send comes in behind them,
  // and the bound holds all the while.
  std::uint64_t taken = 0;
  const std::uint64_t sent_before = server_.events().flood_bytes;
  for (int round = 0; round < 4; ++round) {
    for (const auto& id : ids) {
      auto conn = pool_.Get("flooded", "gene", id);
      ASSERT_TRUE(conn) << "a peer that never gives up stays";
      while (auto message = conn->Pop(Now()))
        taken += message->data.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(held(), WSPool::kMaxSessionBufferedBytes);
  }
  EXPECT_GE(taken, WSPool::kMaxSessionBufferedBytes / 2);
  EXPECT_GT(server_.events().flood_bytes, sent_before) << "the peers got on once taken from";

  pool_.EvictSession("flooded");
  // Closing ends every peer's flood, and what was buffered goes back; a message each was
  // still arriving, which goes when its connection has closed.
  ASSERT_TRUE(server_.WaitFor(
      [](const ServerEvents& e) { return e.floods_done + e.floods_stalled == kConns; },
      std::chrono::seconds(60)));
  EXPECT_LE(held(), kConns * kMiB);
  if (measured) {
    EXPECT_LT(base::testing::CurrentRSS() - rss_before, RSSAllowance(kConns * kMiB))
        << "resident growth in bytes after closing";
  }
}

TEST_F(WSPoolTest, OnlyTheOpeningGeneAndSessionReachAConnection) {
  const std::string id = MustPut("session-1", "chat");
  EXPECT_FALSE(pool_.Get("session-1", "other-gene", id));
  EXPECT_FALSE(pool_.Get("session-2", "chat", id));
  EXPECT_FALSE(pool_.Get("session-1", "chat", "wsp_0"));
  EXPECT_FALSE(pool_.Remove("session-1", "other-gene", id));
  EXPECT_FALSE(pool_.Remove("session-2", "chat", id));
  EXPECT_TRUE(pool_.Get("session-1", "chat", id)) << "a refused Remove must leave it";
}

TEST_F(WSPoolTest, SessionHoldsAtMostHundredConnectionsAcrossItsGenes) {
  std::set<std::string> ids;
  for (std::size_t i = 0; i < WSPool::kMaxConnsPerSession; ++i) {
    const std::string id = MustPut("full", i % 2 ? "gene-a" : "gene-b");
    // "wsp_" and 128 random bits in hex: nothing a gene could count its way to.
    ASSERT_EQ(id.size(), 4u + 32u);
    ASSERT_EQ(id.rfind("wsp_", 0), 0u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), WSPool::kMaxConnsPerSession);

  // The 101st is refused and its connection handed back untouched and usable.
  ws::Connection extra = Dial();
  ASSERT_TRUE(extra);
  EXPECT_FALSE(pool_.Put("full", "gene-c", server_.URL(), extra));
  ASSERT_TRUE(extra);
  ASSERT_TRUE(extra.Write(MessageType::kText, "per call", kLong).ok());
  auto echo = extra.Read(kLong);
  ASSERT_TRUE(echo.ok());
  EXPECT_EQ(echo->data, "per call");

  // Other sessions are not limited by it.
  EXPECT_TRUE(pool_.Put("another", "gene-c", server_.URL(), extra));

  // Room made by a Remove can be used again.
  const std::string gone = *ids.begin();
  const std::string gone_gene = pool_.Get("full", "gene-a", gone) ? "gene-a" : "gene-b";
  ASSERT_TRUE(pool_.Remove("full", gone_gene, gone));
  EXPECT_FALSE(pool_.Remove("full", gone_gene, gone));
  const std::string again = MustPut("full", "gene-c");
  EXPECT_FALSE(ids.contains(again));
  ws::Connection over = Dial();
  EXPECT_FALSE(pool_.Put("full", "gene-c", server_.URL(), over));
}

TEST_F(WSPoolTest, EvictingASessionClosesItsConnectionsAndLeavesOthers) {
  const std::string a = MustPut("ending", "gene-a");
  const std::string b = MustPut("ending", "gene-b");
  const std::string kept = MustPut("staying", "gene-a");
  auto held = pool_.Get("ending", "gene-a", a);  // a call still holding it

  pool_.EvictSession("ending");
  pool_.EvictSession("never-seen");
  ASSERT_TRUE(WaitForPoolCloses(2));
  EXPECT_FALSE(pool_.Get("ending", "gene-a", a));
  EXPECT_FALSE(pool_.Get("ending", "gene-b", b));
  EXPECT_EQ(held->State(), PooledWSConn::kClosed);
  EXPECT_FALSE(held->Send(MessageType::kText, "too late", kLong).ok());
  EXPECT_EQ(pool_.SessionCount(), 1u);

  auto other = pool_.Get("staying", "gene-a", kept);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Send(MessageType::kText, "still here", kLong).ok());
  auto echo = other->Pop(Far());
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->data, "still here");

  // The ended session can start again from nothing.
  EXPECT_TRUE(pool_.Get("ending", "gene-a", MustPut("ending", "gene-a")));
}

TEST_F(WSPoolTest, RemoteCloseKeepsWhatArrivedUntilTaken) {
  const std::string id = MustPut("s", "g");
  auto conn = pool_.Get("s", "g", id);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->Send(MessageType::kText, "a", kLong).ok());
  ASSERT_TRUE(conn->Send(MessageType::kText, "b", kLong).ok());
  ASSERT_TRUE(conn->Send(MessageType::kText, "close 1000 done", kLong).ok());
  ASSERT_TRUE(conn->WaitClosed(Far()));
  conn.reset();

  // A later call still finds it, closed, with both messages.
  auto later = pool_.Get("s", "g", id);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->State(), PooledWSConn::kClosed);
  EXPECT_FALSE(later->Send(MessageType::kText, "x", kLong).ok());
  EXPECT_EQ(later->Pop(Far())->data, "a");
  EXPECT_EQ(later->Pop(Far())->data, "b");
  // Drained: no wait, and it is gone from the pool.
  EXPECT_FALSE(later->Pop(Far()));
  EXPECT_FALSE(pool_.Get("s", "g", id));
  EXPECT_FALSE(pool_.Remove("s", "g", id));
}

TEST_F(WSPoolTest, RemoteCloseWithNothingBufferedLeavesThePoolAtOnce) {
  const std::string id = MustPut("s", "g");
  auto conn = pool_.Get("s", "g", id);
  ASSERT_TRUE(conn->Send(MessageType::kText, "close 1001 away", kLong).ok());
  ASSERT_TRUE(conn->WaitClosed(Far()));
  EXPECT_FALSE(conn->Pop(Far()));
  EXPECT_FALSE(pool_.Get("s", "g", id));
}

TEST_F(WSPoolTest, RemoveSendsThePoolCloseFrame) {
  const std::string id = MustPut("s", "g");
  auto conn = pool_.Get("s", "g", id);
  ASSERT_TRUE(pool_.Remove("s", "g", id));
  EXPECT_EQ(conn->State(), PooledWSConn::kClosed);
  ASSERT_TRUE(WaitForPoolCloses(1));
  EXPECT_FALSE(pool_.Get("s", "g", id));
}

TEST_F(WSPoolTest, PingsEveryThirtySeconds) {
  MustPut("s", "g");
  timers_.Advance(seconds(29));
  timers_.Advance(seconds(1));
  ASSERT_TRUE(server_.WaitFor([](const ServerEvents& e) { return e.pings >= 1; }));
  timers_.Advance(seconds(60));
  ASSERT_TRUE(server_.WaitFor([](const ServerEvents& e) { return e.pings >= 3; }));
  EXPECT_EQ(server_.events().pings, 3);
}

// The sweep runs every 120 s and closes connections not fetched for more than
// 1800 s; messages arriving on them do not count as use.
TEST_F(WSPoolTest, SweepClosesConnectionsNotFetchedForHalfAnHour) {
  const std::string idle = MustPut("s", "g");
  const std::string used = MustPut("s", "g");
  ASSERT_TRUE(pool_.Get("s", "g", idle)->Send(MessageType::kText, "echo me", kLong).ok());

  timers_.Advance(seconds(1000));
  ASSERT_TRUE(pool_.Get("s", "g", used));  // fetched at 1000 s

  // At the 1800 s sweep the idle one has been idle exactly 1800 s: kept.
  timers_.Advance(seconds(800));
  // At 1920 s it has been idle longer; the other only 920 s.
  timers_.Advance(seconds(120));
  ASSERT_TRUE(WaitForPoolCloses(1));
  EXPECT_FALSE(pool_.Get("s", "g", idle));
  EXPECT_EQ(pool_.SessionCount(), 1u);

  // Untouched since 1000 s, the other goes at the first sweep after 2800 s,
  // and the emptied session with it.
  timers_.Advance(seconds(2760 - 1920));
  EXPECT_EQ(server_.events().closes.size(), 1u);
  timers_.Advance(seconds(120));
  ASSERT_TRUE(WaitForPoolCloses(2));
  EXPECT_EQ(pool_.SessionCount(), 0u);
}

TEST_F(WSPoolTest, DestroyingThePoolClosesWhatItHeld) {
  {
    WSPool pool(timers_);
    for (const char* session : {"s1", "s2"}) {
      ws::Connection conn = Dial();
      ASSERT_TRUE(pool.Put(session, "g", server_.URL(), conn));
    }
  }
  EXPECT_TRUE(WaitForPoolCloses(2));
}

}  // namespace
}  // namespace genemanager
