// Which window a page's bound call came from. A message the call sends to the person belongs
// in that window alone: other windows may show pages of the same service, and their person
// did nothing. Kept apart from the shell (no GTK behind it), like the event sink.
#pragma once

#include <memory>
#include <utility>

namespace platform::webview {

class Window;

class CallOrigin {
 public:
  // None: no page asked for the work at hand (a timer, a background run).
  CallOrigin() = default;
  explicit CallOrigin(std::weak_ptr<Window> window) : window_(std::move(window)), known_(true) {}

  bool known() const { return known_; }
  // The window, while it is open; none once it has gone, or when the origin is none.
  std::shared_ptr<Window> window() const { return window_.lock(); }

  // The origin of the bound call the current thread runs. The shell sets it for the length
  // of each call; threads the call starts do not inherit it, so what outlives the call has
  // none.
  static CallOrigin Current();

 private:
  // Held weakly: a call that runs on must not keep its window from closing.
  std::weak_ptr<Window> window_;
  bool known_ = false;
};

// Makes `origin` the current thread's until it goes, then restores the one before. The
// shell's call threads hold one around each call; a test stands in for them with it.
class CallOriginScope {
 public:
  explicit CallOriginScope(CallOrigin origin);
  ~CallOriginScope();
  CallOriginScope(const CallOriginScope&) = delete;
  CallOriginScope& operator=(const CallOriginScope&) = delete;

 private:
  CallOrigin* const slot_;
  CallOrigin before_;
};

}  // namespace platform::webview
