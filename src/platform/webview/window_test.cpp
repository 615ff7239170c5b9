// The window shell against a real WebKitGTK under a display (scripts/test.d/70-app runs it
// under Xvfb). The event loop runs on the main thread; the tests run on another thread and
// drive the shell through its thread-safe interface, as the application's services do.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/dbus/connection.h"
#include "platform/dbus/testing/test_bus.h"
#include "platform/webview/testing/snapshot.h"
#include "platform/webview/ui_thread.h"
#include "platform/webview/webview.h"

namespace platform::webview {
namespace {

using namespace std::chrono_literals;

const std::array<base::EmbeddedFile, 5> kPages = {{
    {"pages/index.html",
     "<!doctype html><html><head><title>index</title></head><body>index</body></html>"},
    {"pages/studio.html", "<!doctype html><html><body>studio page</body></html>"},
    {"pages/second.html", "<!doctype html><html><body data-page=\"second\">second</body></html>"},
    {"pages/not_found.html", "<!doctype html><html><body>no such page</body></html>"},
    // What it links exists nowhere: its miss, logged, tells that the page was loaded.
    {"pages/prepare.html",
     "<!doctype html><html><head><link rel=\"stylesheet\" href=\"/prepared-only.css\">"
     "</head></html>"},
}};

// The paths of the assets the shell logged as missing.
class MissLog final : public LogHandler {
 public:
  bool Enabled(LogLevel) const override { return true; }
  base::Status Handle(const LogRecord& record) override {
    std::lock_guard lock(mu_);
    for (const auto& attr : record.attrs)
      if (record.message == "asset not found" && attr.key == "path")
        missed_.push_back(attr.value.get<std::string>());
    cv_.notify_all();
    return base::Ok();
  }
  std::shared_ptr<LogHandler> WithAttrs(std::vector<LogAttr>) const override { return nullptr; }
  std::shared_ptr<LogHandler> WithGroup(std::string) const override { return nullptr; }
  // Waits a generous bound for the miss.
  bool Missed(const std::string& path) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s,
                        [&] { return std::ranges::find(missed_, path) != missed_.end(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> missed_;
};

// Values the pages hand back through the bound method Probe.Report, in arrival order.
class Reports {
 public:
  void Push(base::Json value) {
    std::lock_guard lock(mu_);
    values_.push_back(std::move(value));
    cv_.notify_all();
  }
  // The next report; a failed test when none comes within a generous bound.
  base::Json Next() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 30s, [&] { return !values_.empty(); })) {
      ADD_FAILURE() << "no report from the page";
      return nullptr;
    }
    base::Json v = std::move(values_.front());
    values_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<base::Json> values_;
};

// A PNG of one pixel.
constexpr std::string_view kTrayIcon(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
    "\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c"
    "\x63\x50\x68\x38\xf0\x1f\x00\x04\x84\x02\x60\x8a\x40\x9e\xcd\x00\x00\x00\x00\x49\x45"
    "\x4e\x44\xae\x42\x60\x82",
    70);

Reports* reports = nullptr;
App* app = nullptr;
std::shared_ptr<MissLog> misses;

std::vector<BoundService> Services() {
  return {
      {"EchoService",
       {{"Echo", [](const base::Json& args) -> base::Result<base::Json> { return args; }},
        {"Fail",
         [](const base::Json&) -> base::Result<base::Json> { return base::Error("boom: failed"); }},
        {"Nothing", [](const base::Json&) -> base::Result<base::Json> { return base::Json(); }}}},
      {"Probe",
       {{"Report",
         [](const base::Json& args) -> base::Result<base::Json> {
           reports->Push(args.empty() ? base::Json() : args[0]);
           return base::Json(true);
         }},
        // Sends "shout" to the window whose page called, as a service's message does.
        {"Shout",
         [](const base::Json& args) -> base::Result<base::Json> {
           app->EmitTo(CallOrigin::Current(), "shout", args[0]);
           return base::Json();
         }},
        // The same from a thread the call starts: work the call leaves behind.
        {"ShoutFromThread",
         [](const base::Json& args) -> base::Result<base::Json> {
           std::thread([&] { app->EmitTo(CallOrigin::Current(), "shout", args[0]); }).join();
           return base::Json();
         }}}},
  };
}

// A window whose page runtime has reported ready.
std::shared_ptr<Window> OpenReady(const std::string& url) {
  auto ready = std::make_shared<std::promise<void>>();
  auto fired = std::make_shared<std::once_flag>();
  auto window = app->OpenWindow({.title = "test", .url = url, .width = 640, .height = 480});
  if (!window.ok()) {
    ADD_FAILURE() << window.error().message();
    return nullptr;
  }
  (*window)->OnRuntimeReady(
      [ready, fired] { std::call_once(*fired, [&] { ready->set_value(); }); });
  // The page may have reported before the hook was in place: ask it again.
  (*window)->ExecJS(
      "window.orlune && window.webkit.messageHandlers.orlune.postMessage('{\"type\":\"ready\"}')");
  if (ready->get_future().wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "page runtime never reported ready";
    return nullptr;
  }
  return *window;
}

TEST(Window, PageCallsBoundMethodsWithJsonArgumentsAndResults) {
  auto window = OpenReady("/index.html");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window
                  ->Evaluate(R"(
      orlune.services.EchoService.Echo(1, 'two', {three: [3]}, null)
        .then((r) => orlune.call('Probe', 'Report', {echo: r}));
      return true;)")
                  .ok());
  EXPECT_EQ(reports->Next(), base::Json::parse(R"({"echo":[1,"two",{"three":[3]},null]})"));

