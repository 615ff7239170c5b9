// A person's message into the current flow, its answers back to the page, the activity
// lines of the run and cancellation. No lock of the service is held while a flow runs,
// so a cancel, a selection or a history read always reaches the service meanwhile.
#include <optional>

#include "base/utf8.h"
#include "flowactivity/render.h"
#include "flowmanager/kinds.h"
#include "flowmanager/message.h"
#include "flowmanager/value.h"
#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {

std::shared_ptr<flowmanager::Flow> WorkbenchService::FlowForInput() {
  std::string provider, model;
  {
    std::lock_guard lock(mu_);
    if (flow_.flow) return flow_.flow;
    provider = provider_;
    model = model_;
  }
  if (provider.empty() || model.empty()) {
    dialogs_.Error("Select a provider and model before sending a message.");
    return nullptr;
  }
  std::lock_guard change(change_mu_);
  bool built = false;
  {
    std::lock_guard lock(mu_);
    built = default_flow_.flow != nullptr;
  }
  if (!built) BuildDefaultFlow(provider, model);
  std::lock_guard lock(mu_);
  if (!flow_.flow) flow_ = default_flow_;
  return flow_.flow;
}

void WorkbenchService::Input(const std::string& input, const std::vector<Attachment>& attachments) {
  std::optional<base::WaitGroup::Token> running;
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    running.emplace(inputs_.Begin());
  }
  auto flow = FlowForInput();
  if (!flow) return;
  {
    // Kept where the destructor finds it even once another flow has replaced it.
    std::lock_guard lock(mu_);
    if (closing_) return;
    KeepRunFlowLocked(flow);
  }
  auto results = attachments.empty() ? flow->Input(flowmanager::Value(input))
                                     : InputWithAttachments(*flow, input, attachments);
  if (!results.ok()) {
    if (results.error().Is(flowmanager::ErrFlowCanceled)) return;
    dialogs_.Error("Error processing input: " + results.error().message());
    return;
  }
  HandleFlowOutput(*results);
}

base::Result<std::vector<flowmanager::MessagePtr>> WorkbenchService::InputWithAttachments(
    flowmanager::Flow& flow, const std::string& input, const std::vector<Attachment>& attachments) {
  std::vector<schemas::ContentPart> parts = TRY(flowactivity::AttachmentParts(attachments));
  // No text part of its own: the LLM block appends the message text as the last part.
  return flow.InputMessage(flowmanager::NewLLMFlowMessage("", input, "", std::move(parts)), "text");
}

void WorkbenchService::HandleFlowOutput(const std::vector<flowmanager::MessagePtr>& results) {
  if (results.empty()) {
    CallbackOutput("<span class='workbench-block-error'>" + std::string(kNoOutput) + "</span>");
    Emit(kFlowResponseEvent, std::string(kNoOutput));
    return;
  }
  for (const auto& message : results) {
    if (message == nullptr) continue;
    const auto payload = message->GetPayload();
    std::string text;
    if (const auto* llm = std::get_if<const flowmanager::LLMFlowMessagePayload*>(&payload)) {
      text = flowactivity::ResponseMarkdown(**llm);
    } else {
      text = flowmanager::FormatPayload(message.get());
    }
    Emit(kFlowResponseEvent, text);
    CallbackOutput(flowactivity::LabelsActivityHTML(message->GetLabels()));
  }
}

void WorkbenchService::CancelExecution(const std::string& reason) {
  (void)reason;  // the page's wording; the flow stops the same way whatever it says
  Watched current, fallback;
  {
    std::lock_guard lock(mu_);
    current = flow_;
    fallback = default_flow_;
  }
  if (current.flow) current.flow->CancelExecution();
  if (fallback.flow) fallback.flow->CancelExecution();
}

void WorkbenchService::CallbackOutput(const std::string& html) {
  const std::string stamp = flowactivity::StampTime(std::chrono::system_clock::now());
  ring_.Append({html, "", stamp});
  Emit(kCallbackOutputEvent, base::Json{{"html", html}, {"timestamp", stamp}});
}

std::vector<flowactivity::ActivityEntry> WorkbenchService::GetActivityHistory() const {
  return ring_.Snapshot();
}

void WorkbenchService::ClearActivityHistory() {
  ring_.Clear();
}

void WorkbenchService::Emit(std::string_view event, const base::Json& payload) {
  if (const auto use = dialogs_.Use(); use.app) use.app->Emit(event, payload);
}

}  // namespace serviceWorkbench
