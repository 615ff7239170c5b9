// The load status of the gene service and the events that carry it to the pages.
#include "serviceGenes/gene_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "genemanager/register_gene.h"
#include "platform/webview/testing/recording_event_sink.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"
#include "registrymanager/testing/test_home.h"
#include "serviceGenes/testing/gene_files.h"

namespace serviceGenes {
namespace {

using base::Json;
using platform::webview::testing::RecordingEventSink;
using namespace std::chrono_literals;

// The fraction keeps its leading zeros and drops its trailing ones: 500 ms prints as .5 and 40 ms
// as .04, while a whole second prints no fraction and no point. UTC prints as Z, the other zones
// as a signed offset.
TEST(UpdatedAt, LocalTimeWithTheFractionTrimmedAndTheZone) {
  // TZ belongs to the whole process, and tzset makes the C library read it again, so each change
  // of zone takes both calls.
  setenv("TZ", "UTC", 1);
  tzset();
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1772701622));
  EXPECT_EQ(FormatUpdatedAt(t), "2026-03-05T09:07:02Z");
  EXPECT_EQ(FormatUpdatedAt(t + 500ms), "2026-03-05T09:07:02.5Z");
  EXPECT_EQ(FormatUpdatedAt(t + 123456789ns), "2026-03-05T09:07:02.123456789Z");
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(FormatUpdatedAt(t + 40ms), "2026-03-05T10:07:02.04+01:00");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  // An offset with a half hour: 09:07:02 less 3:30 is 05:37:02, so the minutes of the offset must
  // count as well.
  EXPECT_EQ(FormatUpdatedAt(t), "2026-03-05T05:37:02-03:30");
  setenv("TZ", "UTC", 1);
  tzset();
}

// The members go in reverse order, so the sink and the registries go before the folders they were
// used with, and the home, made first, goes last. Each test makes its service as a local, which is
// gone before any of them.
class GeneServiceTest : public ::testing::Test {
 protected:
  void TearDown() override { registries_.ClearGenes(); }
  void GenesFolder(const std::string& dir) {
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().genes_dir = dir;
  }

  testing::GeneHome home_;
  testing::TempDir dir_;
  registrymanager::Registries registries_;
  RecordingEventSink sink_;
};

TEST_F(GeneServiceTest, WithoutAGenesFolderTheLoadGoesStraightToReadyWithZeros) {
  GenesFolder("");
  GeneService service(registries_);
  EXPECT_EQ(service.GetInitialLoadStatus().phase, "idle");
  // Status changes before the handle are kept, not sent; the handle sends the current one.
  std::promise<base::Status> done;
  service.StartInitialLoadAsync([&](base::Status s) { done.set_value(std::move(s)); });
  // Waiting for the callback makes the empty sink below mean that nothing was sent during the
  // load, not that the load had yet to run.
  EXPECT_TRUE(done.get_future().get().ok());
  EXPECT_TRUE(sink_.Events().empty());
  service.SetApp(&sink_);

  const auto events = sink_.Named(kLoadStatusEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["phase"], "ready");
  EXPECT_EQ(events[0]["ready"], true);
  EXPECT_FALSE(events[0].contains("error"));
  EXPECT_EQ(events[0]["progress"], GeneLoadProgress{}.ToJson());
  EXPECT_EQ(service.GetInitialLoadStatus().ToJson(), events[0]);
}

