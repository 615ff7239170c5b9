// Messages to the pages and the native confirmation.
#include "serviceMCPServer/mcp_server_service.h"

namespace serviceMCPServer {

void MCPServerService::SetApp(platform::webview::EventSink* events, QuestionDialog question) {
  std::unique_lock lock(app_mu_);
  app_ = events;
  question_ = std::move(question);
}

void MCPServerService::SetToolManagerLink(ToolManagerLink link) {
  std::unique_lock lock(app_mu_);
  link_ = std::move(link);
}

// Sent under the lock, so that once SetApp has changed the sink none is still on its way
// to the old one. Sent during a page's call, it goes to that page's window alone.
void MCPServerService::Emit(const char* event, const std::string& message) {
  std::shared_lock lock(app_mu_);
  if (app_) {
    app_->EmitTo(platform::webview::CallOrigin::Current(), event,
                 {{"message", message}, {"source", kEventSource}});
  }
}

std::string MCPServerService::Refuse(std::string message) {
  if (!message.empty()) Emit("modal.error", message);
  return message;
}

void MCPServerService::DialogError(const std::string& message) {
  Emit("modal.error", message);
}

void MCPServerService::DialogInfo(const std::string& message) {
  Emit("modal.info", message);
}

bool MCPServerService::DialogConfirm(const std::string& message) {
  QuestionDialog question;
  {
    std::shared_lock lock(app_mu_);
    if (!app_) return false;
    question = question_;
  }
  if (!question) return false;
  platform::webview::MessageDialogOptions options;
  options.kind = platform::webview::DialogKind::kQuestion;
  options.title = "Confirm";
  options.message = message;
  options.buttons = {{"Cancel", /*is_cancel=*/true, /*is_default=*/false},
                     {"OK", /*is_cancel=*/false, /*is_default=*/true}};
  auto answer = question(std::move(options));
  return answer.ok() && *answer == "OK";
}

}  // namespace serviceMCPServer
