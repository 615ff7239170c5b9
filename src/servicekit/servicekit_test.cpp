#include "servicekit/servicekit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/webview/call_pool.h"
#include "servicekit/testing/fake_window.h"

namespace servicekit {
namespace {

using base::Json;
using platform::webview::MessageDialogOptions;

// Records events and dialogs; each dialog waits until the test answers it.
class FakeApp final : public AppHandle {
 public:
  void Emit(std::string_view name, const Json& data) override {
    std::lock_guard lock(mu_);
    events.emplace_back(std::string(name), data);
  }
  void EmitTo(const platform::webview::CallOrigin& to, std::string_view name,
              const Json& data) override {
    std::lock_guard lock(mu_);
    events.emplace_back(std::string(name), data);
    origins.push_back(to);
  }
  base::Result<std::string> MessageDialog(MessageDialogOptions o) override {
    std::unique_lock lock(mu_);
    dialogs.push_back(o);
    cv_.notify_all();
    cv_.wait(lock, [&] { return answer_.has_value(); });
    ++returned_;
    cv_.notify_all();
    return *answer_;
  }
  std::shared_ptr<platform::webview::Window> CurrentWindow() override { return nullptr; }

  void WaitForDialog() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !dialogs.empty(); });
  }
  // A dialog may outlive the call that asked for it; the fake must outlive the dialog.
  void WaitForDialogsToReturn() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return returned_ == dialogs.size(); });
  }
  std::size_t Returned() {
    std::lock_guard lock(mu_);
    return returned_;
  }
  void Answer(std::string label) {
    std::lock_guard lock(mu_);
    answer_ = std::move(label);
    cv_.notify_all();
  }

  std::vector<std::pair<std::string, Json>> events;
  std::vector<platform::webview::CallOrigin> origins;  // of the events sent to one window
  std::vector<MessageDialogOptions> dialogs;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::string> answer_;
  std::size_t returned_ = 0;
};

TEST(DialogsTest, WithoutHandleNothingIsSentAndConfirmIsFalse) {
  base::ManualTimers timers;
  Dialogs dialogs("util", {"No", "Yes", true, std::chrono::seconds(300)}, timers);
  dialogs.Error("lost");
  dialogs.Info("lost");
  EXPECT_FALSE(dialogs.Confirm("sure?"));  // at once: no timer, no dialog
  EXPECT_EQ(timers.pending(), 0u);
}

TEST(DialogsTest, MessagesCarryTextAndSource) {
  FakeApp app;
  Dialogs dialogs("secrets", {});
  dialogs.SetApp(&app);
  dialogs.Error("a<b\nc");
  dialogs.Info("done");
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0].first, "modal.error");
  EXPECT_EQ(app.events[0].second, (Json{{"message", "a<b\nc"}, {"source", "secrets"}}));
  EXPECT_EQ(app.events[1].first, "modal.info");
  EXPECT_EQ(app.events[1].second["source"], "secrets");
}

// A message sent while a page's call runs belongs in that page's window; one sent by work
// the call leaves to another thread, or by no call at all, goes to every window.
TEST(DialogsTest, MessagesGoToTheWindowOfTheCallingPage) {
  FakeApp app;
  Dialogs dialogs("runflows", {});
  dialogs.SetApp(&app);
  const auto caller = std::make_shared<testing::FakeWindow>();
  dialogs.Error("no call");
  {
    const platform::webview::CallOriginScope call{
        platform::webview::CallOrigin(std::weak_ptr<platform::webview::Window>(caller))};
    dialogs.Info("in the call");
    std::thread([&] { dialogs.Error("left behind"); }).join();
  }
  dialogs.Error("after the call");
  ASSERT_EQ(app.origins.size(), 4u);
  const std::pair<const char*, bool> want[] = {
      {"no call", false}, {"in the call", true}, {"left behind", false}, {"after the call", false}};
  for (std::size_t i = 0; i < app.origins.size(); ++i) {
    EXPECT_EQ(app.events[i].second["message"], want[i].first);
    EXPECT_EQ(app.origins[i].known(), want[i].second) << want[i].first;
  }
  EXPECT_EQ(app.origins[1].window(), caller);
}

