#include "platform/webview/call_origin.h"

namespace platform::webview {
namespace {

// A call thread runs one call at a time (one that waits on the person keeps its thread while
// another thread stands in for it), so a value per thread is a value per call.
CallOrigin& CurrentOrigin() {
  thread_local CallOrigin current;
  return current;
}

}  // namespace

CallOrigin CallOrigin::Current() {
  return CurrentOrigin();
}

CallOriginScope::CallOriginScope(CallOrigin origin)
    : slot_(&CurrentOrigin()), before_(std::exchange(*slot_, std::move(origin))) {}

CallOriginScope::~CallOriginScope() {
  *slot_ = std::move(before_);
}

}  // namespace platform::webview
