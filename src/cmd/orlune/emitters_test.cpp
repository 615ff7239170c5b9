/*
 * Drives the emitter loops on the test's own thread with a fake clock, so hours of waiting would
 * cost nothing and the times come out exact. The number given to FakeClock is how many waits
 * succeed; the next one fails and ends the loop, which fixes how many events each test expects. A
 * Recorder stands in for the pages and stamps each event with the fake time. The fixture pins the
 * time zone, as the formatted times depend on it.
 */
#include "cmd/orlune/emitters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <utility>

#include "cmd/orlune/testing/fake_clock.h"

namespace orlune {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;

struct Emitted {
  std::string name;
  base::Json data;
  // Kept as a time point, not text, so tests can check gaps shorter than a second, such as 600 ms.
  std::chrono::system_clock::time_point at;
};

// Records each event with the fake clock's time at the moment it was sent.
struct Recorder {
  FakeClock& clock;
  std::vector<Emitted> events;
  // The returned function holds a pointer to this Recorder, so the Recorder must stay in place
  // while the loop runs.
  EmitFunc Func() {
    return [this](std::string_view name, const base::Json& data) {
      events.push_back({std::string(name), data, clock.Now()});
    };
  }
};

// Sets the process-wide TZ variable to UTC for each test and puts the old state back afterwards,
// so that neither the machine's zone nor a zone set inside a test leaks into another.
class InUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // An unset TZ is kept apart from an empty one, since TearDown() must remove the variable in
    // the first case and restore it in the second.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // The C library reads TZ into its own zone data here; localtime_r() alone need not notice the
    // change.
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

using Emitters = InUtc;

TEST_F(Emitters, TimeIsTheLocalTimeInRFC1123FormEverySecond) {
  FakeClock clock(3);
  Recorder rec{clock};
  RunTimeEmitter(rec.Func(), clock, clock.token());
  // Three waits succeed and the loop emits before each wait, so the fourth event goes out before
  // the fourth wait fails.
  ASSERT_EQ(rec.events.size(), 4u);
  const char* expected[] = {"Mon, 02 Jan 2006 15:04:05 UTC", "Mon, 02 Jan 2006 15:04:06 UTC",
                            "Mon, 02 Jan 2006 15:04:07 UTC", "Mon, 02 Jan 2006 15:04:08 UTC"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rec.events[i].name, "time");
    EXPECT_EQ(rec.events[i].data, expected[i]);
  }
  // The failed last wait is not in the list.
  EXPECT_EQ(clock.waits(), std::vector<std::chrono::nanoseconds>(3, 1s));
}

TEST_F(Emitters, RFC1123UsesTheLocalZone) {
  // POSIX writes the offset with the sign turned round, so CET-1 is one hour ahead of UTC. Summer
  // time runs from the last Sunday of March to the last Sunday of October. TearDown() undoes this
  // setting.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // This is 12:00:00 UTC on 1 July 2024, so summer time at two hours ahead gives 14:00:00.
  const auto summer = std::chrono::system_clock::time_point(std::chrono::seconds(1719835200));
  EXPECT_EQ(FormatRFC1123(summer), "Mon, 01 Jul 2024 14:00:00 CEST");
}

TEST_F(Emitters, WelcomeSendsFiveLinesThenReadyAfterSevenAndAHalfSeconds) {
  // Far more waits than the five needed, so the loop ends by itself after "ready" and not through
  // the clock.
  FakeClock clock(100);
  Recorder rec{clock};
  const auto start = clock.Now();
  RunWelcomeEmitter(rec.Func(), clock, clock.token());
  ASSERT_EQ(rec.events.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rec.events[i].name, "log");
    EXPECT_EQ(rec.events[i].data, kLoadingMessages[i]);
    EXPECT_EQ(rec.events[i].at - start, i * 1500ms);
  }
  EXPECT_EQ(rec.events[5].name, "ready");
  EXPECT_EQ(rec.events[5].data, true);
  EXPECT_EQ(rec.events[5].at - start, 7500ms);
  // The loop above compares the events with the same array they were sent from, so wording is
  // pinned separately here.
  EXPECT_EQ(kLoadingMessages[2], std::string("Orlune runs your genes and flows on this computer."));
  EXPECT_EQ(kLoadingMessages[3],
            std::string("Tools, prompts and flows are ready for your AI clients."));
  EXPECT_EQ(kLoadingMessages[4], std::string("Let's get started."));
}

TEST_F(Emitters, WelcomeStoppedEarlySendsNoReady) {
  FakeClock clock(2);
  Recorder rec{clock};
  RunWelcomeEmitter(rec.Func(), clock, clock.token());
  // Two waits succeed, so the third line is still sent; the wait after it fails and the loop
  // returns before "ready".
  ASSERT_EQ(rec.events.size(), 3u);
  for (const auto& e : rec.events)
    EXPECT_EQ(e.name, "log");
}

