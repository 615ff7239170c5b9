// An application handle for service tests: it records every event and lets a test wait
// for the one it expects, and opens fake windows.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "servicekit/servicekit.h"
#include "servicekit/testing/fake_window.h"

namespace servicekit::testing {

class RecordingApp : public AppHandle {
 public:
  void Emit(std::string_view name, const base::Json& data) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(name), data});
    changed_.notify_all();
  }
  base::Result<std::string> MessageDialog(platform::webview::MessageDialogOptions) override {
    return std::string();
  }
  std::shared_ptr<platform::webview::Window> CurrentWindow() override { return nullptr; }
  base::Result<std::shared_ptr<platform::webview::Window>> OpenWindow(
      platform::webview::WindowOptions o) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      hook = std::exchange(while_opening_, nullptr);
    }
    if (hook) hook();
    std::lock_guard lock(mu_);
    opened_.push_back(std::move(o));
    windows_.push_back(std::make_shared<FakeWindow>());
    return std::shared_ptr<platform::webview::Window>(windows_.back());
  }
  // Runs once inside the next OpenWindow, before the window exists.
  void WhileOpening(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    while_opening_ = std::move(hook);
  }
  std::vector<platform::webview::WindowOptions> Opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }
  std::vector<std::shared_ptr<FakeWindow>> Windows() const {
    std::lock_guard lock(mu_);
    return windows_;
  }
  // Plays the next scripted answer; a cancel (empty path) when none is left.
  base::Result<std::string> SaveFileDialog(platform::webview::SaveDialogOptions o) override {
    std::lock_guard lock(mu_);
    save_requests_.push_back(std::move(o));
    if (save_answers_.empty()) return std::string();
    auto answer = std::move(save_answers_.front());
    save_answers_.pop_front();
    return answer;
  }
  void AnswerSaveDialog(base::Result<std::string> answer) {
    std::lock_guard lock(mu_);
    save_answers_.push_back(std::move(answer));
  }
  std::vector<platform::webview::SaveDialogOptions> SaveRequests() const {
    std::lock_guard lock(mu_);
    return save_requests_;
  }

  // Plays the next scripted answer; a cancel (no path) when none is left.
  base::Result<std::vector<std::string>> OpenFileDialog(
      platform::webview::OpenDialogOptions o) override {
    std::lock_guard lock(mu_);
    open_requests_.push_back(std::move(o));
    if (open_answers_.empty()) return std::vector<std::string>{};
    auto answer = std::move(open_answers_.front());
    open_answers_.pop_front();
    return answer;
  }
  void AnswerOpenDialog(base::Result<std::vector<std::string>> answer) {
    std::lock_guard lock(mu_);
    open_answers_.push_back(std::move(answer));
  }
  std::vector<platform::webview::OpenDialogOptions> OpenRequests() const {
    std::lock_guard lock(mu_);
    return open_requests_;
  }

  // Waits for an event of that name whose payload satisfies `match`, and answers it.
  template <typename F>
  base::Json WaitFor(std::string_view name, F match) {
    std::unique_lock lock(mu_);
    base::Json found;
    changed_.wait(lock, [&] {
      for (const auto& [event, data] : events_) {
        if (event == name && match(data)) {
          found = data;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits until `n` events of that name satisfy `match`.
  template <typename F>
  void WaitForCount(std::string_view name, F match, std::size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] {
      std::size_t seen = 0;
      for (const auto& [event, data] : events_)
        if (event == name && match(data)) ++seen;
      return seen >= n;
    });
  }
  // Waits for an event, of any name, whose field "text" equals `text`.
  void WaitForText(const std::string& text) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] {
      for (const auto& [name, data] : events_)
        if (data.is_object() && data.value("text", "") == text) return true;
      return false;
    });
  }
  std::vector<std::pair<std::string, base::Json>> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The payloads of the events of that name, in order.
  std::vector<base::Json> Payloads(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<base::Json> out;
    for (const auto& [event, data] : events_)
      if (event == name) out.push_back(data);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, base::Json>> events_;
  std::deque<base::Result<std::string>> save_answers_;
  std::vector<platform::webview::SaveDialogOptions> save_requests_;
  std::deque<base::Result<std::vector<std::string>>> open_answers_;
  std::vector<platform::webview::OpenDialogOptions> open_requests_;
  std::function<void()> while_opening_;
  std::vector<platform::webview::WindowOptions> opened_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
};

}  // namespace servicekit::testing
