#include "genemanager/session/msg_ring_buf.h"

#include <gtest/gtest.h>

#include <thread>

#include "genemanager/session/testing/test_waits.h"
#include "genemanager/session/ws_pool.h"

namespace genemanager {
namespace {

using platform::websocket::Message;
using platform::websocket::MessageType;
using session_test::Far;
using std::chrono::seconds;

constexpr std::size_t kMiB = 1024 * 1024;

base::TimePoint Past() {
  return base::SteadyClock::now() - seconds(1);
}

Message Text(std::string data) {
  return Message{MessageType::kText, std::move(data)};
}

// The pool's real bound: 100 MiB of payload per connection.
TEST(MsgRingBuf, KeepsTheNewestHundredMiB) {
  MsgRingBuf buf(WSPool::kMaxBufferedBytes);
  ASSERT_EQ(WSPool::kMaxBufferedBytes, 100 * kMiB);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(buf.Push(Text(std::string(kMiB, static_cast<char>('A' + i % 26)))));
  }
  EXPECT_EQ(buf.bytes(), 100 * kMiB);  // exactly at the bound: nothing dropped
  EXPECT_EQ(buf.size(), 100u);

  // One more MiB pushes out the oldest, and only it.
  ASSERT_TRUE(buf.Push(Text(std::string(kMiB, '!'))));
  EXPECT_EQ(buf.size(), 100u);
  EXPECT_EQ(buf.bytes(), 100 * kMiB);
  auto oldest = buf.Pop(Past());
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->data[0], 'B');

  // A message the size of the whole buffer fits by clearing it; one byte more never fits.
  EXPECT_FALSE(buf.Push(Text(std::string(WSPool::kMaxBufferedBytes + 1, 'x'))));
  EXPECT_EQ(buf.size(), 99u) << "a refused message must not evict anything";
  ASSERT_TRUE(buf.Push(Text(std::string(WSPool::kMaxBufferedBytes, 'y'))));
  EXPECT_EQ(buf.size(), 1u);
}

TEST(MsgRingBuf, SmallerMessagesMakeRoomOldestFirst) {
  MsgRingBuf buf(10);
  ASSERT_TRUE(buf.Push(Text("aaaa")));
  ASSERT_TRUE(buf.Push(Text("bbbb")));
  ASSERT_TRUE(buf.Push(Text("cc")));                                  // 10 bytes: at the bound
  EXPECT_EQ(buf.Push(Text("ddddd")), std::optional<std::size_t>(8));  // "aaaa" and "bbbb" dropped
  EXPECT_EQ(buf.Pop(Past())->data, "cc");
  EXPECT_EQ(buf.Pop(Past())->data, "ddddd");
  EXPECT_FALSE(buf.Pop(Past()));
  EXPECT_EQ(buf.bytes(), 0u);
}

TEST(MsgRingBuf, ClosedBufferHandsOutWhatItHeldThenNothingAtOnce) {
  MsgRingBuf buf(100);
  ASSERT_TRUE(buf.Push(Text("one")));
  ASSERT_TRUE(buf.Push(Message{MessageType::kBinary, std::string("\x00\x01", 2)}));
  buf.CloseBuffer();
  EXPECT_FALSE(buf.Push(Text("late")));
  EXPECT_FALSE(buf.closed_and_empty());
  EXPECT_EQ(buf.Pop(Far())->data, "one");
  auto second = buf.Pop(Far());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->type, MessageType::kBinary);
  EXPECT_TRUE(buf.closed_and_empty());
  // Closed and empty: no wait even with a far deadline.
  EXPECT_FALSE(buf.Pop(Far()));
}

TEST(MsgRingBuf, WaitingPopIsWokenByPushOrClose) {
  MsgRingBuf buf(100);
  std::optional<Message> got;
  std::jthread taker([&] { got = buf.Pop(Far()); });
  ASSERT_TRUE(buf.Push(Text("wake")));
  taker.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, "wake");

  std::jthread waiter([&] { got = buf.Pop(Far()); });
  buf.CloseBuffer();
  waiter.join();
  EXPECT_FALSE(got);
}

TEST(MsgRingBuf, PopWithAPassedDeadlineReturnsAtOnce) {
  MsgRingBuf buf(100);
  EXPECT_FALSE(buf.Pop(Past()));
  ASSERT_TRUE(buf.Push(Text("x")));
  EXPECT_EQ(buf.Pop(Past())->data, "x");
}

}  // namespace
}  // namespace genemanager
