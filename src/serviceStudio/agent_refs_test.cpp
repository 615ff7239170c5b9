/*
 * Tests how the studio service lists flow files and judges references to them. The fixture points
 * the process-wide configuration at a flows folder inside the test directory, and each test fills
 * that folder with small generated documents and awkward entries such as pipes, folders and huge
 * files. Results are mostly compared as JSON text, which pins field order and error wording as
 * well as the values.
 */
#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>

#include "base/text.h"
#include "registrymanager/config.h"
#include "serviceStudio/testing/fixture.h"

namespace serviceStudio {
namespace {

using testing::StudioTest;

// Builds the smallest flow the tests need: a name and one block per type, named b0, b1 and so on.
// The ordered JSON keeps name ahead of blocks in the text.
std::string Document(const std::string& name, const std::vector<std::string>& types) {
  base::OrderedJson blocks = base::OrderedJson::array();
  for (std::size_t i = 0; i < types.size(); ++i)
    blocks.push_back({{"name", "b" + std::to_string(i)}, {"type", types[i]}});
  return base::ToJsonText(base::OrderedJson{{"name", name}, {"blocks", blocks}});
}

// Agent references resolve against the configured flows folder, as agent flows do at run time.
class AgentReferenceTest : public StudioTest {
 protected:
  // The base set-up goes first because the flows folder is made under its directory.
  void SetUp() override {
    StudioTest::SetUp();
    flows_dir = (dir / "flows").string();
    std::filesystem::create_directories(flows_dir);
    SetConfiguredFlowsDir(flows_dir);
  }
  // The configuration is shared by the whole process, so the folder is reset here; otherwise later
  // tests would look in a directory that belongs to this one.
  void TearDown() override {
    SetConfiguredFlowsDir("");
    StudioTest::TearDown();
  }
  // Takes the configuration lock exclusively, since this writes a field that the service may read.
  static void SetConfiguredFlowsDir(const std::string& folder) {
    std::unique_lock lock(registrymanager::ConfigLock());
    registrymanager::CurrentConfig().flows_dir = folder;
  }
};

TEST_F(AgentReferenceTest, FlowFilesByDisplayName) {
  // The folder exists but is still empty, which must give nullopt and not an empty list.
  EXPECT_EQ(Service().GetAvailableFlowFiles(), std::nullopt);
  Write("flows/report.orlune.gene.flow", Document("Weekly report", {}));
  // Neither this file nor the next one parses, so both fall back to the file name. Here the suffix
  // is removed and leaves "broken"; the upper-case suffix of the next file stays.
  Write("flows/broken.orlune.gene.flow", "{not json");
  Write("flows/SHOUT.ORLUNE.GENE.FLOW", "also not json");
  // This one parses but has an empty name, so it too is shown by its file name.
  Write("flows/unnamed.orlune.gene.flow", Document("", {}));
  // Files in subfolders are not listed, and neither is the text file below, which lacks the
  // suffix.
  Write("flows/sub/deep.orlune.gene.flow", Document("Deep", {}));
  Write("flows/readme.txt", "");
  // Listed, never read: reading a pipe would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo((dir / "flows" / "pipe.orlune.gene.flow").c_str(), 0600), 0);
  // Listed by its file name, never read: a listing must not cost what the file holds.
  std::filesystem::resize_file(Write("flows/huge.orlune.gene.flow", Document("Huge", {})),
                               std::uintmax_t{2} << 30);
  auto files = Service().GetAvailableFlowFiles();
  ASSERT_TRUE(files.has_value());
  std::vector<std::string> rows;
  // The temporary directory is cut off each path so that the expected rows can be written as
  // constants.
  for (const auto& f : *files)
    rows.push_back(f.name + " | " + f.file_name + " | " + f.path.substr(dir.string().size()));
  // The order is by bytes: "S" (83) comes before "W" (87), and both come before the lower-case "b"
  // (98).
  EXPECT_EQ(rows,
            (std::vector<std::string>{
                "SHOUT.ORLUNE.GENE.FLOW | SHOUT.ORLUNE.GENE.FLOW | /flows/SHOUT.ORLUNE.GENE.FLOW",
                "Weekly report | report.orlune.gene.flow | /flows/report.orlune.gene.flow",
                "broken | broken.orlune.gene.flow | /flows/broken.orlune.gene.flow",
                "huge | huge.orlune.gene.flow | /flows/huge.orlune.gene.flow",
                "pipe | pipe.orlune.gene.flow | /flows/pipe.orlune.gene.flow",
                "unnamed | unnamed.orlune.gene.flow | /flows/unnamed.orlune.gene.flow",
            }));
  EXPECT_EQ(base::ToJsonText(files->front().ToJson()),
            R"({"name":"SHOUT.ORLUNE.GENE.FLOW","file_name":"SHOUT.ORLUNE.GENE.FLOW","path":")" +
                files->front().path + R"("})");
}

