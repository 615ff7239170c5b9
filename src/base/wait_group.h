// Work under way on other threads, counted so that its owner can wait for all of it to
// end before the owner goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace base {

class WaitGroup {
  // Shared with the tokens: the last piece of work may still be leaving its token when
  // the waiter returns and destroys the group.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };

 public:
  // One piece of work under way; it ends when the token goes or Done() is called.
  class Token {
   public:
    Token(Token&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
    Token& operator=(Token&& other) noexcept {
      if (this != &other) {
        Done();
        state_ = std::exchange(other.state_, nullptr);
      }
      return *this;
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { Done(); }

    void Done() {
      if (!state_) return;
      const auto state = std::exchange(state_, nullptr);
      std::lock_guard lock(state->mu);
      if (--state->running == 0) state->cv.notify_all();
    }

   private:
    friend class WaitGroup;
    explicit Token(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  Token Begin() {
    {
      std::lock_guard lock(state_->mu);
      ++state_->running;
    }
    return Token(state_);
  }
  // Until no work is under way.
  void Wait() {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->running == 0; });
  }
  // The same within `limit`; false when work is still under way then.
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, limit, [&] { return state_->running == 0; });
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace base
