#include "servicekit/servicekit.h"

namespace servicekit {
namespace {

class ShellAppHandle final : public AppHandle {
 public:
  explicit ShellAppHandle(platform::webview::App& app) : app_(app) {}
  void Emit(std::string_view name, const base::Json& data) override { app_.Emit(name, data); }
  base::Result<std::string> MessageDialog(platform::webview::MessageDialogOptions o) override {
    return app_.MessageDialog(std::move(o));
  }
  std::shared_ptr<platform::webview::Window> CurrentWindow() override {
    return app_.CurrentWindow();
  }
  base::Result<std::shared_ptr<platform::webview::Window>> OpenWindow(
      platform::webview::WindowOptions o) override {
    return app_.OpenWindow(std::move(o));
  }
  base::Result<std::vector<std::string>> OpenFileDialog(
      platform::webview::OpenDialogOptions o) override {
    return app_.OpenFileDialog(std::move(o));
  }
  base::Result<std::string> SaveFileDialog(platform::webview::SaveDialogOptions o) override {
    return app_.SaveFileDialog(std::move(o));
  }

 private:
  platform::webview::App& app_;
};

}  // namespace

std::unique_ptr<AppHandle> ShellHandle(platform::webview::App& app) {
  return std::make_unique<ShellAppHandle>(app);
}

}  // namespace servicekit
