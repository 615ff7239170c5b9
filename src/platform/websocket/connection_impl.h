// What a Connection holds: the read hand-over and the write queue, shared by the
// plain and the TLS stream, which differ only in how they reach the network.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/websocket/websocket.h"

namespace platform::websocket {

struct WriteJob {
  enum class Kind { kMessage, kPing, kClose };
  Kind kind = Kind::kMessage;
  MessageType type = MessageType::kText;
  // The payload of a message, or the reason of a close frame.
  std::string data;
  std::uint16_t code = 0;
  base::Nanos timeout{};
  std::function<void(base::Status)> done;
};

class Connection::Impl : public std::enable_shared_from_this<Connection::Impl> {
 public:
  virtual ~Impl() = default;

  base::Result<Message> Read(base::Nanos timeout);
  void ReadAsync(std::function<void(base::Result<Message>)> done);
  void Submit(WriteJob job);
  void Drop();
  int PeerCloseCode() const;
  virtual void SetReadQuota(ReadQuota quota) = 0;
  virtual void ResumeRead() = 0;

 protected:
  // Runs `fn` on the connection's strand.
  virtual void Post(std::function<void()> fn) = 0;

  // Strand side, implemented per stream type. StartRead reads one message and
  // ends in FinishRead; StartWrite performs the queue's front job and ends in
  // FinishWrite; CloseSocket ends every pending operation.
  virtual void StartRead() = 0;
  virtual void StartWrite(WriteJob& job) = 0;
  virtual void ArmWriteTimer(base::Nanos timeout, std::uint64_t generation) = 0;
  virtual void CancelWriteTimer() = 0;
  virtual void CloseSocket() = 0;

  void FinishRead(base::Result<Message> result);
  void FinishWrite(base::Status status);
  void OnWriteTimeout(std::uint64_t generation);
  void SetPeerCloseCode(int code);

  // Why the network connection was dropped on this side; read on the strand.
  enum class DropCause { kNone, kLocal, kWriteTimeout };
  DropCause drop_cause() const { return drop_cause_; }

 private:
  void NextWrite();
  void DropNow(DropCause cause);

  // Read hand-over, shared between callers and the strand.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool reading_ = false;
  std::optional<Message> ready_;
  std::optional<base::Error> read_error_;
  std::function<void(base::Result<Message>)> waiter_;
  int peer_close_code_ = 0;

  // Strand only.
  std::deque<WriteJob> writes_;
  bool writing_ = false;
  bool close_sent_ = false;
  DropCause drop_cause_ = DropCause::kNone;
  std::uint64_t write_generation_ = 0;
};

}  // namespace platform::websocket
