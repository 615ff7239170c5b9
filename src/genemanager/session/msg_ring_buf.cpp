#include "genemanager/session/msg_ring_buf.h"

namespace genemanager {

bool MsgRingBuf::Push(Message message) {
  const std::size_t size = message.data.size();
  if (size > max_bytes_) return false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    while (bytes_ + size > max_bytes_) {
      bytes_ -= msgs_.front().data.size();
      msgs_.pop_front();
    }
    msgs_.push_back(std::move(message));
    bytes_ += size;
  }
  cond_.notify_one();
  return true;
}

std::optional<MsgRingBuf::Message> MsgRingBuf::Pop(base::TimePoint deadline) {
  std::unique_lock lock(mu_);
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
