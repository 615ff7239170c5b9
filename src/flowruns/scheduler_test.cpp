// The scheduler's bounds, with a start function of the test's own that holds each run
// until the test ends it.
#include "flowruns/scheduler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "base/path.h"
#include "flowruns/testing/fixture.h"

namespace flowruns {
namespace {

using testing::At;

FlowSchedule Daily(std::string id, std::string path) {
  return {.id = std::move(id),
          .flow_path = std::move(path),
          .rule = {.type = "daily", .time = "09:00"},
          .enabled = true};
}

// Runs the scheduler hands on, held until the test ends them.
struct HeldRuns {
  std::mutex mu;
  std::vector<RunHooks> held;
  std::size_t started = 0;
  std::size_t under_way = 0;
  std::size_t most_under_way = 0;

  void Start(RunHooks hooks) {
    std::lock_guard lock(mu);
    held.push_back(std::move(hooks));
    ++started;
    most_under_way = std::max(most_under_way, ++under_way);
  }
  // Registers and ends the oldest held run, as the run table would from its own thread;
  // false when none is held.
  bool EndOne() {
    RunHooks hooks;
    {
      std::lock_guard lock(mu);
      if (held.empty()) return false;
      hooks = std::move(held.front());
      held.erase(held.begin());
      --under_way;
    }
    hooks.registered("run-" + std::to_string(started));
    hooks.ended();
    return true;
  }
};

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class SchedulerBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("flowruns-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    wall_start = At("2025-03-05T08:00:00Z");
  }
  void TearDown() override {
    scheduler.reset();
    std::filesystem::remove_all(dir);
  }

  Scheduler& Make(std::string data_dir) {
    scheduler = std::make_unique<Scheduler>(SchedulerOptions{
        .timers = &timers,
        .now = [this] { return wall_start + (timers.Now() - steady_start); },
        .data_dir = [data_dir] { return data_dir; },
        .start = [this](const ScheduledStart&, RunHooks hooks) { runs.Start(std::move(hooks)); },
        .active_runs = [](const std::string&) { return 0; }});
    return *scheduler;
  }

  std::string FilePath() const { return (dir / std::string(kScheduleFileName)).string(); }

  std::filesystem::path dir;
  base::ManualTimers timers;
  base::TimePoint steady_start = timers.Now();
  WallTime wall_start;
  HeldRuns runs;
  std::unique_ptr<Scheduler> scheduler;
};

// Many schedules due in one tick start no more runs at once than the bound; each of the
// others starts as one ends, and every one of them runs.
TEST_F(SchedulerBounds, SchedulesDueTogetherRunAtMostTheBoundAtATime) {
  constexpr std::size_t kDue = 2000;
  Scheduler& s = Make("");  // no file: the test is about the runs
  for (std::size_t i = 0; i < kDue; ++i) {
    ASSERT_TRUE(s.Set(Daily("s" + std::to_string(i), "/f" + std::to_string(i))).ok());
  }
  ASSERT_TRUE(s.Start().ok());
  timers.Advance(std::chrono::hours(1) + kSchedulerPeriod);
  EXPECT_EQ(runs.started, kMaxScheduledRunsAtOnce);
  while (runs.EndOne()) {
  }
  EXPECT_EQ(runs.started, kDue);
  EXPECT_EQ(runs.most_under_way, kMaxScheduledRunsAtOnce);
  EXPECT_EQ(runs.under_way, 0u);
}

// Whatever stands where the schedule file should be, the start answers at once with why
// it was not read, the table stays empty and the process does not grow with the file.
TEST_F(SchedulerBounds, AScheduleFileThatIsNoFileOrTooLargeIsRefusedAtOnce) {
  const std::string path = FilePath();
  const struct {
    std::string name;
    std::function<void()> make;
    std::string error;
  } cases[] = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
       "not a regular file"},
      {"a 300 MB file",
       [&] {
         const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, 300'000'000), 0);
         ::close(fd);
       },
       "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    c.make();
    Scheduler& s = Make(dir.string());
    const std::size_t before = ResidentBytes();
    // Run aside, so a start that blocks fails the test instead of hanging it.
    auto started = std::async(std::launch::async, [&s] { return s.Start(); });
    ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const base::Status status = started.get();
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message().find("the schedule file was not read"), std::string::npos)
        << status.error().message();
    EXPECT_NE(status.error().message().find(c.error), std::string::npos)
        << status.error().message();
    EXPECT_TRUE(s.List().empty());
    EXPECT_LT(ResidentBytes(), before + (50u << 20));
    // The ticker runs all the same, and a new schedule is saved as a file of its own.
    ASSERT_TRUE(s.Set(Daily("new", "/f")).ok());
    EXPECT_EQ(s.List().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
  }
}

// The table never holds more than its bound: a file with more records is not taken in
// (the table keeps what it had), and a new schedule past the bound is refused.
TEST_F(SchedulerBounds, TheTableHoldsAtMostTheBound) {
  std::vector<FlowSchedule> many;
  for (std::size_t i = 0; i <= kMaxSchedules; ++i)
    many.push_back(Daily("s" + std::to_string(i), "/f"));
  ASSERT_TRUE(base::WriteFile(FilePath(), EncodeSchedules(many), 0600).ok());
  Scheduler& s = Make(dir.string());
  const base::Status status = s.Start();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(),
            "the schedule file was not read: the schedule file holds more than " +
                std::to_string(kMaxSchedules) + " schedules");
  EXPECT_TRUE(s.List().empty());

  many.pop_back();
  ASSERT_TRUE(base::WriteFile(FilePath(), EncodeSchedules(many), 0600).ok());
  Scheduler& full = Make(dir.string());
  ASSERT_TRUE(full.Start().ok());
  EXPECT_EQ(full.List().size(), kMaxSchedules);
  const base::Status refused = full.Set(Daily("one-more", "/f"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "there are " + std::to_string(kMaxSchedules) +
                                           " schedules already, the most there can be");
  EXPECT_TRUE(full.Set(Daily("s0", "/g")).ok()) << "a change to one that is there is no new one";
  EXPECT_EQ(full.List().size(), kMaxSchedules);
}

}  // namespace
}  // namespace flowruns