TEST(DialogsTest, ConfirmAnswersByButtonLabel) {
  struct Case {
    std::string chosen;
    bool want;
  };
  for (const auto& c : std::vector<Case>{{"OK", true}, {"Cancel", false}, {"", false}}) {
    FakeApp app;
    Dialogs dialogs("journal", {});
    dialogs.SetApp(&app);
    app.Answer(c.chosen);
    EXPECT_EQ(dialogs.Confirm("go?"), c.want) << "chosen " << c.chosen;
    ASSERT_EQ(app.dialogs.size(), 1u);
    const auto& d = app.dialogs[0];
    EXPECT_EQ(d.title, "Confirm");
    EXPECT_EQ(d.message, "go?");
    ASSERT_EQ(d.buttons.size(), 2u);
    EXPECT_EQ(d.buttons[0].label, "Cancel");
    EXPECT_TRUE(d.buttons[0].is_cancel);
    EXPECT_EQ(d.buttons[1].label, "OK");
    EXPECT_TRUE(d.buttons[1].is_default);
  }
}

TEST(DialogsTest, TimedConfirmAnswersFalseAtTheLimitAndIgnoresALateYes) {
  base::ManualTimers timers;
  FakeApp app;
  Dialogs dialogs("util", {"No", "Yes", true, std::chrono::seconds(300)}, timers);
  dialogs.SetApp(&app);
  auto answer = std::async(std::launch::async, [&] { return dialogs.Confirm("update?"); });
  app.WaitForDialog();  // the timer is scheduled before the dialog is asked for
  timers.Advance(std::chrono::seconds(299));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  timers.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(answer.get());
  app.Answer("Yes");  // late: only fills a slot nobody reads
  app.WaitForDialogsToReturn();
  EXPECT_EQ(app.dialogs[0].buttons[0].label, "No");
  EXPECT_EQ(app.dialogs[0].buttons[1].label, "Yes");
}

// The dialog of a confirmation given up at its limit still runs with the handle: clearing
// the handle waits for it, so the handle may go right after.
TEST(DialogsTest, ClearingTheHandleWaitsForADialogLeftOpenAtTheLimit) {
  base::ManualTimers timers;
  FakeApp app;
  Dialogs dialogs("util", {"No", "Yes", true, std::chrono::seconds(300)}, timers);
  dialogs.SetApp(&app);
  auto answer = std::async(std::launch::async, [&] { return dialogs.Confirm("update?"); });
  app.WaitForDialog();
  timers.Advance(std::chrono::seconds(300));
  EXPECT_FALSE(answer.get());
  std::promise<void> clearing;
  auto cleared = std::async(std::launch::async, [&] {
    clearing.set_value();
    dialogs.SetApp(nullptr);
    return app.Returned();  // the handle is free to go from here on
  });
  clearing.get_future().wait();
  app.Answer("Yes");
  EXPECT_EQ(cleared.get(), 1u) << "the handle was let go while its dialog was still open";
}

TEST(DialogsTest, TimedConfirmTakesAnAnswerBeforeTheLimit) {
  base::ManualTimers timers;
  FakeApp app;
  Dialogs dialogs("util", {"No", "Yes", true, std::chrono::seconds(300)}, timers);
  dialogs.SetApp(&app);
  app.Answer("Yes");
  EXPECT_TRUE(dialogs.Confirm("update?"));
  EXPECT_EQ(timers.pending(), 0u);  // the timer went with the answer
  app.WaitForDialogsToReturn();
}

// A handle that knows when it has been let go: a call reaching it after that would reach
// a handle already gone.
class RetiringApp final : public AppHandle {
 public:
  void Emit(std::string_view, const Json&) override { Use(); }
  base::Result<std::string> MessageDialog(MessageDialogOptions) override {
    Use();
    return std::string("OK");
  }
  std::shared_ptr<platform::webview::Window> CurrentWindow() override {
    Use();
    return nullptr;
  }
  void Retire() { retired_ = true; }
  int calls() const { return calls_; }
  int late() const { return late_; }

 private:
  void Use() {
    ++calls_;
    if (retired_) ++late_;
  }
  std::atomic<bool> retired_ = false;
  std::atomic<int> calls_ = 0;
  std::atomic<int> late_ = 0;
};

