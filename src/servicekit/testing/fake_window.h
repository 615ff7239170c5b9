// A window of the shell for service tests: it counts focus requests, keeps its size and
// its closing hooks, and closes "by hand" as the person would.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview/webview.h"

namespace servicekit::testing {

class FakeWindow final : public platform::webview::Window {
 public:
  void Show() override {}
  void Hide() override {}
  void Focus() override { ++focused; }
  void SetSize(int w, int h) override { size = {w, h}; }
  void Center() override { ++centred; }
  void Close() override {}
  void ExecJS(std::string) override {}
  using Window::Evaluate;
  base::Result<base::Json> Evaluate(std::string, std::chrono::milliseconds) override {
    return base::Json();
  }
  void OnRuntimeReady(std::function<void()>) override {}
  void OnClosing(std::function<void()> hook) override { closing.push_back(std::move(hook)); }
  // What the shell does when the person closes the window.
  void CloseByHand() {
    for (auto& h : closing)
      h();
  }

  int focused = 0;
  int centred = 0;
  std::pair<int, int> size;
  std::vector<std::function<void()>> closing;
};

}  // namespace servicekit::testing