TEST_F(AgentReferenceTest, Checks) {
  const std::string in = "Input Channel Block";
  const std::string out = "Output Channel Block";
  Write("flows/good.orlune.gene.flow", Document("Good agent", {in, "LLM Block", out}));
  Write("flows/no-output.orlune.gene.flow", Document("x", {in}));
  Write("flows/neither.orlune.gene.flow", Document("x", {"LLM Block"}));
  Write("flows/only-output.orlune.gene.flow", Document("x", {out}));
  // Block types are matched by exact case, so the lower-case spelling counts as no Input block at
  // all.
  Write("flows/lower.orlune.gene.flow", Document("x", {"input channel block", out}));
  Write("flows/bad.orlune.gene.flow", "{\"name\": ");
  std::filesystem::create_directories(dir / "flows" / "folder.orlune.gene.flow");
  // An absolute reference may lead outside the flows folder, unlike a relative one.
  const std::string outside = Write("elsewhere/abs.orlune.gene.flow", Document("Abs", {in, out}));
  // Error texts carry the folder in quoted form. It appears twice in the "not found" message,
  // where the two places searched are both the flows folder in this set-up.
  const std::string quoted = base::Quote(flows_dir);
  const struct {
    std::string reference;
    std::string want;
  } cases[] = {
      {"good.orlune.gene.flow",
       R"({"valid":true,"name":"Good agent","path":")" + flows_dir + R"(/good.orlune.gene.flow"})"},
      {outside, R"({"valid":true,"name":"Abs","path":")" + outside + R"("})"},
      {(dir / "elsewhere" / "." / "abs.orlune.gene.flow").string(),
       R"({"valid":true,"name":"Abs","path":")" + outside + R"("})"},
      // A relative reference is looked for in the flows folder only.
      {"abs.orlune.gene.flow",
       base::ToJsonText(base::OrderedJson{
           {"valid", false},
           {"error",
            "agent flow file \"abs.orlune.gene.flow\" not found in " + quoted + " or " + quoted}})},
      {"missing.orlune.gene.flow",
       base::ToJsonText(base::OrderedJson{
           {"valid", false},
           {"error", "agent flow file \"missing.orlune.gene.flow\" not found in " + quoted +
                         " or " + quoted}})},
      {"no-output.orlune.gene.flow", R"({"valid":false,"error":"Flow has no Output block"})"},
      {"neither.orlune.gene.flow", R"({"valid":false,"error":"Flow has no Input block"})"},
      {"only-output.orlune.gene.flow", R"({"valid":false,"error":"Flow has no Input block"})"},
      {"lower.orlune.gene.flow", R"({"valid":false,"error":"Flow has no Input block"})"},
  };
  // The whole answer is compared as text, so a refused reference must carry no name or path and a
  // valid one no error.
  for (const auto& c : cases)
    EXPECT_EQ(base::ToJsonText(Service().ValidateAgentReference(c.reference).ToJson()), c.want)
        << c.reference;

  // The rest of this message is the parser's own wording, so only the prefix is checked.
  auto bad = Service().ValidateAgentReference("bad.orlune.gene.flow");
  EXPECT_FALSE(bad.valid);
  EXPECT_TRUE(bad.error.starts_with("Invalid flow JSON: ")) << bad.error;
  // A reference may come from any flow opened in the Studio: what is no file is refused
  // before it is read, a pipe (which would block) or a device (which never ends) alike.
  ASSERT_EQ(::mkfifo((dir / "flows" / "pipe.orlune.gene.flow").c_str(), 0600), 0);
  for (const std::string reference :
       {"folder.orlune.gene.flow", "pipe.orlune.gene.flow", "/dev/zero"}) {
    // The error names the resolved path: a relative reference gains the flows folder, while
    // "/dev/zero" stays as it is.
    const std::string path = reference.starts_with("/") ? reference : flows_dir + "/" + reference;
    EXPECT_EQ(base::ToJsonText(Service().ValidateAgentReference(reference).ToJson()),
              base::ToJsonText(base::OrderedJson{
                  {"valid", false},
                  {"error", "Cannot read file: read " + path + ": not a regular file"}}));
  }
  // The file is stretched to 2 << 30 = 2147483648 bytes, far above the limit of 67108864 (64 MiB).
  // Growing it by resizing writes no data, so on a file system with sparse files it takes hardly
  // any space.
  std::filesystem::resize_file(Write("flows/huge.orlune.gene.flow", ""), std::uintmax_t{2} << 30);
  EXPECT_EQ(base::ToJsonText(Service().ValidateAgentReference("huge.orlune.gene.flow").ToJson()),
            base::ToJsonText(base::OrderedJson{
                {"valid", false},
                {"error", "Cannot read file: read " + flows_dir +
                              "/huge.orlune.gene.flow: larger than 67108864 bytes"}}));
}

}  // namespace
}  // namespace serviceStudio
