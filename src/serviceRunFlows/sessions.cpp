// The windows of interactive sessions: one per session, whose closing ends the session.
#include <mutex>

#include "flowruns/trimmed.h"
#include "serviceRunFlows/run_flows_service.h"

namespace serviceRunFlows {

base::Result<InteractiveSessionInfo> RunFlowsService::OpenInteractiveRun(const std::string& raw) {
  const InteractiveSessionInfo info = TRY(sessions_.Open(raw));
  // This refers into the local info, so the closing handler below captures its own copy of the
  // text.
  const std::string& id = info.session_id;
  auto* app = dialogs_.app();
  // With no application handle the session still opens and the caller gets its info, but no window
  // is made and no closing handler is set. Such a session has to be ended through
  // InteractiveCloseSession.
  if (app == nullptr) return info;
  platform::webview::WindowOptions o;
  o.title = "Interactive: " + info.name;
  o.url = "/workbench_interactive.html?session=" + id;
  o.width = 1200;
  o.height = 820;
  o.background = {27, 38, 54, 255};
  o.context_menu = false;
  auto win = app->OpenWindow(std::move(o));
  if (!win.ok()) {
    // Without its window nothing would ever close the session.
    InteractiveCloseSession(id);
    return std::move(win).error();
  }
  // A successful result can still hold a null window. The set-up is then skipped and null is
  // stored, which InteractiveWindow returns just as it does for an id with no entry.
  if (*win) {
    (*win)->SetSize(1200, 820);
    (*win)->Center();
    (*win)->OnClosing([life = life_.handle(), id] {
      // The handler goes through the life handle instead of capturing this, because a window may
      // close after the service is gone.
      life.IfAlive([&id](RunFlowsService& s) { s.InteractiveCloseSession(id); });
    });
  }
  std::lock_guard lock(windows_mu_);
  session_windows_[id] = *win;
  return info;
}

base::Result<InteractiveSessionInfo> RunFlowsService::InteractiveGetInfo(
    const std::string& session_id) const {
  return sessions_.Info(session_id);
}

base::Result<std::vector<flowactivity::ActivityEntry>>
RunFlowsService::InteractiveGetActivityHistory(const std::string& session_id) const {
  return sessions_.History(session_id);
}

base::Result<InteractiveFlowContext> RunFlowsService::InteractiveGetFlowContext(
    const std::string& session_id) const {
  return sessions_.FlowContext(session_id);
}

base::Result<InteractiveConversation> RunFlowsService::InteractiveGetConversation(
    const std::string& session_id) const {
  return sessions_.Conversation(session_id);
}

base::Status RunFlowsService::InteractiveInput(const std::string& session_id,
                                               const std::string& text,
                                               std::vector<InteractiveAttachment> attachments) {
  return sessions_.Input(session_id, text, std::move(attachments));
}

base::Status RunFlowsService::InteractiveCancelExecution(const std::string& session_id) {
  return sessions_.Cancel(session_id);
}

std::vector<InteractiveSessionInfo> RunFlowsService::InteractiveListSessions() const {
  return sessions_.List();
}

// An unknown session returns the error from Check, while a known session without a window gets its
// own message. InteractiveWindow hands back a shared pointer, so Focus runs without windows_mu_
// held.
base::Status RunFlowsService::InteractiveFocusWindow(const std::string& session_id) {
  TRY(sessions_.Check(session_id));
  auto win = InteractiveWindow(session_id);
  if (!win) return base::Error("window not available for session: " + session_id);
  win->Focus();
  return base::Ok();
}

std::shared_ptr<platform::webview::Window> RunFlowsService::InteractiveWindow(
    const std::string& session_id) const {
  if (!sessions_.Check(session_id).ok()) return nullptr;
  std::lock_guard lock(windows_mu_);
  const auto it = session_windows_.find(session_id);
  return it == session_windows_.end() ? nullptr : it->second;
}

void RunFlowsService::InteractiveCloseSession(const std::string& session_id) {
  {
    // The inner block releases the lock before Close and Emit run, so neither of them executes
    // under windows_mu_.
    std::lock_guard lock(windows_mu_);
    session_windows_.erase(session_id);
  }
  // Closing the window and a direct call both lead here. The event goes out only when Close
  // returns true, so a call that ends nothing stays silent.
  if (!sessions_.Close(session_id)) return;
  if (auto* app = dialogs_.app()) {
    app->Emit(kInteractiveClosedEvent, base::Json{{"sessionId", session_id}});
  }
}

}  // namespace serviceRunFlows
