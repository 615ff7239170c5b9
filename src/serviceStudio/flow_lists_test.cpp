/*
 * Exercises both flow lists against real files in a folder made for the test. The fixture points
 * the service at that folder and gives files chosen ages, so the expected order follows from the
 * ages or the names. The tests then cover the limit, which entries count as flows, and how the
 * folder setting is treated when blank, missing or untidy.
 */
#include <chrono>

#include "base/text.h"
#include "serviceStudio/testing/fixture.h"

namespace serviceStudio {
namespace {

namespace fs = std::filesystem;
using testing::StudioTest;

class FlowListTest : public StudioTest {
 protected:
  void SetUp() override {
    StudioTest::SetUp();
    flows_dir = (dir / "flows").string();
    fs::create_directories(flows_dir);
  }
  // A flow file modified `age` seconds before a fixed moment.
  void Flow(const std::string& name, int age) {
    // Paths go under "flows/" of the test's directory, not through flows_dir, so a file can still
    // be written while flows_dir points elsewhere.
    const std::string path = Write("flows/" + name, "{}");
    fs::last_write_time(path, base_time - std::chrono::seconds(age));
  }
  static std::vector<std::string> Names(const std::vector<FlowListEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
      out.push_back(e.name);
    return out;
  }
  // Fixed once per test, so that ages differ by exact seconds however long writing the files
  // takes. It lies an hour back.
  const fs::file_time_type base_time =
      fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::milliseconds(500);
};

TEST_F(FlowListTest, RecentFlowsNewestFirstCutToTheLimit) {
  // 55 files exceed the largest limit of 50, so a limit of 50 is seen to cut. File i is i seconds
  // old and named 100+i, which makes newest first the same as ascending names: f100, f101 and so
  // on.
  for (int i = 0; i < 55; ++i)
    Flow("f" + std::to_string(100 + i) + ".orlune.gene.flow", i);
  const struct {
    std::int64_t limit;
    std::size_t want;
  } cases[] = {{0, 5}, {-3, 5}, {1, 1}, {3, 3}, {50, 50}, {51, 5}};
  // The limits sit on both sides of each bound: 0 and 1, 50 and 51. The size is asserted before
  // the entries are compared by index.
  for (const auto& c : cases) {
    auto listed = Service().ListRecentFlows(c.limit);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    ASSERT_EQ(listed->size(), c.want) << "limit " << c.limit;
    for (std::size_t i = 0; i < listed->size(); ++i)
      EXPECT_EQ((*listed)[i].name, "f" + std::to_string(100 + i) + ".orlune.gene.flow");
  }
  auto newest = Service().ListRecentFlows(1);
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ((*newest)[0].path, flows_dir + "/f100.orlune.gene.flow");
  // Whole seconds in local time, the fraction dropped.
  const auto when =
      std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(base_time));
  EXPECT_EQ((*newest)[0].modified, base::FormatRfc3339NanoLocal(when));
  // Compares the whole text, so the key order name, path, modified is fixed as well.
  EXPECT_EQ(base::ToJsonText((*newest)[0].ToJson()),
            R"({"name":"f100.orlune.gene.flow","path":")" + flows_dir +
                R"(/f100.orlune.gene.flow","modified":")" + base::FormatRfc3339NanoLocal(when) +
                R"("})");
}

TEST_F(FlowListTest, AllFlowsByLowerCasedNameFromTheFolderOnly) {
  // Three of these names should be listed: the suffix counts in any case and may be the whole
  // name. The .bak and .txt files, the folder with a flow's name and the file inside "sub" should
  // not.
  Flow("beta.orlune.gene.flow", 1);
  Flow("Alpha.ORLUNE.GENE.FLOW", 2);
  Flow(".orlune.gene.flow", 3);
  Flow("gamma.orlune.gene.flow.bak", 4);
  Flow("notes.txt", 5);
  fs::create_directories(fs::path(flows_dir) / "folder.orlune.gene.flow");
  fs::create_directories(fs::path(flows_dir) / "sub");
  Flow("sub/deep.orlune.gene.flow", 6);
  auto all = Service().ListAllFlows();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(Names(*all), (std::vector<std::string>{".orlune.gene.flow", "Alpha.ORLUNE.GENE.FLOW",
                                                   "beta.orlune.gene.flow"}));
  auto recent = Service().ListRecentFlows(50);
  ASSERT_TRUE(recent.ok());
  // Ages 1, 2 and 3 put beta first, the reverse of the list by name, where "." sorts before
  // letters.
  EXPECT_EQ(Names(*recent),
            (std::vector<std::string>{"beta.orlune.gene.flow", "Alpha.ORLUNE.GENE.FLOW",
                                      ".orlune.gene.flow"}));
}

TEST_F(FlowListTest, FolderSettingAndUnreadableFolder) {
  // No folder configured (or only blanks): empty lists, no error.
  for (const char* setting : {"", "   "}) {
    // Assigning flows_dir takes effect on the next list call.
    flows_dir = setting;
    auto recent = Service().ListRecentFlows(5);
    auto all = Service().ListAllFlows();
    ASSERT_TRUE(recent.ok() && all.ok());
    EXPECT_TRUE(recent->empty());
    EXPECT_TRUE(all->empty());
  }
  // A folder that is not there: its error, as it comes.
  flows_dir = (dir / "missing").string();
  auto all = Service().ListAllFlows();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().message(), "open " + flows_dir + ": No such file or directory");
  // Surrounding blanks and lexical detours are cleaned away.
  Flow("one.orlune.gene.flow", 1);
  // The last empty component adds a trailing slash, so the setting has outer blanks, a ".." step
  // and a slash to lose. The path expected below is the plain one.
  flows_dir = "  " + (dir / "flows" / ".." / "flows" / "").string() + "  ";
  auto cleaned = Service().ListAllFlows();
  ASSERT_TRUE(cleaned.ok());
  ASSERT_EQ(cleaned->size(), 1u);
  EXPECT_EQ((*cleaned)[0].path, (dir / "flows" / "one.orlune.gene.flow").string());
}

}  // namespace
}  // namespace serviceStudio