// One good and one broken file: the broken one adds to failed, yet the load as a whole still ends
// with an ok status.
TEST_F(GeneServiceTest, ReportsEveryStepOfTheLoadAndOnlyTheFirstStartCounts) {
  GenesFolder(dir_.path());
  ASSERT_TRUE(testing::MakeGeneFile(dir_.path() + "/a.orlune.gene", "a", "twin").ok());
  ASSERT_TRUE(testing::MakeBrokenFile(dir_.path() + "/b.orlune.gene").ok());
  GeneService service(registries_);
  service.SetApp(&sink_);

  std::promise<base::Status> done;
  // Each file is told as it finishes, before the load as a whole ends.
  std::vector<std::string> files_done;
  service.StartInitialLoadAsync(
      [&](base::Status s) { done.set_value(std::move(s)); },
      [&](const std::string& path, const base::Status& result) {
        files_done.push_back(path.substr(path.rfind('/') + 1) + (result.ok() ? " ok" : " failed"));
      });
  bool second_called = false;
  service.StartInitialLoadAsync([&](base::Status) { second_called = true; });
  ASSERT_TRUE(done.get_future().get().ok());

  std::vector<std::string> phases;
  std::vector<std::int64_t> attempted;
  for (const auto& e : sink_.Named(kLoadStatusEvent)) {
    phases.push_back(e["phase"]);
    // -1 marks an event that has no progress at all, so that the idle one can be told from a
    // report of zeros.
    attempted.push_back(e.contains("progress") ? e["progress"]["attempted"].get<std::int64_t>()
                                               : -1);
  }
  // SetApp's idle status; loading with zeros; the zero report, the scan and two files;
  // then ready with the last report.
  EXPECT_EQ(phases, (std::vector<std::string>{"idle", "loading", "loading", "loading", "loading",
                                              "loading", "ready"}));
  EXPECT_EQ(attempted, (std::vector<std::int64_t>{-1, 0, 0, 0, 1, 2, 2}));
  const Json last = sink_.Named(kLoadStatusEvent).back();
  EXPECT_EQ(last["progress"]["scanned"], 2);
  EXPECT_EQ(last["progress"]["loaded"], 1);
  EXPECT_EQ(last["progress"]["failed"], 1);
  EXPECT_EQ(last["progress"]["genes"], 1);
  EXPECT_EQ(last["progress"]["tools"], 2);
  EXPECT_FALSE(second_called);
  // The two files may finish in either order, so the names are sorted before they are compared.
  std::sort(files_done.begin(), files_done.end());
  EXPECT_EQ(files_done, (std::vector<std::string>{"a.orlune.gene ok", "b.orlune.gene failed"}));

  const GeneLoadProgress counts = service.GetRegistryCounts();
  // These counts come from the registry, which knows genes and tools but not files, so the four
  // file counters are zero even after a load that scanned two.
  EXPECT_EQ(counts.scanned + counts.attempted + counts.loaded + counts.failed, 0);
  EXPECT_EQ(counts.genes, 1);
  EXPECT_EQ(counts.tools, 2);
}

// Quitting while a gene's start code never ends: the service goes at once, keeps the genes
// that registered, and tells nobody of the load any more.
TEST_F(GeneServiceTest, StoppingDuringAStuckRegistrationEndsTheLoadAtOnce) {
  GenesFolder(dir_.path());
  ASSERT_TRUE(testing::MakeGeneFile(dir_.path() + "/a.orlune.gene", "a", "twin").ok());
  ASSERT_TRUE(testing::MakeGeneFile(dir_.path() + "/stuck.orlune.gene", "stuck", "stuck").ok());
  auto service = std::make_unique<GeneService>(registries_);
  service->SetApp(&sink_);
  std::promise<void> twin_loaded;
  std::atomic<bool> told_done{false};
  service->StartInitialLoadAsync([&](base::Status) { told_done = true; },
                                 [&](const std::string& path, const base::Status& result) {
                                   // A promise can be set once; the slash in the suffix keeps the
                                   // match to this one file.
                                   if (path.ends_with("/a.orlune.gene") && result.ok())
                                     twin_loaded.set_value();
                                 });
  // Both registrations run side by side; the stuck one never ends on its own.
  twin_loaded.get_future().wait();

  // Run apart from the test's thread so that a hang shows as a timeout. A future from std::async
  // waits for its thread when it goes, so the locals captured by reference outlive it.
  auto gone = std::async(std::launch::async, [&] {
    service->StopLoad();
    service.reset();
  });
  ASSERT_EQ(gone.wait_for(2s), std::future_status::ready) << "the stuck registration held it";
  EXPECT_FALSE(told_done.load());
  for (const auto& e : sink_.Named(kLoadStatusEvent))
    EXPECT_NE(e["phase"], "ready") << e;
  // The service is gone, so the counts come straight from the registries: the gene "a" is there,
  // the stuck one is not.
  GeneLoadProgress counts;
  snapshotRegistryCounts(counts, registries_);
  EXPECT_EQ(counts.genes, 1);
}

TEST_F(GeneServiceTest, BoundMethodsAnswerTheStatusAndTheCounts) {
  GeneService service(registries_);
  auto bound = BindGeneService(service);
  EXPECT_EQ(bound.name, "GeneService");
  // A map finds methods by name whatever their order, and at() throws for a missing one, which
  // fails the test.
  std::map<std::string, platform::webview::Method> methods(bound.methods.begin(),
                                                           bound.methods.end());
  auto status = methods.at("GetInitialLoadStatus")(Json::array());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["phase"], "idle");
  auto counts = methods.at("GetRegistryCounts")(Json::array());
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(*counts, GeneLoadProgress{}.ToJson());
}

}  // namespace
}  // namespace serviceGenes
