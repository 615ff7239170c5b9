// Interactive sessions: one loaded flow kept open in a window of its own, to which the
// person sends message after message and which reports each answer and its activity as
// the session's events. Whoever shows a session gives it its window.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/wait_group.h"
#include "flowactivity/conversation.h"
#include "flowactivity/entry.h"
#include "flowactivity/install.h"
#include "flowmanager/flow.h"
#include "flowmanager/loader.h"
#include "flowmanager/tool_offer.h"

namespace registrymanager {
class Registries;
}

namespace flowruns {

inline constexpr std::string_view kInteractiveClosedEvent = "interactive.closed";

struct InteractiveSessionInfo {
  std::string session_id;
  std::string name;
  std::string path;
  base::Json ToJson() const;
};

// Its type is compared trimmed and in any case.
using InteractiveAttachment = flowactivity::Attachment;

struct InteractiveFlowContext {
  std::vector<std::string> provider_model_pairs;
  flowmanager::ToolOffer tools;
  base::Json ToJson() const;
};

// One message of a session's conversation, as its window shows it.
struct InteractiveMessage {
  struct Attached {
    std::string type;
    std::string filename;  // the type when the file had no name
  };
  std::string role;  // "user" or "flow"
  std::string text;  // a flow's answer as Markdown
  std::vector<Attached> attachments;
  // The words of an answer a cancel cut short: shown, but never part of what the flow's
  // model is sent, as it never took them as an answer.
  bool cut = false;
  base::Json ToJson() const;
};

// What a session's window shows: the conversation so far, and whether a message's run is
// under way. The session keeps it, so a window that loads its page again shows what the
// session's flow goes on from.
struct InteractiveConversation {
  std::vector<InteractiveMessage> messages;
  bool working = false;
  base::Json ToJson() const;
};

// "interactive.<kind>.<session id>"
std::string InteractiveEventName(std::string_view kind, std::string_view session_id);

class InteractiveSession {
 public:
  using Emitter = std::function<void(const std::string& event, const base::Json& data)>;
  InteractiveSession(Emitter emit, std::string id, std::shared_ptr<flowmanager::Flow> flow,
                     std::string name, std::string path, std::string stored_flow);

  InteractiveSessionInfo Info() const { return {id_, name_, path_}; }
  const std::string& id() const { return id_; }
  // Takes the person's message into the conversation and counts its run as under way; an
  // error when the session is closed.
  base::Status BeginInput(const std::string& text,
                          const std::vector<InteractiveAttachment>& attachments);
  InteractiveConversation Conversation() const;
  std::shared_ptr<flowmanager::Flow> flow() const { return flow_; }
  bool closed() const;
  std::vector<flowactivity::ActivityEntry> History() const { return ring_.Snapshot(); }
  // Sorted, without duplicates; `tools` is what the session's flow is handed.
  InteractiveFlowContext FlowContext(const toolmanager::ToolManager& tools) const;

  // Marks it closed, silences its flow's lines and cancels its run; false when it was
  // closed already.
  bool Close();

  // The input task of a begun input: runs the flow with the text and attachments and
  // reports the outcome.
  void RunInput(const std::string& text, const std::vector<InteractiveAttachment>& attachments);

 private:
  void Emit(std::string_view kind, const base::Json& data) const;
  void CallbackOutput(const std::string& html);
  // A message of the flow, kept before the window hears of it.
  void Answered(std::string text, bool cut);

  const Emitter emit_;
  const std::string id_;
  const std::shared_ptr<flowmanager::Flow> flow_;
  const std::string name_;
  const std::string path_;
  // The flow's stored form, where its blocks' tool names are kept.
  const std::string stored_flow_;
  flowactivity::ActivityRing ring_;
  const flowactivity::OwnerPtr owner_;
  mutable std::shared_mutex mu_;
  bool closed_ = false;
  std::vector<InteractiveMessage> conversation_;
  int running_ = 0;  // inputs begun and not yet reported ended
};

struct InteractiveSessionsOptions {
  registrymanager::Registries* registries = nullptr;  // the process's when null
  // Services that loaded flows reach; the process's when not set.
  std::optional<flowmanager::LoadServices> load;
  // Each session's events, named by InteractiveEventName; called from the runs' threads.
  InteractiveSession::Emitter emit;
};

// The open sessions, by id.
class InteractiveSessions {
 public:
  explicit InteractiveSessions(InteractiveSessionsOptions options = {});
  // Closes every session and waits for their inputs.
  ~InteractiveSessions();
  InteractiveSessions(const InteractiveSessions&) = delete;
  InteractiveSessions& operator=(const InteractiveSessions&) = delete;

  // Loads "gene:<name>" or a flow file into a new session.
  base::Result<InteractiveSessionInfo> Open(const std::string& path);
  base::Result<InteractiveSessionInfo> Info(const std::string& session_id) const;
  base::Result<std::vector<flowactivity::ActivityEntry>> History(
      const std::string& session_id) const;
  base::Result<InteractiveFlowContext> FlowContext(const std::string& session_id) const;
  base::Result<InteractiveConversation> Conversation(const std::string& session_id) const;
  // Starts the run and returns; its answers come as the session's events.
  base::Status Input(const std::string& session_id, const std::string& text,
                     std::vector<InteractiveAttachment> attachments);
  base::Status Cancel(const std::string& session_id);
  std::vector<InteractiveSessionInfo> List() const;
  // Whether the session is open.
  base::Status Check(const std::string& session_id) const;
  // True when it was open and is closed now.
  bool Close(const std::string& session_id);
  // Closes them all; none opens from now on.
  void CloseAll();
  // Waits until every input started so far has ended.
  void WaitIdle();

 private:
  std::shared_ptr<InteractiveSession> Find(const std::string& session_id) const;
  registrymanager::Registries& registries() const;

  InteractiveSessionsOptions options_;
  flowmanager::LoadServices load_;
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<InteractiveSession>> sessions_;
  bool closing_ = false;
  base::WaitGroup inputs_;
};

}  // namespace flowruns
