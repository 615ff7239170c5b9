/*
 * Opens web and mail addresses in the system's browser and counts the launcher processes still
 * running. The count rises before a start and falls in the callback for its end, which also wakes
 * WaitForChildren.
 */
#include "platform/process/process.h"
#include "serviceUtil/util_service.h"

namespace serviceUtil {

std::optional<std::string> RefuseBrowserURL(const std::string& url) {
  return platform::process::RefuseUrl(url, {"http", "https", "mailto"});
}

base::Status BrowserLauncher::Open(const std::string& url) {
  if (auto refusal = RefuseBrowserURL(url)) return base::Error(*refusal);
  {
    // Counted before the start: a child that ends at once would otherwise lower the count below
    // zero.
    std::lock_guard lock(children_->mu);
    ++children_->running;
  }
  // Captures the shared counter instead of `this`, so the callback does not touch the launcher
  // itself.
  const auto ended = [children = children_] {
    std::lock_guard lock(children->mu);
    --children->running;
    children->cv.notify_all();
  };
  base::Status opened = platform::process::OpenUrl(url, {"http", "https", "mailto"}, ended);
  // Nothing was started, so the count is taken back here; otherwise WaitForChildren would wait
  // forever.
  if (!opened.ok()) ended();
  return opened;
}

void BrowserLauncher::WaitForChildren() {
  std::unique_lock lock(children_->mu);
  children_->cv.wait(lock, [&] { return children_->running == 0; });
}

}  // namespace serviceUtil