  ASSERT_TRUE(window
                  ->Evaluate(R"(
      orlune.call('EchoService', 'Nothing').then((r) => orlune.call('Probe', 'Report', {nothing: r}));
      return true;)")
                  .ok());
  EXPECT_EQ(reports->Next(), base::Json::parse(R"({"nothing":null})"));
  window->Close();
}

TEST(Window, FailuresRejectThePromiseWithTheirText) {
  auto window = OpenReady("/index.html");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window
                  ->Evaluate(R"(
      orlune.services.EchoService.Fail().then(
        () => orlune.call('Probe', 'Report', 'resolved'),
        (e) => orlune.call('Probe', 'Report', {error: e.message}));
      orlune.call('NoService', 'Missing').catch(
        (e) => orlune.call('Probe', 'Report', {error: e.message}));
      return true;)")
                  .ok());
  std::set<std::string> errors;
  for (int i = 0; i < 2; ++i)
    errors.insert(reports->Next().value("error", ""));
  EXPECT_EQ(errors, (std::set<std::string>{"boom: failed", "no bound method NoService.Missing"}));
  window->Close();
}

TEST(Window, EventsReachTheListenersOfEveryOpenPage) {
  auto first = OpenReady("/index.html");
  auto second = OpenReady("/second.html");
  ASSERT_TRUE(first && second);
  for (const auto& [w, who] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
    ASSERT_TRUE(w->Evaluate(std::string("orlune.events.on('ping', (d) => orlune.call('Probe', "
                                        "'Report', {who: '") +
                            who + "', data: d})); return true;")
                    .ok());
  }
  // once: a listener that runs for the first event only.
  ASSERT_TRUE(first
                  ->Evaluate("orlune.events.once('ping', () => orlune.call('Probe', 'Report', "
                             "{who: 'once'})); return true;")
                  .ok());
  app->Emit("ping", {{"n", 1}, {"text", "a\u2028b"}});
  app->Emit("ping", {{"n", 2}});
  std::multiset<std::string> got;
  for (int i = 0; i < 5; ++i) {
    const auto r = reports->Next();
    got.insert(r.value("who", "") + ":" + (r.contains("data") ? r["data"].dump() : ""));
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"first:{\"n\":1,\"text\":\"a\u2028b\"}",
                                             "second:{\"n\":1,\"text\":\"a\u2028b\"}",
                                             R"(first:{"n":2})", R"(second:{"n":2})", "once:"}));
  first->Close();
  second->Close();
}

