// A person's message into the current flow, its answers back to the page, the activity
// lines of the run and cancellation. No lock of the service is held while a flow runs,
// so a cancel, a selection or a history read always reaches the service meanwhile.
#include <optional>

#include "flowactivity/render.h"
#include "serviceWorkbench/workbench_service.h"
#include "workbench/turn.h"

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

InputOutcome WorkbenchService::Input(const std::string& input,
                                     const std::vector<Attachment>& attachments) {
  std::optional<base::WaitGroup::Token> running;
  {
    std::lock_guard lock(mu_);
    if (closing_) return InputOutcome::kNotAnswered;
    running.emplace(inputs_.Begin());
  }
  auto flow = FlowForInput();
  if (!flow) return InputOutcome::kNotAnswered;
  {
    // Kept where the destructor finds it even once another flow has replaced it.
    std::lock_guard lock(mu_);
    if (closing_) return InputOutcome::kNotAnswered;
    KeepRunFlowLocked(flow);
  }
  const workbench::TurnSink sink{
      .activity = [this](const std::string& html) { CallbackOutput(html); },
      .response = [this](const std::string& markdown) { Emit(kFlowResponseEvent, markdown); },
      .cut_off = [this](const std::string& words) { Emit(kFlowCutOffEvent, words); }};
  const auto turn = workbench::RunTurn(*flow, input, attachments, sink);
  if (turn.ok()) return InputOutcome::kAnswered;
  if (turn.error().Is(flowmanager::ErrFlowCanceled)) return InputOutcome::kCancelled;
  dialogs_.Error("Error processing input: " + turn.error().message());
  return InputOutcome::kNotAnswered;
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
