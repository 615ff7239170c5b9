// A page service as the window shell binds it: named methods that page script calls.
// Plain data, apart from the shell (no GTK behind it), so a service that only offers
// methods and sends events is built without the shell.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace platform::webview {

// A method bound to page script: the call's arguments as a JSON array; its JSON result,
// or an error whose text the page receives. Runs on one of a few threads kept for the
// pages' calls, never on the UI thread, so it may wait (for a dialog, say: a thread
// waiting on a dialog is replaced meanwhile). Calls still waiting for a thread when the
// event loop ends are refused. While it runs, CallOrigin::Current() names the window whose
// page called it.
using Method = std::function<base::Result<base::Json>(const base::Json& args)>;

struct BoundService {
  std::string name;
  std::vector<std::pair<std::string, Method>> methods;
};

}  // namespace platform::webview