// Other windows may show pages of the same service: what a call sends to its own page
// reaches no other window, while what no page asked for reaches them all.
TEST(Window, AnEventSentToTheCallingWindowReachesThatWindowOnly) {
  auto first = OpenReady("/index.html");
  auto second = OpenReady("/second.html");
  auto gone = OpenReady("/second.html");
  ASSERT_TRUE(first && second && gone);
  for (const auto& w : {first, second}) {
    ASSERT_TRUE(
        w->Evaluate("window.heard = []; orlune.events.on('shout', (d) => heard.push(d)); return 1;")
            .ok());
  }
  const auto call = [](const std::shared_ptr<Window>& w, const std::string& method,
                       const std::string& text) {
    const auto called =
        w->Evaluate("return orlune.call('Probe', '" + method + "', '" + text + "');");
    EXPECT_TRUE(called.ok()) << method << ": " << called.error().message();
  };
  call(first, "Shout", "from first");
  call(second, "Shout", "from second");
  call(first, "ShoutFromThread", "left behind");
  const CallOrigin closed(gone);
  gone->Close();
  gone.reset();
  app->EmitTo(closed, "shout", "to a closed window");
  // Sent last to all: once a page has it, it has every earlier event it was sent.
  app->Emit("shout", "fence");
  const auto heard = [](const std::shared_ptr<Window>& w) {
    return w->Evaluate(
        "while (!heard.includes('fence')) await new Promise((r) => setTimeout(r, 10));"
        "return heard;");
  };
  const auto in_first = heard(first);
  const auto in_second = heard(second);
  ASSERT_TRUE(in_first.ok() && in_second.ok());
  EXPECT_EQ(*in_first, base::Json({"from first", "left behind", "fence"}));
  EXPECT_EQ(*in_second, base::Json({"from second", "left behind", "fence"}));
  first->Close();
  second->Close();
}

int WebProcesses() {
  return static_cast<int>(testing::WebProcessIds().size());
}

// Each window in a process of its own would wait for that process to start before it
// shows anything; the prepared page is in memory before any window asks for it.
TEST(Window, WindowsShareTheWebProcessStartedWithThePreparedPage) {
  EXPECT_TRUE(misses->Missed("/prepared-only.css"));
  auto first = OpenReady("/index.html");
  auto second = OpenReady("/second.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(WebProcesses(), 1);
  first->Close();
  second->Close();
}

TEST(Window, ServesPagesFromMemoryWithTheHtmlFallback) {
  auto window = OpenReady("/index.html");
  ASSERT_TRUE(window);
  ASSERT_TRUE(window
                  ->Evaluate(R"(
      Promise.all(['/studio', '/missing.css'].map((p) => fetch(p).then(
          async (r) => ({status: r.status, type: r.headers.get('content-type'), text: await r.text()}))))
        .then((r) => orlune.call('Probe', 'Report', r));
      return true;)")
                  .ok());
  const auto r = reports->Next();
  ASSERT_EQ(r.size(), 2u) << r.dump();
  EXPECT_EQ(r[0]["status"], 200);
  EXPECT_EQ(r[0]["text"], "<!doctype html><html><body>studio page</body></html>");
  EXPECT_EQ(r[1]["status"], 404);
  auto storage = window->Evaluate(
      "localStorage.setItem('orlune-theme', 'dark'); return localStorage.getItem('orlune-theme')");
  ASSERT_TRUE(storage.ok()) << storage.error().message();
  EXPECT_EQ(*storage, "dark");
  window->Close();
}

// A script still running when its page goes (for another page, for a page that does not
// exist, from the not-found page, or with the window) answers at once with an error that
// says so. WebKit itself answers such scripts seconds later or never, so the error's
// text tells whose answer it was.
TEST(Window, EvaluationFailsWhenItsPageGoes) {
  struct Case {
    const char* name;
    const char* page;
    const char* next;  // where the page goes; none: the window closes
    const char* error;
  };
  constexpr const char* kLeft = "the page was left before the script finished";
  const Case cases[] = {
      {"another page", "/index.html", "/second.html", kLeft},
      {"a missing page", "/index.html", "/no-such-page", kLeft},
      {"away from the not-found page", "/no-such-page", "/index.html", kLeft},
      {"the window closed", "/index.html", nullptr, "the window is closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = OpenReady(c.page);
    ASSERT_TRUE(window);
    auto pending = std::async(std::launch::async, [&] {
      return window->Evaluate(
          "await orlune.call('Probe', 'Report', 'waiting'); await new Promise(() => {});");
    });
    ASSERT_EQ(reports->Next(), "waiting");
    if (c.next) {
      window->ExecJS(std::string("location.href = '") + c.next + "'");
    } else {
      window->Close();
    }
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready) << "the evaluation still waits";
    auto answer = pending.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), c.error);
    if (!c.next) continue;
    // The window goes on answering in its new page.
    auto after = window->Evaluate("return location.pathname;");
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(*after, c.next);
    window->Close();
  }
}

