// One conversation with a model, owned by whoever holds it: its messages,
// the tools offered in it, its parameter overrides and its history policy.
// Sessions are values: two holders never share one, so nothing one holder
// does (a turn, a tighter history window) reaches another's conversation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "providers/sessions/history.h"
#include "schemas/chat.h"

namespace sessions {

class Session {
 public:
  // A new session holding one "system" message with the prompt (also an
  // empty one); its id is "session_" and 32 lower-case hex digits from the
  // kernel's random source.
  static base::Result<Session> Start(const std::string& system_prompt);

  const std::string& id() const { return id_; }
  // All stored messages, system message first. The policies shape copies of
  // them: the whole conversation stays here however a turn's window is cut.
  const std::vector<schemas::ChatMessage>& messages() const { return messages_; }
  void Append(schemas::ChatMessage message) { messages_.push_back(std::move(message)); }
  // Lets go of all but a leading system message and the newest `others`
  // other messages, and then of any kept ones before the first user message,
  // so the stored conversation still opens with a turn of the user. For
  // holders that talk on and on: a turn only ever sends a window of the
  // newest messages, and what lies far behind it need not be kept.
  void ForgetOlder(std::size_t others);

  const std::vector<schemas::Tool>& tools() const { return tools_; }
  void SetTools(std::vector<schemas::Tool> tools) { tools_ = std::move(tools); }
  const std::optional<schemas::ChatParamOverrides>& overrides() const { return overrides_; }
  // None removes the overrides.
  void SetOverrides(std::optional<schemas::ChatParamOverrides> overrides) {
    overrides_ = std::move(overrides);
  }

  // Later turns send the system message and the last n others; a negative n
  // is the same as never set.
  void SetKeepLastN(int n);
  // For n > 0, histories longer than n non-system messages have their older
  // messages summarised; an empty summariser switches summarising off.
  void SetSummarizer(int n, Summarizer summarizer);
  const HistoryPolicy& policy() const { return policy_; }

 protected:
  explicit Session(std::string id) : id_(std::move(id)) {}

 private:
  std::string id_;
  std::vector<schemas::ChatMessage> messages_;
  std::vector<schemas::Tool> tools_;
  std::optional<schemas::ChatParamOverrides> overrides_;
  HistoryPolicy policy_;
};

// `prefix` and 32 lower-case hex digits of 16 random bytes.
base::Result<std::string> RandomID(const std::string& prefix);

}  // namespace sessions