// Services report and ask from any thread while start-up and shut-down change the handle:
// once SetApp returns, nothing reaches the old handle, whether a message, a confirmation
// or one given up at its limit whose dialog runs on.
TEST(DialogsTest, ACallerNeverReachesAHandleOnceItIsReplaced) {
  Dialogs plain("util", {.attach_to_current_window = true});
  Dialogs timed("journal", {.limit = std::chrono::seconds(300)});
  std::atomic<bool> stop = false;
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = t; !stop; ++i) {
        Dialogs& d = i % 2 ? plain : timed;
        switch (i % 3) {
          case 0:
            d.Error("e");
            break;
          case 1:
            d.Info("i");
            break;
          default:
            d.Confirm("c");
        }
      }
    });
  }
  std::vector<std::unique_ptr<RetiringApp>> handles;
  RetiringApp* current = nullptr;
  for (int round = 0; round < 300; ++round) {
    // Every fifth round clears the handle, as shut-down does.
    RetiringApp* next = nullptr;
    if (round % 5 != 4) next = handles.emplace_back(std::make_unique<RetiringApp>()).get();
    plain.SetApp(next);
    timed.SetApp(next);
    if (current) current->Retire();
    current = next;
    // Replaced only once callers are using it.
    while (next && next->calls() == 0)
      std::this_thread::yield();
  }
  stop = true;
  for (auto& c : callers)
    c.join();
  plain.SetApp(nullptr);
  timed.SetApp(nullptr);
  int late = 0;
  for (const auto& h : handles)
    late += h->late();
  EXPECT_EQ(late, 0) << "calls reached a handle after it was replaced";
}

struct TextArgs {
  std::string first;
  std::string second;
  std::vector<std::string> list;
  static constexpr auto kFields =
      std::tuple{Field("first", &TextArgs::first), Field("second", &TextArgs::second),
                 Field("list", &TextArgs::list)};
};

struct MixedArgs {
  std::int64_t count = -1;
  std::optional<std::int64_t> offset;
  bool flag = true;
  Json value;
  Rest rest;
  static constexpr auto kFields =
      std::tuple{Field("count", &MixedArgs::count), Field("offset", &MixedArgs::offset),
                 Field("flag", &MixedArgs::flag), Field("value", &MixedArgs::value),
                 Field("rest", &MixedArgs::rest)};
};

TEST(BindingTest, ArgumentReadersTolerateMissingAndMistyped) {
  const auto read = ReadArgs<TextArgs>(Json::array({"a", 3, Json::array({"x", 1, "y"})}));
  EXPECT_EQ(read.first, "a");
  EXPECT_EQ(read.second, "");
  EXPECT_EQ(read.list, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(ReadArgs<TextArgs>(Json::array()).first, "");
  EXPECT_EQ(ReadArgs<TextArgs>(Json("a")).first, "");
  EXPECT_TRUE(ReadArgs<TextArgs>(Json::array({"a", "b", "c"})).list.empty());
}

TEST(BindingTest, ArgumentsReadByPositionOrByName) {
  struct Case {
    const char* what;
    Json call;
    std::int64_t count;
    std::optional<std::int64_t> offset;
    bool flag;
    Json value;
    Json rest;
  };
  const Case cases[] = {
      {"list", Json::array({7, 9, true, Json{{"k", 1}}, "r1", Json::array({1})}), 7, 9, true,
       Json{{"k", 1}}, Json::array({"r1", Json::array({1})})},
      {"object", Json{{"count", 7}, {"offset", 9}, {"flag", true}, {"rest", "r1"}}, 7, 9, true,
       nullptr, Json::array({"r1"})},
      {"fraction cut, offset not whole", Json::array({-2.9, 1.5, "yes"}), -2, std::nullopt, false,
       nullptr, Json::array()},
      {"beyond the range", Json::array({1e300}), INT64_MAX, std::nullopt, false, nullptr,
       Json::array()},
      {"nothing", Json(), 0, std::nullopt, false, nullptr, Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = ReadArgs<MixedArgs>(c.call);
    EXPECT_EQ(read.count, c.count);
    EXPECT_EQ(read.offset, c.offset);
    EXPECT_EQ(read.flag, c.flag);
    EXPECT_EQ(read.value, c.value);
    EXPECT_EQ(read.rest.items, c.rest);
  }
}

TEST(BindingTest, TypedMethodsReadTheirArguments) {
  auto bound = Binder("S")
                   .Add("Join",
                        [](const TextArgs& a) -> base::Result<Json> {
                          return Json(a.first + "+" + a.second);
                        })
                   .Add("Raw", [](const Json& a) -> base::Result<Json> { return a; })
                   .Take();
  ASSERT_EQ(bound.methods.size(), 2u);
  EXPECT_EQ(*bound.methods[0].second(Json::array({"a", "b"})), Json("a+b"));
  EXPECT_EQ(*bound.methods[0].second(Json{{"second", "b"}, {"first", "a"}}), Json("a+b"));
  EXPECT_EQ(*bound.methods[1].second(Json::array({1, 2})), Json::array({1, 2}));
}

TEST(BindingTest, DialogMethodsAreBound) {
  FakeApp app;
  Dialogs dialogs("providers", {});
  dialogs.SetApp(&app);
  auto bound = Binder("ProviderService").AddDialogs(dialogs, /*with_info=*/false).Take();
  EXPECT_EQ(bound.name, "ProviderService");
  std::vector<std::string> names;
  for (const auto& [name, fn] : bound.methods)
    names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"DialogError", "DialogConfirm"}));
  ASSERT_TRUE(bound.methods[0].second(Json::array({"boom"})).ok());
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].second["message"], "boom");
}

