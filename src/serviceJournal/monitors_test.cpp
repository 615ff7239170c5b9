// Monitor windows on a recording shell and a manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "coreTools/journal/testing/journal_fixture_test.h"
#include "serviceJournal/journal_service.h"
#include "servicekit/testing/fake_window.h"

namespace serviceJournal {
namespace {

namespace fs = std::filesystem;

using servicekit::testing::FakeWindow;

// Stands in for the application and keeps what the service asks of it. It shares ownership of its
// windows, so a test can close one by hand after the service has let go of it.
class FakeApp final : public servicekit::AppHandle {
 public:
  void Emit(std::string_view name, const base::Json&) override { events.emplace_back(name); }
  base::Result<std::string> MessageDialog(platform::webview::MessageDialogOptions) override {
    return std::string();
  }
  std::shared_ptr<platform::webview::Window> CurrentWindow() override { return nullptr; }
  base::Result<std::shared_ptr<platform::webview::Window>> OpenWindow(
      platform::webview::WindowOptions o) override {
    // Runs before the window is recorded or returned, at the point where the service has reserved
    // the name but has no window yet.
    if (while_opening) while_opening();
    opened.push_back(o);
    windows.push_back(std::make_shared<FakeWindow>());
    return std::shared_ptr<platform::webview::Window>(windows.back());
  }

  std::vector<std::string> events;
  std::vector<platform::webview::WindowOptions> opened;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::function<void()> while_opening;
};

class MonitorTest : public journal::JournalFolder {
 protected:
  void SetUp() override {
    JournalFolder::SetUp();
    service.SetApp(&app);
    Put("default.md", "# Default Journal\n");
    // Sets the time that a monitor remembers on opening; the tests then move the file forward or
    // back from it.
    SetModified("default.md", kStart);
  }
  void SetModified(const std::string& name, fs::file_time_type t) {
    fs::last_write_time(dir_ / name, t);
  }
  // A tick is scheduled one period ahead, so one call brings the next one due.
  void Tick() { timers.Advance(kMonitorPeriod); }

