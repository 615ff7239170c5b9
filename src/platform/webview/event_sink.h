// The one thing most page services need from the window shell: sending a named event
// to the open pages. Kept apart from the shell (no GTK behind it), so a service can be
// built and tested against a recording sink without a display.
#pragma once

#include <string_view>

#include "base/json.h"
#include "platform/webview/call_origin.h"

namespace platform::webview {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event `name` to every open page with `data` as its one value. Safe to call
  // from any thread; never waits for the pages. Pages that are not listening yet miss it.
  virtual void Emit(std::string_view name, const base::Json& data) = 0;
  // The same, to the page of the window `to` only; nothing once that window has gone, and
  // every open page when `to` is none. A sink without windows hears it as Emit.
  virtual void EmitTo(const CallOrigin& to, std::string_view name, const base::Json& data) {
    (void)to;
    Emit(name, data);
  }
};

}  // namespace platform::webview
