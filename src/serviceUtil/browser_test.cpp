/*
 * Tests the browser launcher against a fake xdg-open placed first on PATH, which logs the
 * arguments it receives. Each test opens addresses, waits for the children and then reads the log
 * or the process table. The wait is essential, since Open may return before the script has written
 * anything. The process table is read from /proc, so the tests need Linux.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "serviceUtil/util_service.h"

namespace serviceUtil {
namespace {

namespace fs = std::filesystem;

// Children of this process that have ended but were never waited for.
int ZombieChildren() {
  int zombies = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes have no stat file, and a process may end during the
    // walk; both are skipped.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces, so read after its last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    // For "12 (a b) Z 7" the rest is "Z 7": the state first, then the parent's pid.
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state == "Z") ++zombies;
  }
  return zombies;
}

// A fake "xdg-open" first on PATH that writes its arguments, one per line, to a file.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("orlune-xdg-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const fs::path script = dir_ / "xdg-open";
    // Every run appends one "arg:" line per argument and then "end", so a call with a single
    // address adds exactly two lines.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done >> '"
                          << (dir_ / "calls").string() << "'\necho end >> '"
                          << (dir_ / "calls").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::vector<std::string> Calls() const {
    // When the script never ran there is no file, and the list comes back empty.
    std::ifstream in(dir_ / "calls");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  fs::path dir_;
  std::string old_path_;
};

TEST_F(BrowserTest, AddressIsTheOneArgument) {
  BrowserLauncher launcher;
  // Spaces, quotes, an ampersand and a semicolon: passing through a shell would split or run this,
  // and the log would then show something other than one unchanged argument.
  const std::string url = "http://127.0.0.1:9/a b?x=1&y='2' ; rm -rf /";
  ASSERT_TRUE(launcher.Open(url).ok());
  launcher.WaitForChildren();
  EXPECT_EQ(Calls(), (std::vector<std::string>{"arg:" + url, "end"}));
}

TEST_F(BrowserTest, RefusedAddressesStartNothing) {
  BrowserLauncher launcher;
  for (const std::string url : {"file:///etc/passwd", "-x", "--help", "javascript:alert(1)", "",
                                "example.org", "ftp://example.org"}) {
    EXPECT_FALSE(launcher.Open(url).ok()) << url;
  }
  // The upper-case scheme shows that the comparison ignores case. Three accepted addresses at two
  // lines each make the six lines expected below.
  for (const std::string url :
       {"http://127.0.0.1:9/", "HTTPS://127.0.0.1:9/", "mailto:me@localhost"})
    EXPECT_TRUE(launcher.Open(url).ok()) << url;
  launcher.WaitForChildren();
  EXPECT_EQ(Calls().size(), 6u);  // the three accepted ones only
}

TEST_F(BrowserTest, HundredCallsLeaveNoZombie) {
  BrowserLauncher launcher;
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(launcher.Open("http://127.0.0.1:9/" + std::to_string(i)).ok());
  launcher.WaitForChildren();
  // Two lines for each of the 100 calls. Only the number is checked, as scripts running side by
  // side may mix their lines.
  EXPECT_EQ(Calls().size(), 200u);
  EXPECT_EQ(ZombieChildren(), 0);
}

TEST_F(BrowserTest, MissingLauncherIsAnError) {
  ::setenv("PATH", dir_.string().c_str(), 1);
  // PATH now holds only the test's folder, so with the script gone an xdg-open installed on the
  // system cannot be found instead.
  fs::remove(dir_ / "xdg-open");
  BrowserLauncher launcher;
  const auto opened = launcher.Open("http://127.0.0.1:9/");
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message().find("xdg-open"), std::string::npos);
}

}  // namespace
}  // namespace serviceUtil