// A question whose parent window closes while it is open goes with it, and the call
// answers as if it were cancelled.
TEST(Window, AQuestionGoesWithItsParentWindowAndAnswersCancel) {
  auto window = OpenReady("/index.html");
  ASSERT_TRUE(window);
  auto answer = std::async(std::launch::async, [&] {
    return app->MessageDialog({.kind = DialogKind::kQuestion,
                               .title = "Parented question",
                               .message = "Go on?",
                               .buttons = {{"No", /*is_cancel=*/true, /*is_default=*/false},
                                           {"Yes", /*is_cancel=*/false, /*is_default=*/true}},
                               .parent = window});
  });
  ASSERT_EQ(std::system("xdotool search --sync --onlyvisible --name '^Parented question$' "
                        ">/dev/null"),
            0);
  window->Close();
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "the question still waits";
  const auto chosen = answer.get();
  ASSERT_TRUE(chosen.ok()) << chosen.error().message();
  EXPECT_EQ(*chosen, "No");
}

TEST(Window, ReportsTheScreens) {
  const auto screens = app->Screens();
  ASSERT_FALSE(screens.empty());
  int primaries = 0;
  for (const auto& s : screens) {
    EXPECT_GT(s.bounds.width, 0);
    EXPECT_GT(s.bounds.height, 0);
    primaries += s.primary;
  }
  EXPECT_LE(primaries, 1);
}

TEST(Window, ClosingHookRunsAndTheWindowIsGone) {
  auto window = OpenReady("/index.html");
  ASSERT_TRUE(window);
  std::promise<void> closing;
  window->OnClosing([&] { closing.set_value(); });
  window->Close();
  EXPECT_EQ(closing.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(window->Evaluate("1").ok());
}

std::string TextOf(const dbus::Value& value) {
  if (const dbus::Value* inner = value.AsVariant()) return TextOf(*inner);
  const std::string* text = value.AsText();
  return text ? *text : std::string();
}

// The tray went up at start with no host on the bus (main, below), as on a desktop without
// one: it must neither fault nor stay hidden once a host comes.
TEST(Window, TheTrayRegistersWithAHostThatComesLater) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr) GTEST_SKIP() << "no session bus";
  struct Registration {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<dbus::testing::IncomingCall> call;
  };
  auto registration = std::make_shared<Registration>();
  auto watcher = dbus::testing::TestService::Start(
      address, "org.kde.StatusNotifierWatcher",
      [registration](
          const dbus::testing::IncomingCall& call) -> base::Result<std::vector<dbus::Value>> {
        if (call.member != "RegisterStatusNotifierItem") return base::Error("not offered");
        std::lock_guard lock(registration->mu);
        registration->call = call;
        registration->cv.notify_all();
        return std::vector<dbus::Value>{};
      });
  ASSERT_TRUE(watcher.ok()) << watcher.error().message();
  dbus::testing::IncomingCall call;
  {
    std::unique_lock lock(registration->mu);
    ASSERT_TRUE(registration->cv.wait_for(lock, 30s, [&] {
      return registration->call.has_value();
    })) << "the tray never registered with the host";
    call = *registration->call;
  }
  ASSERT_EQ(call.args.size(), 1u);
  const std::string item = TextOf(call.args[0]);
  // The item is named by its object path on the caller's connection, or by a bus name.
  const bool by_path = item.starts_with("/");
  const std::string name = by_path ? call.sender : item;
  const std::string path = by_path ? item : "/StatusNotifierItem";
  auto bus = dbus::SessionBus();
  ASSERT_TRUE(bus.ok()) << bus.error().message();
  auto property = [&](const char* what) {
    auto value = (*bus)->GetProperty(name, path, "org.kde.StatusNotifierItem", what);
    EXPECT_TRUE(value.ok()) << what << ": " << (value.ok() ? "" : value.error().message());
    return value.ok() ? TextOf(*value) : std::string();
  };
  EXPECT_EQ(property("Title"), "webview-test");
  EXPECT_EQ(property("Status"), "Active");
  // The host loads the icon by file name: an absolute one, or one in the theme folder.
  const std::string icon = property("IconName");
  const std::string theme = property("IconThemePath");
  ASSERT_FALSE(icon.empty());
  const std::string file = icon.starts_with("/") ? icon : theme + "/" + icon + ".png";
  EXPECT_EQ(::access(file.c_str(), R_OK), 0) << file;
}

