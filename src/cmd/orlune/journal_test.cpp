// The Journal page and the journal monitor window in the real start-up (under Xvfb, see
// scripts/test.d/70-app): the list and totals, entry order and raw view, the composer, and a
// monitor that reloads on another process's write and opens web links only through the
// confirmation overlay and the desktop's launcher (a fake xdg-open on PATH).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>

#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/page_rig.h"
#include "platform/webview/testing/snapshot.h"
#include "registrymanager/config.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;
using base::Json;
using pagetest::Driver;

constexpr platform::webview::Colour kPageBackground{27, 38, 54, 255};

// The fake launcher's folder, put first on PATH before start-up; its xdg-open writes the
// address it was given into the FIFO "opened" there.
const std::string& LauncherDir() {
  static const std::string dir = [] {
    std::string d = fs::temp_directory_path() / "orlune-journal-XXXXXX";
    if (!::mkdtemp(d.data())) std::exit(1);
    std::ofstream(d + "/xdg-open")
        << "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n";
    ::chmod((d + "/xdg-open").c_str(), 0755);
    ::mkfifo((d + "/opened").c_str(), 0600);
    return d;
  }();
  return dir;
}

// What the fake launcher was handed next; empty when nothing came within 20 s.
std::string NextLaunch() {
  auto read = std::async(std::launch::async, [] {
    std::ifstream in(LauncherDir() + "/opened");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Unblocks the reader, so the test can end.
    std::ofstream(LauncherDir() + "/opened") << "";
    return "";
  }
  return read.get();
}

std::string JournalDir() {
  std::shared_lock lock(registrymanager::ConfigLock());
  return registrymanager::CurrentConfig().journal_dir;
}

void Write(const std::string& name, const std::string& text) {
  std::ofstream(JournalDir() + "/" + name, std::ios::binary) << text;
}

std::string Entry(const std::string& clock, const std::string& text) {
  return "### Entry added: Thursday, " + clock + ", 05 March 2026 (2026-03-05T" + clock + "Z)\n" +
         text + "\n\n";
}

std::string Q(const std::string& text) {
  return Json(text).dump();
}

// The resident memory of the largest web process under this one (the app runs in the test's
// process), in bytes; 0 when there is none.
std::int64_t LargestWebProcessRSS() {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    const std::string name = dir.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(dir.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(line.substr(paren + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::int64_t largest = 0;
  std::vector<pid_t> todo = {::getpid()};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (pid_t child : children[pid])
      todo.push_back(child);
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string program;
    std::getline(cmdline, program, '\0');
    if (!program.ends_with("WebKitWebProcess")) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string field; status >> field;) {
      if (field != "VmRSS:") continue;
      std::int64_t kib = 0;
      status >> kib;
      largest = std::max(largest, kib * 1024);
      break;
    }
  }
  return largest;
}

class JournalPageTest : public ::testing::Test {
 protected:
  void OpenJournalPage() {
    platform::webview::testing::Navigate(*pagetest::MainWindow(), "/journal.html");
    ASSERT_EQ(page.WaitForPage("journal"), "journal");
    ASSERT_TRUE(page.WaitFor("document.querySelector('[data-journal]')"));
  }
  void OpenJournal(const std::string& name) {
    ASSERT_TRUE(page.Click("[data-journal=" + Q(name) + "]"));
    ASSERT_TRUE(page.WaitFor("document.querySelector('.or-markdown')"));
  }
  // The entry texts in the order the content area shows them.
  std::string Shown() {
    auto r = page.Run(
        "const t = document.querySelector('[data-role=content]').innerText;"
        "return [...t.matchAll(/(ten|eleven|twelve|abc)/g)].map((m) => m[1]).join(' ');");
    return r.ok() ? r->get<std::string>() : "";
  }

  Driver page{pagetest::MainWindow()};
};

TEST_F(JournalPageTest, ListEntryOrderRawViewAndComposer) {
  // At first start the folder holds the default journal alone.
  OpenJournalPage();
  EXPECT_EQ(*page.Run("return document.querySelectorAll('[data-journal]').length;"), 1);
  const auto size = fs::file_size(JournalDir() + "/default.md");
  EXPECT_EQ(page.Text("[data-total=entries]"), "1");
  EXPECT_EQ(page.Text("[data-total=size]"), std::to_string(size) + " B");
  EXPECT_EQ(page.Text("[data-journal='default.md'] [data-field=modified]"), "Just now");

  Write("timed.md",
        "# Journal: timed\n\n" + Entry("10:00:00", "ten") + Entry("11:00:00", "eleven"));
  OpenJournalPage();
  OpenJournal("timed.md");
  EXPECT_EQ(Shown(), "eleven ten");
  EXPECT_EQ(page.Text("[data-role=journal-title]"), "timed.md");
  ASSERT_TRUE(page.Click("[data-role=entry-order]"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('[data-role=entry-order]').title === 'Oldest first'"));
  EXPECT_EQ(Shown(), "ten eleven");
  ASSERT_TRUE(page.Click("[data-role=view]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-journal-raw')"));
  EXPECT_EQ(page.Text("[data-role=view]"), "Show Markdown");
  EXPECT_EQ(Shown(), "ten eleven");
  ASSERT_TRUE(page.Click("[data-role=view]"));
  ASSERT_TRUE(page.Click("[data-role=entry-order]"));
  ASSERT_TRUE(
      page.WaitFor("document.querySelector('[data-role=entry-order]').title === 'Newest first'"));

  // Typed with real keys, selected, made bold with the B button.
  const std::string area = ".or-composer textarea";
  EXPECT_EQ(*page.Run("return document.querySelector('[data-role=save-entry]').disabled;"), true);
  ASSERT_TRUE(pagetest::FocusMainWindow());
  ASSERT_TRUE(page.Run("document.querySelector('" + area + "').focus(); return true;").ok());
  ASSERT_TRUE(page.Type("abc"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('" + area + "').value === 'abc'"));
  ASSERT_TRUE(page.Run("document.querySelector('" + area + "').select(); return true;").ok());
  ASSERT_TRUE(page.Click("[data-format=bold]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('" + area + "').value === '**abc**'"));
  const std::string before = page.Text("[data-total=size]");
  ASSERT_TRUE(page.Click("[data-role=save-entry]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('" + area + "').value === ''"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-markdown strong')"));
  EXPECT_EQ(Shown(), "abc eleven ten") << "the saved entry is the newest";
  EXPECT_EQ(page.Text(".or-markdown strong"), "abc");
  EXPECT_NE(page.Text("[data-total=size]"), before);
  EXPECT_EQ(page.Text("[data-total=entries]"), "2");
  const auto shot = page.Shot("journal", "[data-role=journal-title]", kPageBackground);
  EXPECT_TRUE(shot.ok()) << shot.error().message();
}

// Any MCP client may grow a journal without bound: the page is sent its newest entries and
// older ones on request, so its web process stays small.
TEST_F(JournalPageTest, AHugeJournalShowsItsNewestEntriesAndMoreOnRequest) {
  std::string text = "# Journal: huge\n\n";
  text.reserve(73'000'000);
  const std::string filler = [] {
    std::string words;
    while (words.size() < 1000)
      words += "words of an agent's long note, ";
    return words;
  }();
  int count = 0;
  for (; text.size() < 72'000'000; ++count) {
    const int s = count % 86400;
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    text += "### Entry added: Thursday, " + std::string(clock) + ", 05 March 2026 (2026-03-05T" +
            clock + "Z)\nentry-" + std::to_string(count) + " " + filler + "\n\n";
  }
  Write("huge.md", text);
  text = {};
  const std::string newest = "entry-" + std::to_string(count - 1);
  // The lowest entry number the page shows.
  const std::string oldest_shown =
      "Math.min(...[...document.querySelector('[data-role=content]').innerText"
      ".matchAll(/entry-(\\d+) /g)].map((m) => Number(m[1])))";

  OpenJournalPage();
  // What the page's web process holds before the journal: WebKit's own libraries and heaps,
  // which the journal must add little to.
  const std::int64_t before = LargestWebProcessRSS();
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(page.Click("[data-journal='huge.md']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-markdown')?.innerText.includes(" +
                           Q(newest + " ") + ")"));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - opened);
  RecordProperty("open_ms", static_cast<int>(took.count()));
  std::cout << "a 72 MB journal opened in " << took.count() << " ms\n";
  const auto first = page.Run("return " + oldest_shown + ";");
  ASSERT_TRUE(first.ok());
  EXPECT_GT(first->get<double>(), 0.0);
  EXPECT_LT(first->get<double>(), count - 1.0);

  ASSERT_TRUE(page.Click("[data-role=more]"));
  ASSERT_TRUE(page.WaitFor(oldest_shown + " < " + std::to_string(first->get<double>())));
  EXPECT_TRUE(page.WaitFor("document.querySelector('.or-markdown').innerText.includes(" +
                           Q(newest + " ") + ")"))
      << "the newest entries stay";

  const std::int64_t rss = LargestWebProcessRSS();
  std::cout << "largest web process: " << before / (1 << 20) << " MiB before the journal, "
            << rss / (1 << 20) << " MiB with it\n";
  EXPECT_GT(rss, 0) << "no web process found under the app";
  EXPECT_LT(rss - before, std::int64_t{100} << 20);
  fs::remove(JournalDir() + "/huge.md");
}

// A line any MCP client can write: a heading of 250 000 "(" held the page for over half a
// minute, and with it every window of the app (they share one web process).
TEST_F(JournalPageTest, AHeadingOfManyParenthesesHoldsNoWindow) {
  Write("parens.md", "# Journal: parens\n\n" + Entry("10:00:00", "ten") + "### Entry added: x" +
                         std::string(250000, '(') + "\n\n" + Entry("11:00:00", "eleven"));
  OpenJournalPage();
  auto& journal = pagetest::Startup().journal();
  ASSERT_TRUE(journal.OpenJournalMonitor("parens.md").ok());
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(page.Click("[data-journal='parens.md']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-markdown')?.innerText.includes('eleven')"));
  const auto took = std::chrono::steady_clock::now() - opened;
  std::cout << "the journal of 250 000 '(' opened in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_LT(took, std::chrono::seconds(10)) << "a generous bound: it took 34 s and more";
  EXPECT_EQ(Shown(), "eleven ten") << "the line is no heading: it stays in the entry above";

  auto win = journal.MonitorWindow("parens.md");
  ASSERT_TRUE(win);
  Driver monitor{win};
  ASSERT_EQ(monitor.WaitForPage("journal_monitor"), "journal_monitor");
  EXPECT_TRUE(
      monitor.WaitFor("document.querySelector('.or-markdown')?.innerText.includes('eleven')"));
  win->Close();
  fs::remove(JournalDir() + "/parens.md");
}

TEST_F(JournalPageTest, EmptyJournalBlankEntriesKeysAndTheWizard) {
  Write("empty.md", "");
  OpenJournalPage();
  EXPECT_EQ(page.Text("[data-journal='empty.md'] [data-field=size]"), "0 B");
  ASSERT_TRUE(page.Click("[data-journal='empty.md']"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-markdown')"));
  EXPECT_EQ(*page.Run("return document.querySelector('.or-markdown p').firstChild.textContent;"),
            "(empty)");

  // Blanks keep "Save entry" off, and Ctrl+Enter with them saves nothing.
  const std::string area = ".or-composer textarea";
  ASSERT_TRUE(pagetest::FocusMainWindow());
  ASSERT_TRUE(page.Run("document.querySelector('" + area + "').focus(); return true;").ok());
  ASSERT_TRUE(page.Type("   "));
  ASSERT_TRUE(page.WaitFor("document.querySelector('" + area + "').value === '   '"));
  EXPECT_EQ(*page.Run("return document.querySelector('[data-role=save-entry]').disabled;"), true);
  ASSERT_TRUE(page.Key("ctrl+Return"));
  // Ctrl+I after it shows the keys reached the page; the file stayed empty.
  ASSERT_TRUE(page.Key("ctrl+i"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('" + area + "').value === '   _italic text_'"));
  EXPECT_EQ(fs::file_size(JournalDir() + "/empty.md"), 0u);
  // With text, Ctrl+Enter saves.
  ASSERT_TRUE(page.Key("ctrl+Return"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-markdown em')"));
  EXPECT_EQ(page.Text(".or-markdown em"), "italic text");

  ASSERT_TRUE(page.Click("[data-role=wizard]"));
  ASSERT_TRUE(page.WaitFor("document.querySelector('.or-wizard')"));
  const std::vector<std::string> titles = {"Welcome to Orlune Journal", "The Journal Made for AI",
                                           "How Agents Use the Journal",
                                           "Where Are Journals Stored?", "You're All Set!"};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    ASSERT_TRUE(
        page.WaitFor("document.querySelector('#or-wizard-title').textContent === " + Q(titles[i])));
    EXPECT_EQ(page.Text(".or-wizard-count"), "Step " + std::to_string(i + 1) + " of 5");
    ASSERT_TRUE(page.Click("[data-role=next]"));
  }
  ASSERT_TRUE(page.WaitFor("!document.querySelector('.or-wizard')")) << "Got It! closes it";
}

TEST_F(JournalPageTest, MonitorReloadsOnWritesAndOpensOnlyConfirmedWebLinks) {
  Write("default.md", "# Journal: default\n\n" + Entry("10:00:00", "ten") +
                          "[local](../Genes/secret.md) and [web](https://example.com/docs?a=1)\n");
  OpenJournalPage();
  auto& journal = pagetest::Startup().journal();
  const std::string open_again =
      "return await orlune.services.JournalService.OpenJournalMonitor('default.md');";
  ASSERT_TRUE(page.Run(open_again).ok());
  // The monitor button and another call only bring the same window to the front.
  ASSERT_TRUE(page.Click("[data-journal='default.md'] [data-role=monitor]"));
  ASSERT_TRUE(page.Run(open_again).ok());
  auto win = journal.MonitorWindow("default.md");
  ASSERT_TRUE(win);
  EXPECT_TRUE(pagetest::RunProgram(
      {"sh", "-c",
       "test \"$(xdotool search --name '^Journal monitor: default.md$' | wc -l)\" = 1"}));

  Driver monitor{win};
  ASSERT_EQ(monitor.WaitForPage("journal_monitor"), "journal_monitor");
  ASSERT_TRUE(monitor.WaitFor("document.querySelector('.or-markdown')"));
  EXPECT_EQ(*monitor.Run("return document.title;"), "Journal monitor: default.md");
  EXPECT_EQ(monitor.Text("[data-role=status]"), "Watching");

  // Another process appends: the page reloads and says so.
  ASSERT_TRUE(pagetest::RunProgram({"sh", "-c", "printf '%s' \"$1\" >> \"$2\"", "sh",
                                    Entry("11:00:00", "eleven"), JournalDir() + "/default.md"}));
  ASSERT_TRUE(
      monitor.WaitFor("document.querySelector('[data-role=status]').textContent === 'Updated'"));
  ASSERT_TRUE(
      monitor.WaitFor("document.querySelector('.or-markdown').innerText.includes('eleven')"));
  EXPECT_LT(*monitor.Run("const t = document.querySelector('.or-markdown').innerText;"
                         "return t.indexOf('eleven') - t.indexOf('ten');"),
            0);

  // A local file link opens nothing; a web link asks first, then goes to the launcher.
  ASSERT_TRUE(monitor.Click(".or-markdown a:not([data-external-url])"));
  EXPECT_EQ(*monitor.Run("return !!document.querySelector('.or-link-overlay');"), false);
  ASSERT_TRUE(monitor.Click(".or-markdown a[data-external-url]"));
  ASSERT_TRUE(monitor.WaitFor("document.querySelector('.or-link-overlay')"));
  EXPECT_EQ(monitor.Text(".or-link-title"), "Open External Link");
  EXPECT_EQ(monitor.Text(".or-link-address"), "https://example.com/docs?a=1");
  EXPECT_EQ(*monitor.Run("return document.activeElement.dataset.role;"), "open");
  ASSERT_TRUE(monitor.Click(".or-link-overlay [data-role=open]"));
  EXPECT_EQ(NextLaunch(), "https://example.com/docs?a=1");
  EXPECT_EQ(*monitor.Run("return !!document.querySelector('.or-link-overlay');"), false);

  // Closed: the watcher stops. A write to it goes unreported, while a monitor opened after
  // that write reports its own within the same wait.
  ASSERT_TRUE(page.Record("journal.monitor.changed.default.md"));
  ASSERT_TRUE(page.Record("journal.monitor.changed.other.md"));
  win->Close();
  ASSERT_TRUE(page.WaitFor("true"));
  monitor = Driver(nullptr);
  win.reset();
  EXPECT_TRUE(journal.MonitorWindow("default.md") == nullptr);
  Write("default.md", "changed\n");
  Write("other.md", "other\n");
  ASSERT_TRUE(journal.OpenJournalMonitor("other.md").ok());
  Write("other.md", "other, later\n");
  ASSERT_TRUE(page.WaitFor("window.__rigEvents['journal.monitor.changed.other.md'].length > 0"));
  EXPECT_EQ(page.Recorded("journal.monitor.changed.default.md"), Json::array());
  if (auto other = journal.MonitorWindow("other.md")) other->Close();
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::string path =
      orlune::LauncherDir() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ::setenv("PATH", path.c_str(), 1);
  const int status = orlune::pagetest::RunWithApp([] { return RUN_ALL_TESTS(); });
  std::filesystem::remove_all(orlune::LauncherDir());
  return status;
}
