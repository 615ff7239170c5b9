// The session store of one chat client: in memory only, one entry per
// conversation with its messages, tools and parameter overrides.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "schemas/chat.h"

namespace sessions {

// What one turn reads of a session, taken in one hold of the lock.
struct SessionSnapshot {
  std::vector<schemas::ChatMessage> messages;
  std::vector<schemas::Tool> tools;
  std::optional<schemas::ChatParamOverrides> overrides;
};

// Each operation holds the one lock from start to end, copies included, and
// nothing it hands out or takes in is shared with the store: changes a caller
// makes afterwards never reach a stored session. An unknown id fails with
// "session <id> not found" and leaves the store unchanged.
class Manager {
 public:
  // A new session holding one "system" message with the prompt (also an
  // empty one); its id is "session_" and 32 lower-case hex digits from the
  // kernel's random source.
  base::Result<std::string> Create(const std::string& system_prompt);
  base::Status Append(const std::string& id, const schemas::ChatMessage& message);
  base::Status End(const std::string& id);
  // All stored messages, system message first.
  base::Result<std::vector<schemas::ChatMessage>> History(const std::string& id) const;
  base::Status SetTools(const std::string& id, const std::vector<schemas::Tool>& tools);
  // None removes the overrides.
  base::Status SetOverrides(const std::string& id,
                            std::optional<schemas::ChatParamOverrides> overrides);
  base::Result<SessionSnapshot> Snapshot(const std::string& id) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, SessionSnapshot> store_;
};

// `prefix` and 32 lower-case hex digits of 16 random bytes.
base::Result<std::string> RandomID(const std::string& prefix);

}  // namespace sessions