  const fs::file_time_type kStart = fs::file_time_type::clock::now() - std::chrono::hours(1);
  base::ManualTimers timers;
  FakeApp app;
  // Declared last and so destroyed first: its destructor cancels timers and needs the manual clock
  // still alive.
  JournalService service{{.timers = &timers}};
};

TEST_F(MonitorTest, OpenTwiceShowsOneWindowAndFocusesIt) {
  // The padded name is trimmed to the same table key, so the next call finds this monitor and
  // focuses its window.
  ASSERT_TRUE(service.OpenJournalMonitor(" default.md ").ok());
  ASSERT_TRUE(service.OpenJournalMonitor("default.md").ok());
  ASSERT_EQ(app.windows.size(), 1u);
  EXPECT_EQ(app.windows[0]->focused, 1);
  EXPECT_EQ(app.windows[0]->size, std::make_pair(900, 700));
  const auto& o = app.opened[0];
  EXPECT_EQ(o.title, "Journal monitor: default.md");
  EXPECT_EQ(o.url, "/journal_monitor.html?name=default.md");
  EXPECT_EQ(o.background.r, 27);
  EXPECT_EQ(o.background.g, 38);
  EXPECT_EQ(o.background.b, 54);
  EXPECT_FALSE(o.context_menu);
}

TEST_F(MonitorTest, ChangesOfOneIntervalGiveOneEventAndOlderTimesNone) {
  ASSERT_TRUE(service.OpenJournalMonitor("default.md").ok());
  Tick();
  EXPECT_TRUE(app.events.empty());
  SetModified("default.md", kStart + std::chrono::seconds(1));
  // A tick compares the file's present time with the remembered one, so it sees just the second of
  // these changes.
  SetModified("default.md", kStart + std::chrono::seconds(2));
  Tick();
  EXPECT_EQ(app.events, std::vector<std::string>{"journal.monitor.changed.default.md"});
  SetModified("default.md", kStart);
  Tick();
  // A file that cannot be examined reads as time zero, which counts as no change.
  fs::remove(dir_ / "default.md");
  Tick();
  EXPECT_EQ(app.events.size(), 1u);
}

TEST_F(MonitorTest, ClosedWindowStopsItsWatcherAndReopeningMakesAFreshOne) {
  ASSERT_TRUE(service.OpenJournalMonitor("default.md").ok());
  app.windows[0]->CloseByHand();
  EXPECT_TRUE(service.OpenMonitors().empty());
  SetModified("default.md", kStart + std::chrono::seconds(5));
  Tick();
  EXPECT_TRUE(app.events.empty());
  // Closing the window cancelled the pending tick as well as removing the monitor from the table.
  EXPECT_EQ(timers.pending(), 0u);

  ASSERT_TRUE(service.OpenJournalMonitor("default.md").ok());
  EXPECT_EQ(app.windows.size(), 2u);
  // Closed by the service, its window stays; that old window's close later must not
  // stop the monitor opened after it.
  service.CloseJournalMonitor("default.md");
  ASSERT_TRUE(service.OpenJournalMonitor("default.md").ok());
  // This window's hook refers to the monitor it was made for, already stopped, and not to the
  // name, which now belongs to the third window's monitor.
  app.windows[1]->CloseByHand();
  EXPECT_EQ(service.OpenMonitors(), std::vector<std::string>{"default.md"});
  SetModified("default.md", kStart + std::chrono::seconds(9));
  Tick();
  EXPECT_EQ(app.events.size(), 1u);
}

TEST_F(MonitorTest, AnOpenWhileTheWindowIsMadeNeitherWaitsNorMakesASecond) {
  // Starts as an error, so the check below also proves that the inner open ran. That open finds
  // the reserved entry without a window and returns at once; were the table lock held while the
  // window is made, it would deadlock here.
  base::Status inner = base::Error("not run");
  app.while_opening = [&] {
    app.while_opening = nullptr;
    inner = service.OpenJournalMonitor("default.md");
  };
  ASSERT_TRUE(service.OpenJournalMonitor("default.md").ok());
  EXPECT_TRUE(inner.ok());
  EXPECT_EQ(app.windows.size(), 1u);
}

TEST_F(MonitorTest, RefusalsAndTheNameInTheAddress) {
  EXPECT_EQ(service.OpenJournalMonitor(" ").error().message(), "journal name is required");
  EXPECT_EQ(service.OpenJournalMonitor("gone.md").error().message(),
            "journal file not found: gone.md");
  // Never given an application, so the open fails before the name is reserved and the table stays
  // empty.
  JournalService without{{.timers = &timers}};
  EXPECT_EQ(without.OpenJournalMonitor("default.md").error().message(),
            "application not initialized");
  EXPECT_TRUE(without.OpenMonitors().empty());

  // Unescaped, & would end the name parameter and # would start the fragment; a space is sent as
  // +, so a real + has to become %2B.
  Put("a&b#c+d e.md", "");
  ASSERT_TRUE(service.OpenJournalMonitor("a&b#c+d e.md").ok());
  EXPECT_EQ(app.opened.back().url, "/journal_monitor.html?name=a%26b%23c%2Bd+e.md");
}

TEST_F(MonitorTest, AServiceGoneBeforeItsWindowsAndTimersIsNotCalledBack) {
  std::shared_ptr<FakeWindow> window;
  {
    // Its destructor stops the monitor and cancels the tick, so the later file change and window
    // close find nothing to call.
    JournalService short_lived{{.timers = &timers}};
    short_lived.SetApp(&app);
    ASSERT_TRUE(short_lived.OpenJournalMonitor("default.md").ok());
    window = app.windows.back();
  }
  SetModified("default.md", kStart + std::chrono::seconds(3));
  Tick();
  window->CloseByHand();
  EXPECT_TRUE(app.events.empty());
  EXPECT_EQ(timers.pending(), 0u);
}

}  // namespace
}  // namespace serviceJournal