// Runs `fn` on the UI thread and answers what it gave; false when it does not run in time.
bool OnUi(std::function<bool()> fn) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  PostToUi([done, fn = std::move(fn)] { done->set_value(fn()); });
  return answer.wait_for(30s) == std::future_status::ready && answer.get();
}

// On the UI thread: the question GTK itself shows on top of the dialog titled `title`.
GtkWidget* QuestionOver(const char* title) {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    GtkWindow* over = gtk_window_get_transient_for(GTK_WINDOW(l->data));
    if (over && g_strcmp0(gtk_window_get_title(over), title) == 0) found = GTK_WIDGET(l->data);
  }
  g_list_free(toplevels);
  return found;
}

constexpr const char* kSaveOver = "Save over a file";

struct Replacing {
  bool asked = false;
  std::future<base::Result<std::string>> answer;  // once the dialog's loop has ended
};

// Opens a save dialog on a name its folder already holds and accepts it, so that GTK asks
// in a dialog of its own, with its own nested loop, whether to replace the file.
Replacing AskToReplace(const std::string& folder) {
  Replacing r;
  r.answer = std::async(std::launch::async, [folder] {
    return app->SaveFileDialog({.title = kSaveOver, .directory = folder, .file_name = "taken.txt"});
  });
  const std::string accept = std::string("xdotool search --sync --onlyvisible --name '^") +
                             kSaveOver + "$' windowfocus --sync %1 key Return >/dev/null";
  if (std::system(accept.c_str()) != 0) return r;
  // GTK looks the name up in the background before it asks.
  for (int attempt = 0; attempt < 300 && !r.asked; ++attempt) {
    r.asked = OnUi([] { return QuestionOver(kSaveOver) != nullptr; });
    if (!r.asked) std::this_thread::sleep_for(100ms);
  }
  return r;
}

// On the UI thread: the shown notice titled `title`, and its buttons' labels.
struct NoticeSeen {
  GtkWidget* dialog = nullptr;
  std::vector<std::string> buttons;
};
NoticeSeen FindNotice(const std::string& title) {
  NoticeSeen seen;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), title.c_str()) != 0) continue;
    seen.dialog = GTK_WIDGET(l->data);
    GList* buttons = gtk_container_get_children(
        GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(seen.dialog))));
    for (GList* b = buttons; b; b = b->next)
      seen.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(b->data)));
    g_list_free(buttons);
  }
  g_list_free(toplevels);
  return seen;
}

// The buttons of the notice titled `title` once it shows (empty when it never does), and,
// with `answer`, the notice answered with the button of that label.
std::vector<std::string> NoticeButtons(const std::string& title, const std::string& answer = {}) {
  std::vector<std::string> buttons;
  for (int attempt = 0; attempt < 300 && buttons.empty(); ++attempt) {
    OnUi([&] {
      const NoticeSeen seen = FindNotice(title);
      buttons = seen.buttons;
      if (seen.dialog && !answer.empty()) {
        GList* children = gtk_container_get_children(
            GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(seen.dialog))));
        for (GList* b = children; b; b = b->next) {
          if (answer == gtk_button_get_label(GTK_BUTTON(b->data))) {
            gtk_button_clicked(GTK_BUTTON(b->data));
            break;
          }
        }
        g_list_free(children);
      }
      return true;
    });
    if (buttons.empty()) std::this_thread::sleep_for(100ms);
  }
  return buttons;
}

