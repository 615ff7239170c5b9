// What timers and window hooks hold on to an object that may be destroyed before they fire:
// a call through the lifeline runs only while the owner lives, and ending the lifeline waits
// for a call under way, so none runs into a half-destroyed owner.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace base {

template <typename T>
class Lifeline {
  struct State {
    std::shared_mutex mu;
    T* owner = nullptr;
  };

 public:
  // The handle a callback keeps; cheap to copy.
  class Handle {
   public:
    template <typename F>
    void IfAlive(F&& fn) const {
      std::shared_lock lock(state_->mu);
      if (state_->owner != nullptr) fn(*state_->owner);
    }

   private:
    friend class Lifeline;
    explicit Handle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit Lifeline(T* owner) : state_(std::make_shared<State>()) { state_->owner = owner; }
  ~Lifeline() { End(); }
  Lifeline(const Lifeline&) = delete;
  Lifeline& operator=(const Lifeline&) = delete;

  Handle handle() const { return Handle(state_); }
  // From now on calls find no owner; waits for the one under way. The owner's destructor
  // calls it first, before it tears anything down.
  void End() {
    std::unique_lock lock(state_->mu);
    state_->owner = nullptr;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace base
