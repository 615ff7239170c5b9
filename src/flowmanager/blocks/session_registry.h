// Block-owned tools are registered process-wide by name, so a same-named block
// of another open flow (or a reloaded copy) would otherwise reach them too. A
// block binds the state its tools act on to its model session; a call finds
// that state through the session id its metadata carries, and a call whose id
// is bound to nothing finds nothing.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "toolmanager/internal_mcp.h"

namespace flowmanager::blocks {

template <typename State>
class SessionRegistry {
 public:
  // The registry holds the state weakly: a block that is gone answers no call.
  void Bind(const std::string& session, const std::shared_ptr<State>& state) {
    if (session.empty()) return;
    std::lock_guard guard(mu_);
    by_session_[session] = state;
  }

  void Forget(const std::string& session) {
    if (session.empty()) return;
    std::lock_guard guard(mu_);
    by_session_.erase(session);
  }

  std::shared_ptr<State> OfCall(const toolmanager::Metadata& meta) const {
    const auto id = meta.find("session_id");
    if (id == meta.end() || !id->second.is_string()) return nullptr;
    std::lock_guard guard(mu_);
    const auto found = by_session_.find(id->second.template get<std::string>());
    return found == by_session_.end() ? nullptr : found->second.lock();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::weak_ptr<State>> by_session_;
};

}  // namespace flowmanager::blocks
