#include "platform/webview/ui_thread.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform::webview {

void PostToUi(std::function<void()> fn) {
  // GLib owns the closure until it has run, then the destroy notify frees it.
  auto* boxed = std::make_unique<std::function<void()>>(std::move(fn)).release();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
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
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  PostToUi([fn = std::move(fn), done] {
    fn();
    std::lock_guard lock(done->mu);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mu);
  // The loop may end with the work still queued; look at the flag now and then.
  while (!done->cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done->done; })) {
    if (closed()) return false;
  }
  return true;
}

}  // namespace platform::webview
