/*
 * Passes events, dialogs and window requests on to the platform's application for as long as it is
 * there. Each forwarding method gets the application from Use together with a token, and holds the
 * token until its call returns. Close clears the pointer and then waits for the outstanding
 * tokens, so no forwarded call is still inside the application when it returns. After that events
 * are dropped, dialogs and OpenWindow return an error, and CurrentWindow returns null.
 */
#include "servicekit/servicekit.h"

namespace servicekit {
namespace {

base::Error Closed() {
  return base::Error("the application has ended");
}

}  // namespace

// The pointer is read and the token begun under one lock. Were they separate, Close could clear
// the pointer and finish waiting in between, leaving the caller with an application that is going
// away.
std::pair<platform::webview::App*, std::optional<base::WaitGroup::Token>> ShellAppHandle::Use() {
  std::lock_guard lock(mu_);
  if (!app_) return {nullptr, std::nullopt};
  return {app_, in_use_.Begin()};
}

void ShellAppHandle::Close() {
  {
    // Released before the wait, so a call that arrives meanwhile gets a null pointer at once.
    // Calling Close from inside a forwarded call would wait on that call's own token.
    std::lock_guard lock(mu_);
    app_ = nullptr;
  }
  // No use begins once the handle is cleared, so this wait ends.
  in_use_.Wait();
}

void ShellAppHandle::Emit(std::string_view name, const base::Json& data) {
  if (auto [app, token] = Use(); app) app->Emit(name, data);
}

void ShellAppHandle::EmitTo(const platform::webview::CallOrigin& to, std::string_view name,
                            const base::Json& data) {
  if (auto [app, token] = Use(); app) app->EmitTo(to, name, data);
}

base::Result<std::string> ShellAppHandle::MessageDialog(platform::webview::MessageDialogOptions o) {
  // Only the token is held while the dialog is open, not the lock: other calls go through, but
  // Close waits until the dialog is answered.
  auto [app, token] = Use();
  if (!app) return Closed();
  return app->MessageDialog(std::move(o));
}

std::shared_ptr<platform::webview::Window> ShellAppHandle::CurrentWindow() {
  auto [app, token] = Use();
  return app ? app->CurrentWindow() : nullptr;
}

base::Result<std::shared_ptr<platform::webview::Window>> ShellAppHandle::OpenWindow(
    platform::webview::WindowOptions o) {
  auto [app, token] = Use();
  if (!app) return Closed();
  return app->OpenWindow(std::move(o));
}

base::Result<std::vector<std::string>> ShellAppHandle::OpenFileDialog(
    platform::webview::OpenDialogOptions o) {
  auto [app, token] = Use();
  if (!app) return Closed();
  return app->OpenFileDialog(std::move(o));
}

base::Result<std::string> ShellAppHandle::SaveFileDialog(platform::webview::SaveDialogOptions o) {
  auto [app, token] = Use();
  if (!app) return Closed();
  return app->SaveFileDialog(std::move(o));
}

std::shared_ptr<ShellAppHandle> ShellHandle(platform::webview::App& app) {
  return std::make_shared<ShellAppHandle>(app);
}

}  // namespace servicekit
