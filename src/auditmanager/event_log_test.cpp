/*
 * Tests the event log through its public calls: what an event stores, which metadata is refused,
 * the limit per facility, and draining. Most tests build a log of their own and look at it with
 * Queued, calling DrainOnce by hand so that each pass is predictable. One test runs the real
 * background thread and waits on a latch, and the last one uses the log shared by the process.
 */
#include <gtest/gtest.h>

#include <latch>
#include <mutex>

#include "auditmanager/auditmanager.h"

namespace auditmanager {
namespace {

const SystemTime kNoon = SystemTime{} + std::chrono::hours(12);

// Remembers the messages it is handed and then runs an optional callback. The mutex is needed
// because Drain may run on the drain thread while a test reads messages().
class CollectingSink : public AuditSinkDrain {
 public:
  explicit CollectingSink(std::function<void(const AuditEvent&)> on_drain = nullptr)
      : on_drain_(std::move(on_drain)) {}
  void Close() override {}
  void Drain(const AuditEvent& event) override {
    {
      std::lock_guard lock(mu_);
      messages_.push_back(event.message);
    }
    // Runs after the message is stored and the lock is released, so a test woken by the callback
    // already finds that message.
    if (on_drain_) on_drain_(event);
  }
  std::string GetFacility() const override { return "test"; }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
  std::function<void(const AuditEvent&)> on_drain_;
};

std::vector<std::string> Messages(const std::vector<AuditEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(e.message);
  return out;
}

TEST(EventLog, RecordsEventsAsGiven) {
  EventLog log([] { return kNoon; });
  // The expected line is the one that opens ASSERT_TRUE, so the two statements must stay adjacent.
  const int line = __LINE__ + 1;
  ASSERT_TRUE(
      log.LogEvent("registrymanager", "info", "Registering %s", {"tool", "t", "tool", "u", "n", 3})
          .ok());
  ASSERT_TRUE(log.LogEvent("registrymanager", "warn", "bare").ok());
  auto events = log.Queued("registrymanager");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "Registering %s") << "placeholders are never substituted";
  EXPECT_EQ(events[0].level, "info");
  EXPECT_EQ(events[0].timestamp, kNoon);
  // Six metadata items make three pairs, but "tool" comes twice, so two entries remain.
  EXPECT_EQ(events[0].metadata, (std::map<std::string, base::Json>{{"tool", "u"}, {"n", 3}}))
      << "a repeated key keeps its later value";
  EXPECT_TRUE(events[1].metadata.empty());
  EXPECT_TRUE(events[0].source.ends_with("event_log_test.cpp:" + std::to_string(line)))
      << events[0].source;
  EXPECT_TRUE(log.Queued("other").empty());
}

TEST(EventLog, BadMetadataRecordsNothing) {
  EventLog log;
  ASSERT_TRUE(log.LogEvent("f", "info", "kept").ok());
  // The first case has three items. The last has a good first pair and fails at its second key,
  // which shows that a partly read event is dropped as well.
  const struct {
    std::vector<base::Json> metadata;
    const char* error;
  } cases[] = {
      {{"a", 1, "b"}, "metadata length must be even"},
      {{1, "a"}, "metadata keys must be strings"},
      {{"a", 1, true, 2}, "metadata keys must be strings"},
  };
  for (const auto& c : cases) {
    auto status = log.LogEvent("f", "info", "dropped", c.metadata);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), c.error);
  }
  EXPECT_EQ(Messages(log.Queued("f")), std::vector<std::string>{"kept"});
}

TEST(EventLog, EachFacilityKeepsItsLatestHundred) {
  EventLog log;
  // One more than the capacity, so exactly one event, "1", is pushed out.
  for (int i = 1; i <= 101; ++i)
    ASSERT_TRUE(log.LogEvent("busy", "info", std::to_string(i)).ok());
  ASSERT_TRUE(log.LogEvent("quiet", "info", "q").ok());
  auto events = log.Queued("busy");
  ASSERT_EQ(events.size(), kQueueCapacity);
  EXPECT_EQ(events.front().message, "2");
  EXPECT_EQ(events.back().message, "101");
  // Index 0 holds "2" and index 99 holds "101", so the order survives the drop.
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i].message, std::to_string(i + 2));
  EXPECT_EQ(log.Queued("quiet").size(), 1u);
}

TEST(EventLog, DrainPassHandsOverOneEventPerFacilityWithASink) {
  EventLog log;
  auto sink = std::make_shared<CollectingSink>();
  log.SetSink("watched", sink);
  for (const char* m : {"a", "b"})
    ASSERT_TRUE(log.LogEvent("watched", "info", m).ok());
  ASSERT_TRUE(log.LogEvent("unwatched", "info", "x").ok());

  // Two facilities have events waiting, but only "watched" has a sink, so the pass counts 1.
  EXPECT_EQ(log.DrainOnce(), 1u);
  EXPECT_EQ(sink->messages(), std::vector<std::string>{"a"});
  EXPECT_EQ(log.DrainOnce(), 1u);
  // The event in "unwatched" is still queued here, yet it does not count as work.
  EXPECT_EQ(log.DrainOnce(), 0u);
  EXPECT_EQ(sink->messages(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(log.Queued("watched").empty());
  EXPECT_EQ(log.Queued("unwatched").size(), 1u) << "without a sink events stay queued";
}

TEST(EventLog, BackgroundDrainDeliversAndStops) {
  EventLog log;
  std::latch delivered(3);
  // The sink logs while it drains; it must not deadlock the log.
  auto sink = std::make_shared<CollectingSink>([&](const AuditEvent& e) {
    (void)log.LogEvent("echo", "info", e.message);
    // Counted down after the echo is logged, so all three echoes are queued once wait() returns.
    delivered.count_down();
  });
  log.SetSink("watched", sink);
  log.StartDrain();
  // The second start must leave the running loop alone.
  log.StartDrain();
  for (const char* m : {"1", "2", "3"})
    ASSERT_TRUE(log.LogEvent("watched", "info", m).ok());
  delivered.wait();
  log.StopDrain();
  // One queue and one drain thread, so delivery follows the order of logging.
  EXPECT_EQ(sink->messages(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(log.Queued("echo").size(), 3u);
  log.StartDrain();  // the destructor stops it again
}

TEST(EventLog, ProcessWideLogRecordsThroughTheFreeFunction) {
  // This log outlives the test, so the test uses a facility name of its own and checks only the
  // newest event.
  ASSERT_TRUE(LogEvent("auditmanager_test", "info", "hello", {"k", "v"}).ok());
  auto events = DefaultEventLog().Queued("auditmanager_test");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().message, "hello");
  EXPECT_TRUE(events.back().source.find("event_log_test.cpp:") != std::string::npos);
}

}  // namespace
}  // namespace auditmanager
