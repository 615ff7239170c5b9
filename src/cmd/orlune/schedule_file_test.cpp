// The app started with something other than a schedule file where the schedule file goes
// (ORLUNE_SCHEDULE_FILE: "pipe", "zero" for a link to /dev/zero, "large" for a 300 MB file,
// "none" for no file): the window shows, the Run Flows page answers its schedule list, and
// what stood there is left as it was. Prints the app's resident memory as "rss_kib=N" for
// scripts/test.d/70-app to hold against the start with no file.
#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cmd/orlune/app.h"
#include "cmd/orlune/testing/page_rig.h"
#include "platform/webview/testing/snapshot.h"

namespace orlune {
namespace {

constexpr off_t kLargeBytes = 300'000'000;

std::string Case() {
  const char* c = std::getenv("ORLUNE_SCHEDULE_FILE");
  return c != nullptr ? c : "none";
}

std::string ScheduleFile(const std::string& home) {
  return home + "/Documents/Orlune/Data/scheduled_flows.json";
}

std::string& Home() {
  static std::string home;
  return home;
}

void PutScheduleFile(const std::string& home) {
  Home() = home;
  const std::string path = ScheduleFile(home);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string c = Case();
  if (c == "pipe") {
    if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
  } else if (c == "zero") {
    std::filesystem::create_symlink("/dev/zero", path);
  } else if (c == "large") {
    // Written, not sparse, so the file is what a long run of records would be on disk.
    std::ofstream out(path, std::ios::binary);
    const std::string block(1 << 20, ' ');
    for (off_t written = 0; written < kLargeBytes; written += block.size())
      out.write(block.data(), std::min<off_t>(block.size(), kLargeBytes - written));
  }
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(ScheduleFile, TheWindowShowsAndTheScheduleListAnswers) {
  pagetest::Driver page(pagetest::MainWindow());
  platform::webview::testing::Navigate(*pagetest::MainWindow(), "/runflows.html");
  ASSERT_EQ(page.WaitForPage("runflows"), "runflows");
  const auto listed = page.Run("return await orlune.services.RunFlowsService.ListFlowSchedules();");
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  EXPECT_EQ(*listed, base::Json::array());

  struct stat st {};
  const std::string path = ScheduleFile(Home());
  const std::string c = Case();
  if (c == "pipe") {
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  } else if (c == "zero") {
    EXPECT_EQ(std::filesystem::read_symlink(path), "/dev/zero");
  } else if (c == "large") {
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kLargeBytes);
  }
  std::printf("rss_kib=%ld\n", ResidentKiB());
}

}  // namespace
}  // namespace orlune

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orlune::pagetest::RigOptions options;
  options.prepare_home = orlune::PutScheduleFile;
  return orlune::pagetest::RunWithApp([] { return RUN_ALL_TESTS(); }, options);
}
