/*
 * Passes messages from Push to Pop through one deque under mu_, with bytes_ kept at the sum of the
 * held data sizes, until closing refuses later pushes and wakes the waiters.
 */
#include "genemanager/session/msg_ring_buf.h"

#include <utility>

namespace genemanager {

std::optional<std::size_t> MsgRingBuf::Push(Message message) {
  const std::size_t size = message.data.size();
  if (size > max_bytes_) return std::nullopt;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    // With a bound of 10 and 4, 4 and 2 bytes held, pushing 5 drops both fours and returns 8. An
    // empty deque means bytes_ is 0, so front() is never reached on one.
    while (bytes_ + size > max_bytes_) {
      dropped += msgs_.front().data.size();
      bytes_ -= msgs_.front().data.size();
      msgs_.pop_front();
    }
    msgs_.push_back(std::move(message));
    bytes_ += size;
  }
  cond_.notify_one();
  return dropped;
}

std::optional<MsgRingBuf::Message> MsgRingBuf::Pop(base::TimePoint deadline) {
  std::unique_lock lock(mu_);
  // The condition is tested before any wait, so a passed deadline still yields a buffered message.
  cond_.wait_until(lock, deadline, [this] { return !msgs_.empty() || closed_; });
  if (msgs_.empty()) return std::nullopt;
  Message message = std::move(msgs_.front());
  msgs_.pop_front();
  bytes_ -= message.data.size();
  return message;
}

void MsgRingBuf::CloseBuffer() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cond_.notify_all();
}

std::size_t MsgRingBuf::Clear() {
  std::deque<Message> dropped;
  std::size_t bytes = 0;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(msgs_);
    // Zeroed together with the swap, so bytes_ still matches the deque.
    bytes = std::exchange(bytes_, 0);
  }
  cond_.notify_all();
  return bytes;  // `dropped` goes here, outside the lock
}

bool MsgRingBuf::closed_and_empty() const {
  std::lock_guard lock(mu_);
  return closed_ && msgs_.empty();
}

std::size_t MsgRingBuf::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::size_t MsgRingBuf::size() const {
  std::lock_guard lock(mu_);
  return msgs_.size();
}

}  // namespace genemanager