TEST_F(Emitters, HealthRunsEachCheckInOrderWithItsRealResult) {
  std::vector<std::string> ran;
  // Each built check notes its name in ran, which shows the order of the real calls apart from the
  // order of the events.
  auto check = [&](std::string name, HealthResult result) {
    return HealthCheck{name, [&ran, name, result] {
                         ran.push_back(name);
                         return result;
                       }};
  };
  std::vector<HealthCheck> checks = {
      check("Database", {"ok", "fine"}),
      check("Broker", {"fail", "no bus"}),
      check("Filesystem", {"skipped", "cannot run: no folder"}),
      HealthCheck{"MCP", []() -> HealthResult { throw std::runtime_error("socket exploded"); }},
  };
  // Two rounds: a pause after each check, then the round's pause, which ends the run.
  FakeClock clock(9);
  Recorder rec{clock};
  const auto start = clock.Now();
  RunHealthEmitter(rec.Func(), checks, clock, clock.token());

  ASSERT_EQ(rec.events.size(), 8u);
  // Six names for eight events: the MCP check throws and notes nothing, yet its event still
  // appears as a "fail" and the next round still runs.
  EXPECT_EQ(ran, (std::vector<std::string>{"Database", "Broker", "Filesystem", "Database", "Broker",
                                           "Filesystem"}));
  const base::Json expected[] = {
      {{"check", "Database"}, {"status", "ok"}, {"message", "fine"}},
      {{"check", "Broker"}, {"status", "fail"}, {"message", "no bus"}},
      {{"check", "Filesystem"}, {"status", "skipped"}, {"message", "cannot run: no folder"}},
      {{"check", "MCP"}, {"status", "fail"}, {"message", "check failed: socket exploded"}},
  };
  for (std::size_t i = 0; i < 8; ++i) {
    base::Json got = rec.events[i].data;
    EXPECT_EQ(rec.events[i].name, "health");
    // Compared with the fake time at sending, then erased so that the remaining fields can be
    // matched as a whole.
    EXPECT_EQ(got["time"], FormatRFC1123(rec.events[i].at));
    got.erase("time");
    EXPECT_EQ(got, expected[i % 4]);
  }
  // 600 ms after each check, 5 s more after the fourth.
  EXPECT_EQ(rec.events[1].at - rec.events[0].at, 600ms);
  // The fourth check's own 600 ms pause and the 5 s round pause add up.
  EXPECT_EQ(rec.events[4].at - rec.events[3].at, 5600ms);
  EXPECT_EQ(rec.events[4].at - start, 2400ms + 5s);
}

// A loop whose event no page listens to does none of its work: the checks reach the store,
// the bus and the MCP server, and the clock would wake every page each second. Once a page
// listens, the work comes back within a second.
TEST_F(Emitters, LoopsWorkOnlyWhileAPageListens) {
  int checks_run = 0;
  const std::vector<HealthCheck> checks = {{"Database", [&] {
                                              return ++checks_run, HealthResult{"ok", "OK"};
                                            }}};
  using Loop = std::function<void(const EmitFunc&, Clock&, std::stop_token, const ListenedFunc&)>;
  // Wraps both loops in one signature, so the same steps can run on each; the health one brings
  // its checks along by capture.
  const std::pair<std::string, Loop> cases[] = {
      {"time", [](const EmitFunc& emit, Clock& clock, std::stop_token stop,
                  const ListenedFunc& listened) { RunTimeEmitter(emit, clock, stop, listened); }},
      {"health",
       [&](const EmitFunc& emit, Clock& clock, std::stop_token stop, const ListenedFunc& listened) {
         RunHealthEmitter(emit, checks, clock, stop, listened);
       }},
  };
  for (const auto& [name, loop] : cases) {
    SCOPED_TRACE(name);
    checks_run = 0;
    FakeClock clock(6);
    Recorder rec{clock};
    const auto start = clock.Now();
    // A page that listens to this event opens 3 s in.
    std::set<std::string, std::less<>> asked;
    // Answers by fake time, which moves on only with the loop's waits: three idle looks of 1 s
    // each bring it to the opening page.
    const ListenedFunc listened = [&](std::string_view event) {
      asked.emplace(event);
      return clock.Now() - start >= 3s;
    };
    loop(rec.Func(), clock, clock.token(), listened);
    // Each loop may ask about its own event only; asking for another name would tie its work to
    // the wrong page.
    EXPECT_EQ(asked, (std::set<std::string, std::less<>>{name}));
    ASSERT_FALSE(rec.events.empty()) << "nothing sent once a page listened";
    EXPECT_EQ(rec.events.front().at - start, 3s);
    for (const auto& e : rec.events)
      EXPECT_EQ(e.name, name);
    // Equal counts mean that no check ran during the three idle seconds, when nothing was sent.
    if (name == "health") EXPECT_EQ(checks_run, static_cast<int>(rec.events.size()));
  }
}

}  // namespace
}  // namespace orlune