// The shell's application as far as a handle reaches it: it counts what reaches it.
class CountingShellApp final : public platform::webview::App {
 public:
  base::Status Run() override { return base::Ok(); }
  void Quit() override {}
  bool WaitForCalls(std::chrono::milliseconds) override { return true; }
  base::Result<std::shared_ptr<platform::webview::Window>> OpenWindow(
      platform::webview::WindowOptions) override {
    ++reached;
    return base::Error("no windows here");
  }
  std::shared_ptr<platform::webview::Window> CurrentWindow() override {
    ++reached;
    return nullptr;
  }
  std::vector<platform::webview::Screen> Screens() override { return {}; }
  base::Result<std::string> MessageDialog(MessageDialogOptions) override {
    ++reached;
    return std::string("OK");
  }
  base::Result<std::vector<std::string>> OpenFileDialog(
      platform::webview::OpenDialogOptions) override {
    ++reached;
    return std::vector<std::string>{};
  }
  base::Result<std::string> SaveFileDialog(platform::webview::SaveDialogOptions) override {
    ++reached;
    return std::string();
  }
  bool SetTray(platform::webview::TrayOptions) override { return false; }
  void Emit(std::string_view, const Json&) override { ++reached; }

  std::atomic<int> reached{0};
};

TEST(ShellHandleTest, AQuitDuringASlowPageCallEndsWithoutTheCallReachingTheApp) {
  auto app = std::make_unique<CountingShellApp>();
  const auto handle = ShellHandle(*app);
  Dialogs dialogs("studio", {});
  dialogs.SetApp(handle.get());
  dialogs.Info("before the quit");
  EXPECT_EQ(app->reached.load(), 1);

  std::promise<void> entered;
  std::promise<void> go_on;
  std::shared_future<void> may_go_on = go_on.get_future().share();
  std::promise<base::Result<std::string>> answered;
  platform::webview::CallPool calls(2);
  // A page call still inside its service when the quit comes; it reports at its end, as
  // services do, through the service's dialogs and through the handle it was given.
  calls.Submit([&, handle, may_go_on](bool refused) {
    EXPECT_FALSE(refused);
    entered.set_value();
    may_go_on.wait();
    dialogs.Error("late");
    handle->Emit("late", Json::object());
    EXPECT_EQ(handle->CurrentWindow(), nullptr);
    answered.set_value(handle->MessageDialog({}));
  });
  entered.get_future().wait();

  // The quit as the start-up runs it: the wait for page calls gives up, the handle closes,
  // the services let go of it, and the application goes (under AddressSanitizer a late
  // call that touched it would be reported).
  calls.Close();
  EXPECT_FALSE(calls.WaitIdle(std::chrono::milliseconds(20)));
  handle->Close();
  dialogs.SetApp(nullptr);
  app.reset();

  go_on.set_value();
  ASSERT_TRUE(calls.WaitIdle(std::chrono::seconds(30)));
  const auto answer = answered.get_future().get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "the application has ended");
}

}  // namespace
}  // namespace servicekit
