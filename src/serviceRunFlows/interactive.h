// Interactive sessions: one loaded flow kept open in a window of its own, to which the
// person sends message after message and which reports each answer and its activity as
// the session's events.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "flowactivity/conversation.h"
#include "flowactivity/entry.h"
#include "flowactivity/install.h"
#include "flowmanager/flow.h"
#include "platform/webview/webview.h"

namespace serviceRunFlows {

class RunFlowsService;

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
  std::vector<std::string> tool_names;
  base::Json ToJson() const;
};

// "interactive.<kind>.<session id>"
std::string InteractiveEventName(std::string_view kind, std::string_view session_id);

class InteractiveSession {
 public:
  InteractiveSession(RunFlowsService& service, std::string id,
                     std::shared_ptr<flowmanager::Flow> flow, std::string name, std::string path,
                     std::string stored_flow);

  InteractiveSessionInfo Info() const { return {id_, name_, path_}; }
  const std::string& id() const { return id_; }
  // The flow to run, or an error when the session is closed.
  base::Result<std::shared_ptr<flowmanager::Flow>> FlowForInput() const;
  std::shared_ptr<flowmanager::Flow> flow() const { return flow_; }
  bool closed() const;
  std::vector<flowactivity::ActivityEntry> History() const { return ring_.Snapshot(); }
  // Sorted, without duplicates.
  InteractiveFlowContext FlowContext() const;

  void SetWindow(std::shared_ptr<platform::webview::Window> win);
  std::shared_ptr<platform::webview::Window> window() const;
  // Marks it closed, silences its flow's lines and cancels its run; false when it was
  // closed already.
  bool Close();

  // The input task: runs the flow with the text and attachments and reports the outcome.
  void RunInput(const std::string& text, const std::vector<InteractiveAttachment>& attachments);

 private:
  void Emit(std::string_view kind, const base::Json& data) const;
  void CallbackOutput(const std::string& html);
  void HandleFlowOutput(const std::vector<flowmanager::MessagePtr>& results);

  RunFlowsService& service_;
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
  std::shared_ptr<platform::webview::Window> win_;
};

}  // namespace serviceRunFlows
