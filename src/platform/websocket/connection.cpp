/*
 * Passes reads and writes between calling threads and the connection's strand. One network read
 * runs at a time, and FinishRead() gives its result to a waiting callback or parks it for the next
 * caller, under mu_. Writes form a queue that only the strand touches: Submit() posts a job,
 * NextWrite() starts the front one with a timer, and FinishWrite() removes it, reports it and
 * moves on. Dropping closes the socket, after which jobs still queued are answered without being
 * sent. Connection is the owner's handle, whose blocking writes wait on a promise.
 */
#include <future>

#include "platform/websocket/connection_impl.h"

namespace platform::websocket {

const base::ErrorKind kWriteTimeout{"websocket write deadline exceeded"};
// Ends the wait of one caller only; the connection stays up. A write timeout, by contrast, is
// reported after the connection has been dropped.
const base::ErrorKind kReadTimeout{"websocket read deadline exceeded"};
const base::ErrorKind kClosedLocally{"websocket connection closed"};

// --- Connection::Impl: reads ---

base::Result<Message> Connection::Impl::Read(base::Nanos timeout) {
  std::unique_lock lock(mu_);
  auto settled = [this] { return ready_.has_value() || read_error_.has_value(); };
  // After a timed-out Read() the network read is still running, so the next caller joins it
  // instead of starting a second.
  if (!settled() && !reading_) {
    reading_ = true;
    Post([self = shared_from_this()] { self->StartRead(); });
  }
  // A read that outlives this wait keeps going; its message lands in ready_
  // for the next caller instead of being lost.
  if (!cv_.wait_for(lock, timeout, settled)) return base::Error(kReadTimeout);
  if (ready_) {
    Message message = std::move(*ready_);
    ready_.reset();
    return message;
  }
  // The error is copied and never cleared, so each later read fails at once with the same one.
  return *read_error_;
}

// The callback runs on the strand, even if the result is already here, and never inside this call.
// It must not block, as the I/O thread behind the strand serves the other connections too.
void Connection::Impl::ReadAsync(std::function<void(base::Result<Message>)> done) {
  std::unique_lock lock(mu_);
  if (ready_ || read_error_) {
    base::Result<Message> result =
        ready_ ? base::Result<Message>(std::move(*ready_)) : base::Result<Message>(*read_error_);
    ready_.reset();
    lock.unlock();
    Post([done = std::move(done), result = std::move(result)] { done(result); });
    return;
  }
  // There is room for one callback, so a ReadAsync() has to finish before the next is made. A read
  // left running by a timed-out Read() serves this callback as well.
  waiter_ = std::move(done);
  if (!reading_) {
    reading_ = true;
    Post([self = shared_from_this()] { self->StartRead(); });
  }
}

void Connection::Impl::FinishRead(base::Result<Message> result) {
  std::function<void(base::Result<Message>)> waiter;
  {
    std::lock_guard lock(mu_);
    reading_ = false;
    // Kept even when a callback takes this result, so that reads made later fail as well.
    if (!result.ok()) read_error_ = result.error();
    if (waiter_) {
      waiter = std::move(waiter_);
      waiter_ = nullptr;
    } else if (result.ok()) {
      ready_ = std::move(result).value();
    }
    cv_.notify_all();
  }
  // Called after mu_ is released and reading_ cleared, because the callback may ask for the next
  // message, which locks mu_ again.
  if (waiter) waiter(std::move(result));
}

void Connection::Impl::SetPeerCloseCode(int code) {
  std::lock_guard lock(mu_);
  peer_close_code_ = code;
}

// 0 until a close by the peer has been read. Locked because the strand writes it while callers may
// ask.
int Connection::Impl::PeerCloseCode() const {
  std::lock_guard lock(mu_);
  return peer_close_code_;
}

// --- Connection::Impl: writes, all on the strand ---

void Connection::Impl::Submit(WriteJob job) {
  // If a write is running, the job just waits; FinishWrite() calls NextWrite() when that one ends.
  Post([self = shared_from_this(), job = std::move(job)]() mutable {
    self->writes_.push_back(std::move(job));
    if (!self->writing_) self->NextWrite();
  });
}

void Connection::Impl::NextWrite() {
  // Answers jobs that can no longer be sent. A message queued behind a close gets kClosedLocally,
  // while a second close gets success.
  while (!writes_.empty()) {
    WriteJob& job = writes_.front();
    if (drop_cause_ == DropCause::kNone && !close_sent_) break;
    // Nothing can go out any more; a close asked for twice is not an error.
    base::Status status = job.kind == WriteJob::Kind::kClose && close_sent_
                              ? base::Ok()
                              : base::Status(base::Error(kClosedLocally));
    // job refers into the queue and is gone after the pop, so its callback is moved out first.
    auto done = std::move(job.done);
    writes_.pop_front();
    if (done) done(status);
  }
  if (writes_.empty()) return;
  writing_ = true;
  WriteJob& job = writes_.front();
  // Set when the close starts rather than when it ends, so nothing queued after it is sent.
  if (job.kind == WriteJob::Kind::kClose) close_sent_ = true;
  // The timeout counts from here, when the job reaches the front, not from Submit(). The new
  // generation ties the timer to this job.
  ArmWriteTimer(job.timeout, ++write_generation_);
  StartWrite(job);
}

// Runs once for each job started, after success, failure or a drop alike.
void Connection::Impl::FinishWrite(base::Status status) {
  ++write_generation_;  // a timer expiry racing with this completion is stale now
  CancelWriteTimer();
  WriteJob job = std::move(writes_.front());
  writes_.pop_front();
  writing_ = false;
  if (job.kind == WriteJob::Kind::kClose) {
    // The connection goes whether or not the peer answered or the frame went out.
    if (drop_cause_ == DropCause::kNone) DropNow(DropCause::kLocal);
    status = base::Ok();
  } else if (!status.ok()) {
    // A drop shows up here as a plain socket error from the interrupted write, so the recorded
    // cause picks the error to report. With no drop on this side the network's own error stands.
    if (drop_cause_ == DropCause::kWriteTimeout) {
      status = base::Error(kWriteTimeout);
    } else if (drop_cause_ == DropCause::kLocal) {
      status = base::Error(kClosedLocally);
    }
  }
  if (job.done) job.done(status);
  NextWrite();
}

void Connection::Impl::OnWriteTimeout(std::uint64_t generation) {
  // A timer armed with generation 7 that fires after FinishWrite() has moved on to 8 is ignored.
  // For a live one the job is not finished here: closing the socket fails its write, which leads
  // to FinishWrite().
  if (generation != write_generation_ || !writing_) return;
  // A close frame that did not go out in time ends like any close; a data frame
  // cut short leaves the stream unusable, so the connection goes.
  DropNow(writes_.front().kind == WriteJob::Kind::kClose ? DropCause::kLocal
                                                         : DropCause::kWriteTimeout);
}

// The first cause is kept, so repeated drops change nothing. The posted call holds the Impl, so
// the owner may go away at once.
void Connection::Impl::Drop() {
  Post([self = shared_from_this()] {
    if (self->drop_cause_ == DropCause::kNone) self->DropNow(DropCause::kLocal);
  });
}

// The cause is recorded before closing, as the handlers that the close ends use it to choose their
// error.
void Connection::Impl::DropNow(DropCause cause) {
  drop_cause_ = cause;
  CloseSocket();
}

// --- Connection ---

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The connection held until now is dropped without a close frame. other is left empty, so its
// destructor drops nothing.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->Drop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

// Does not wait and sends no close frame; call Close() first for an orderly end.
Connection::~Connection() {
  if (impl_) impl_->Drop();
}

base::Result<Message> Connection::Read(base::Nanos timeout) {
  return impl_->Read(timeout);
}

void Connection::ReadAsync(std::function<void(base::Result<Message>)> done) {
  impl_->ReadAsync(std::move(done));
}

namespace {

// Blocks until the strand reports, so calling it from a callback on the strand would wait forever.
// The promise is shared because std::function needs a copyable target.
base::Status SubmitAndWait(Connection::Impl& impl, WriteJob job) {
  auto promise = std::make_shared<std::promise<base::Status>>();
  auto result = promise->get_future();
  job.done = [promise](base::Status status) { promise->set_value(std::move(status)); };
  impl.Submit(std::move(job));
  return result.get();
}

}  // namespace

base::Status Connection::Write(MessageType type, std::string_view data, base::Nanos timeout) {
  return SubmitAndWait(*impl_, WriteJob{.kind = WriteJob::Kind::kMessage,
                                        .type = type,
                                        .data = std::string(data),
                                        .timeout = timeout});
}

base::Status Connection::Ping(base::Nanos timeout) {
  return SubmitAndWait(*impl_, WriteJob{.kind = WriteJob::Kind::kPing, .timeout = timeout});
}

// Success means that the ping was written, not that the peer answered. done runs on the strand.
void Connection::PingAsync(base::Nanos timeout, std::function<void(base::Status)> done) {
  impl_->Submit(
      WriteJob{.kind = WriteJob::Kind::kPing, .timeout = timeout, .done = std::move(done)});
}

// Returns success even if the peer never answered or the timeout passed. It fails only if the
// connection was dropped before any close had started.
base::Status Connection::Close(std::uint16_t code, std::string_view reason, base::Nanos timeout) {
  return SubmitAndWait(*impl_, WriteJob{.kind = WriteJob::Kind::kClose,
                                        .data = std::string(reason),
                                        .code = code,
                                        .timeout = timeout});
}

void Connection::CloseAsync(std::uint16_t code, std::string_view reason, base::Nanos timeout,
                            std::function<void()> done) {
  WriteJob job{.kind = WriteJob::Kind::kClose,
               .data = std::string(reason),
               .code = code,
               .timeout = timeout};
  // The status is discarded, so done tells only that the close is over. Without done the job's
  // callback stays empty, which the queue checks for.
  if (done) job.done = [done = std::move(done)](const base::Status&) { done(); };
  impl_->Submit(std::move(job));
}

void Connection::SetReadQuota(ReadQuota quota) {
  impl_->SetReadQuota(std::move(quota));
}

void Connection::ResumeRead() {
  impl_->ResumeRead();
}

void Connection::Drop() {
  impl_->Drop();
}

int Connection::PeerCloseCode() const {
  return impl_->PeerCloseCode();
}

}  // namespace platform::websocket
