// The page runtime: the script put into every page, and the messages it sends back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/webview/webview.h"

namespace platform::webview {

// The name of the script message handler the runtime posts to.
inline constexpr const char* kMessageHandler = "orlune";

// The runtime script, with `services` offered by name under orlune.services.
std::string PageRuntimeScript(const std::vector<BoundService>& services);

// A message from the page runtime: a bound call, the report that the runtime is ready, or
// the report that the page listens to an event it did not listen to before.
struct PageMessage {
  enum class Type { kCall, kReady, kListen };
  Type type = Type::kReady;
  std::string service;
  std::string method;
  base::Json args = base::Json::array();
  std::string event;  // kListen: the event's name
};

// Reads a message the runtime posted (JSON text). Fails on anything else.
base::Result<PageMessage> ParsePageMessage(std::string_view text);

// Script that hands an event to the page's listeners.
std::string EventDispatchScript(std::string_view name, const base::Json& data);

}  // namespace platform::webview
