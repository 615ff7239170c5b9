#include "platform/webview/ui_thread.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform::webview {

void PostToUi(std::function<void()> fn) {
  // Always a source of the default context, never g_main_context_invoke: that runs the
  // work on the calling thread whenever the UI thread does not hold the context just then
  // (before its loop starts, say), and GTK and WebKit then abort off their thread.
  // GLib owns the closure until it has run, then the destroy notify frees it.
  auto* boxed = std::make_unique<std::function<void()>>(std::move(fn)).release();
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed,
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
}

bool UiThread::Sync(std::function<void()> fn) {
  if (OnUiThread()) {
    fn();
    return true;
  }
  if (closed()) return false;
  // `fn` usually holds references into the caller's frame. The task owns the state it
  // shares with the caller, and it runs `fn` only while the caller still waits: once the
  // caller has given up, a late run of the task finds it abandoned and leaves `fn` alone.
  enum class Stage { kQueued, kRunning, kDone, kAbandoned };
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    Stage stage = Stage::kQueued;
  };
  auto shared = std::make_shared<Shared>();
  PostToUi([fn = std::move(fn), shared] {
    {
      std::lock_guard lock(shared->mu);
      if (shared->stage == Stage::kAbandoned) return;
      shared->stage = Stage::kRunning;
    }
    fn();
    std::lock_guard lock(shared->mu);
    shared->stage = Stage::kDone;
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mu);
  // The loop may end with the work still queued; look at the flag now and then. Work
  // that has begun is waited for, as it may be writing into the caller's frame.
  while (!shared->cv.wait_for(lock, std::chrono::milliseconds(50),
                              [&] { return shared->stage == Stage::kDone; })) {
    if (shared->stage == Stage::kQueued && closed()) {
      shared->stage = Stage::kAbandoned;
      return false;
    }
  }
  return true;
}

}  // namespace platform::webview