// The window's page, once it is a new document at `path` and its route (the old one carried
// a mark), or what it was when it never became one.
std::string FreshPage(Window& window, const std::string& path) {
  std::string seen;
  for (int attempt = 0; attempt < 300; ++attempt) {
    auto r = window.Evaluate("return window.mark ? 'old' : location.pathname + location.hash;", 1s);
    seen = r.ok() && r->is_string() ? r->get<std::string>() : "no answer";
    if (seen == path) break;
    std::this_thread::sleep_for(100ms);
  }
  return seen;
}

// The one web process every window shares ends (killed, as the system's memory killer
// would): each window loads the page it showed again, route included, in a new process they
// share again, its page answers calls and hears events, and the person is told once; a
// second end soon after is told as such, with the offer to quit.
TEST(Window, EveryWindowLoadsItsPageAgainWhenTheWebProcessEnds) {
  auto first = OpenReady("/index.html");
  auto second = OpenReady("/second.html");
  ASSERT_TRUE(first && second);
  // The first window goes on to another page, then to a route of it.
  first->ExecJS("location.href = '/studio.html';");
  ASSERT_EQ(FreshPage(*first, "/studio.html"), "/studio.html");
  ASSERT_TRUE(first->Evaluate("location.hash = 'canvas'; return true;").ok());
  ASSERT_EQ(FreshPage(*first, "/studio.html#canvas"), "/studio.html#canvas");
  struct End {
    const char* title;
    std::vector<std::string> buttons;
    const char* answer;
  };
  const End ends[] = {
      {"webview-test: the pages were loaded again", {"_OK"}, "_OK"},
      {"webview-test: the pages stopped again", {"_Quit", "_Keep open"}, "_Keep open"},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.title);
    for (const auto& w : {first, second})
      ASSERT_TRUE(w->Evaluate("window.mark = 1; return true;").ok());
    const std::set<int> before = testing::WebProcessIds();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(::kill(*before.begin(), SIGKILL), 0);
    EXPECT_EQ(FreshPage(*first, "/studio.html#canvas"), "/studio.html#canvas");
    EXPECT_EQ(FreshPage(*second, "/second.html"), "/second.html");
    const std::set<int> after = testing::WebProcessIds();
    EXPECT_EQ(after.size(), 1u) << "the windows no longer share one web process";
    EXPECT_NE(after, before);
    // The new pages reach the bound methods and hear events.
    ASSERT_TRUE(second
                    ->Evaluate("orlune.events.on('after-end', (d) => orlune.call('Probe', "
                               "'Report', d)); return true;")
                    .ok());
    app->Emit("after-end", "heard");
    EXPECT_EQ(reports->Next(), "heard");
    EXPECT_EQ(NoticeButtons(end.title, end.answer), end.buttons);
  }
  first->Close();
  second->Close();
}

// The shell wakes only the pages that listen to an event; what a sender asks of Listened
// follows the pages as they start listening, leave and close.
TEST(Window, ListenedFollowsThePagesThatListen) {
  auto window = OpenReady("/index.html");
  ASSERT_TRUE(window);
  EXPECT_FALSE(app->Listened("tick"));
  ASSERT_TRUE(window
                  ->Evaluate("window.ticks = 0; orlune.events.on('tick', () => ticks++);"
                             "orlune.events.on('tick', () => ticks++); return true;")
                  .ok());
  EXPECT_TRUE(app->Listened("tick"));
  app->Emit("tick", nullptr);
  auto ticks = window->Evaluate(
      "while (!ticks) await new Promise((r) => setTimeout(r, 10));"
      "return ticks;");
  ASSERT_TRUE(ticks.ok()) << ticks.error().message();
  EXPECT_EQ(*ticks, 2);
  platform::webview::testing::Navigate(*window, "/second.html");
  EXPECT_FALSE(app->Listened("tick")) << "the page that listened was left";
  ASSERT_TRUE(window->Evaluate("orlune.events.on('tick', () => {}); return true;").ok());
  EXPECT_TRUE(app->Listened("tick"));
  window->Close();
  for (int attempt = 0; attempt < 300 && app->Listened("tick"); ++attempt)
    std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(app->Listened("tick")) << "the window that listened was closed";
}

}  // namespace
}  // namespace platform::webview

