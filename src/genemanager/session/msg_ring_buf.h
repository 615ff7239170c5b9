// The bounded first-in, first-out buffer of messages that arrived on a pooled
// websocket connection and have not been taken yet.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/timers.h"
#include "platform/websocket/websocket.h"

namespace genemanager {

class MsgRingBuf {
 public:
  using Message = platform::websocket::Message;

  explicit MsgRingBuf(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Keeps the newest messages: the oldest are dropped until the new one fits.
  // The bytes dropped so; none when the message is refused, as one longer than
  // the whole buffer, or one after CloseBuffer, is.
  std::optional<std::size_t> Push(Message message);
  // The oldest message, waiting until `deadline` (steady clock) for one; none
  // when the time passed or the buffer is closed and empty. Messages buffered
  // before the close are still handed out.
  std::optional<Message> Pop(base::TimePoint deadline);
  // No more messages will come; wakes every waiting Pop.
  void CloseBuffer();
  // Closes the buffer and drops what it holds; the bytes dropped.
  std::size_t Clear();

  bool closed_and_empty() const;
  std::size_t bytes() const;
  std::size_t size() const;

 private:
  const std::size_t max_bytes_;
  mutable std::mutex mu_;
  std::condition_variable cond_;
  std::deque<Message> msgs_;
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

}  // namespace genemanager
