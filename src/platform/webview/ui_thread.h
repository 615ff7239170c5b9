// Running work on the GTK thread from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace platform::webview {

// Queues `fn` for the UI thread's event loop; safe from any thread, never waits.
void PostToUi(std::function<void()> fn);

class UiThread {
 public:
  // The calling thread becomes the UI thread.
  UiThread() : id_(std::this_thread::get_id()) {}
  bool OnUiThread() const { return std::this_thread::get_id() == id_; }
  // Runs `fn` on the UI thread and waits for it (at once when already there). False when
  // the event loop has ended, in which case `fn` may never run.
  bool Sync(std::function<void()> fn);
  // The event loop has ended: later and waiting Syncs give up.
  void Close() { closed_->store(true); }
  bool closed() const { return closed_->load(); }

 private:
  std::thread::id id_;
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace platform::webview