int main(int argc, char** argv) {
  using namespace platform::webview;
  // Before any thread, as the application does.
  PrepareProcessEnvironment();
  ::testing::InitGoogleTest(&argc, argv);
  // GTK objects from malloc, so that one freed twice is the sanitizer's to see.
  ::setenv("G_SLICE", "always-malloc", /*overwrite=*/0);
  Reports reports_store;
  reports = &reports_store;
  misses = std::make_shared<MissLog>();
  auto created = App::Create({.name = "webview-test",
                              .program_name = "webview-test",
                              .services = Services(),
                              .logger = misses,
                              .assets = kPages,
                              .not_found_page = "/not_found.html",
                              .prepared_page = "/prepare.html"});
  if (!created.ok()) {
    std::fprintf(stderr, "window_test: %s\n", created.error().message().c_str());
    return 1;
  }
  app = created->get();
  // As the application does at start; no tray host is on the bus yet.
  if (!app->SetTray({.label = "webview-test",
                     .icon_png = kTrayIcon,
                     .items = {{"Open", [] {}}},
                     .activate_item = 0})) {
    std::fprintf(stderr, "window_test: no tray\n");
    return 1;
  }
  // One window stays open while the tests open and close theirs; closing it at the end,
  // the last window, must end the event loop by itself.
  auto anchor = app->OpenWindow({.title = "anchor", .url = "/index.html"});
  if (!anchor.ok()) return 1;
  int rc = 1;
  bool asked_late_cancelled = false;
  bool replace_cancelled = false;
  std::thread tests([&] {
    rc = RUN_ALL_TESTS();
    // The last window goes while GTK asks whether to replace a file over our save dialog.
    char folder_template[] = "/tmp/window_test.XXXXXX";
    const std::string folder = ::mkdtemp(folder_template);
    const std::string taken = folder + "/taken.txt";
    std::FILE* f = std::fopen(taken.c_str(), "w");
    std::fputs("kept", f);
    std::fclose(f);
    auto replace = AskToReplace(folder);
    // A question asked once the last window has gone, before the loop has ended (in the
    // same round of the loop, as a page call's can be): the loop is ending as on a quit,
    // so the question is answered as cancelled and never shown.
    std::promise<base::Result<std::string>> asked;
    auto answer = asked.get_future();
    PostToUi([&] {
      (*anchor)->Close();
      asked.set_value(app->MessageDialog({.title = "Asked as the loop ends", .message = "Go on?"}));
    });
    if (answer.wait_for(30s) != std::future_status::ready) {
      std::fprintf(stderr, "window_test: a question asked as the loop ended was shown\n");
      rc = 1;
      // Answered, so that the loop can end.
      (void)std::system(
          "xdotool search --sync --onlyvisible --name '^Asked as the loop ends$' "
          "windowfocus --sync %1 key Escape >/dev/null");
    }
    const auto late = answer.get();
    asked_late_cancelled = late.ok() && late->empty();
    if (!replace.asked) std::fprintf(stderr, "window_test: GTK never asked to replace the file\n");
    const bool replace_ended = replace.answer.wait_for(30s) == std::future_status::ready;
    if (!replace_ended) {
      std::fprintf(stderr, "window_test: the question whether to replace a file held the end\n");
      // Answered, so that the loop can end.
      OnUi([] {
        if (GtkWidget* question = QuestionOver(kSaveOver))
          gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
        return true;
      });
    }
    const auto replaced = replace.answer.get();
    replace_cancelled = replace.asked && replace_ended && replaced.ok() && replaced->empty();
    std::ifstream kept(taken);
    const std::string content((std::istreambuf_iterator<char>(kept)), {});
    if (content != "kept") replace_cancelled = false;
    std::filesystem::remove_all(folder);
  });
  const auto status = app->Run();
  tests.join();
  if (!status.ok()) return 1;
  std::printf("window_test: the event loop ended with the last window\n");
  if (!asked_late_cancelled) {
    std::fprintf(stderr, "window_test: a question asked as the loop ended was not cancelled\n");
    return 1;
  }
  if (!replace_cancelled) {
    std::fprintf(stderr,
                 "window_test: a save dialog asking to replace a file at the end was "
                 "not cancelled\n");
    return 1;
  }
  return rc;
}
