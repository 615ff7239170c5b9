// The threads that run the pages' bound calls. At most `threads` calls run at once,
// however many a page sends: a burst waits in line instead of making a thread each.
//
// A call that waits on the person (a native dialog) steps out of that count while it
// waits (PersonWait), and a thread of the pool's own takes its place: dialogs left open
// never hold up the other calls.
//
// Close refuses every later call, and the calls still waiting in line run with `refused`
// set, so that each lets go of what it holds without doing its work. The threads hold the
// pool's state, not its owner: a call that runs on after the owner has gone reaches only
// that state and what the call itself holds.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform::webview {

struct CallPoolState;

class CallPool {
 public:
  using Call = std::function<void(bool refused)>;

  explicit CallPool(int threads);
  // Closes; calls under way run on to their end without being waited for.
  ~CallPool();
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  // Queues the call; once closed, runs it refused on the calling thread.
  void Submit(Call call);
  void Close();
  // Until no call is under way or waiting, for at most `limit`; false when some still are.
  bool WaitIdle(std::chrono::milliseconds limit);
  int threads() const { return threads_; }

  // Held while the calling thread waits on the person. On a thread of a pool, the thread
  // does not count against the pool's bound meanwhile; elsewhere it does nothing.
  class PersonWait {
   public:
    PersonWait();
    ~PersonWait();
    PersonWait(const PersonWait&) = delete;
    PersonWait& operator=(const PersonWait&) = delete;

   private:
    CallPoolState* state_;
  };

 private:
  const int threads_;
  std::shared_ptr<CallPoolState> state_;
};

}  // namespace platform::webview
