#include "platform/webview/call_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace platform::webview {

struct CallPoolState : std::enable_shared_from_this<CallPoolState> {
  explicit CallPoolState(int threads) : limit(threads) {}

  std::mutex mu;
  std::condition_variable work;     // a call waits, or the pool closed
  std::condition_variable drained;  // nothing under way or waiting
  std::deque<CallPool::Call> line;
  const int limit;
  int alive = 0;        // threads of the pool
  int idle = 0;         // of them, waiting for a call
  int running = 0;      // calls under way
  int stepped_out = 0;  // of them, waiting on the person
  bool closed = false;

  // Under mu: a call may start without passing the bound.
  bool MayStart() const { return !line.empty() && running - stepped_out < limit; }
  // Under mu: threads that count against the bound.
  int Counted() const { return alive - stepped_out; }
};

namespace {

// The pool whose call the current thread runs, if any.
thread_local CallPoolState* current_pool = nullptr;

void Work(const std::shared_ptr<CallPoolState>& s) {
  current_pool = s.get();
  std::unique_lock lock(s->mu);
  for (;;) {
    ++s->idle;
    s->work.wait(lock, [&] { return s->closed || s->MayStart(); });
    --s->idle;
    if (s->line.empty()) break;  // closed, nothing left
    CallPool::Call call = std::move(s->line.front());
    s->line.pop_front();
    const bool refused = s->closed;
    ++s->running;
    lock.unlock();
    call(refused);
    call = nullptr;  // what it holds goes before the call counts as ended
    lock.lock();
    --s->running;
    if (s->running == 0 && s->line.empty()) s->drained.notify_all();
    // A thread that stood in for one waiting on the person leaves once that one is back.
    if (s->Counted() > s->limit) {
      if (s->MayStart()) s->work.notify_one();
      break;
    }
  }
  --s->alive;
  current_pool = nullptr;
}

// Under mu: a further thread, when one is wanted and the bound leaves room.
void AddThreadIfWanted(const std::shared_ptr<CallPoolState>& s) {
  if (s->closed || s->line.empty() || s->idle > 0 || s->Counted() >= s->limit) return;
  try {
    std::thread([s] { Work(s); }).detach();
    ++s->alive;
  } catch (const std::system_error&) {
    // The threads there are take the line in turn.
  }
}

}  // namespace

CallPool::CallPool(int threads)
    : threads_(threads < 1 ? 1 : threads), state_(std::make_shared<CallPoolState>(threads_)) {}

CallPool::~CallPool() {
  Close();
}

void CallPool::Submit(Call call) {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->closed) {
      state_->line.push_back(std::move(call));
      if (state_->idle > 0) {
        state_->work.notify_one();
      } else {
        AddThreadIfWanted(state_);
      }
      if (state_->alive > 0) return;
      call = std::move(state_->line.back());
      state_->line.pop_back();
    }
  }
  call(/*refused=*/true);
}

void CallPool::Close() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->work.notify_all();
}

bool CallPool::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  return state_->drained.wait_for(lock, limit,
                                  [&] { return state_->running == 0 && state_->line.empty(); });
}

CallPool::PersonWait::PersonWait() : state_(current_pool) {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  ++state_->stepped_out;
  if (state_->idle > 0) {
    state_->work.notify_all();
  } else {
    AddThreadIfWanted(state_->shared_from_this());
  }
}

CallPool::PersonWait::~PersonWait() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  --state_->stepped_out;
}

}  // namespace platform::webview
