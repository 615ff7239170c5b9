// The Generate Image block in a flow loaded from its file, answered by the
// shared scripted client through the process's provider registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/context.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/testing/genimage_test_support.h"
#include "flowmanager/loader.h"
#include "flowmanager/testing/fake_client.h"
#include "platform/image/image.h"
#include "providers/registry.h"
#include "registrymanager/config.h"

namespace flowmanager::blocks {
namespace {

using testing::FileBytes;
using testing::ImageFixture;
using testing::TempDir;

// Uses lstat, so a link would report its own mode rather than its target's. The mask keeps the
// setuid, setgid and sticky bits too, so an unexpected one breaks the comparison.
unsigned Mode(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Covers the whole path: the flow file's settings, the scripted answer, scaling and saving. The
// turn has to be in the script before the flow gets its input.
TEST(GenImageFlow, AFlowFileScalesTheAnswerAndSavesItsCopies) {
  ASSERT_TRUE(RegisterBlockKinds().ok());
  auto script = flowmanager::testing::ProcessScript();
  // The script belongs to the process and may already hold sends from other tests, so the check
  // below counts from here.
  const std::size_t sends_before = script->Sends().size();
  flowmanager::testing::FakeTurn turn;
  schemas::ImageContent answer;
  answer.data = ImageFixture("square.png");  // 1024 by 1024
  answer.mime_type = "image/png";
  turn.images = {answer};
  script->Add(turn);

  const std::string dir = std::string(ORLUNE_SOURCE_DIR) + "/src/flowmanager/testdata/flows";
  std::ifstream in(dir + "/generate-image.orlune.gene.flow");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto flow = LoadFlowFromStringWithDir(text, dir);
  ASSERT_TRUE(flow.ok()) << flow.error().message();
  ASSERT_TRUE((*flow)->SetTimeout(std::chrono::hours(1)).ok());

  TempDir data;
  // The configuration is shared by the process. It is pointed at the temporary folder just for
  // this call and cleared before the first assertion, since a failed ASSERT returns at once and
  // would leave it set for later tests.
  registrymanager::CurrentConfig().data_dir = data.path();
  auto answers = (*flow)->Input(Value("a red sky"));
  registrymanager::CurrentConfig().data_dir.clear();
  ASSERT_TRUE(answers.ok()) << answers.error().message();

  ASSERT_EQ(answers->size(), 1u);
  const auto* payload = std::get<const LLMFlowMessagePayload*>(answers->front()->GetPayload());
  // A failed run arrives here too, as a message with no image part; its text is printed to show
  // which step failed.
  ASSERT_EQ(payload->content_parts.size(), 1u) << payload->message;
  const auto& image = payload->content_parts[0].image;
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->mime_type, "image/png");
  auto info = platform::image::Probe(image->data);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->format, platform::image::Format::kPNG);
  // The scripted answer is 1024 on each side, so 512 proves that the block scaled it to the size
  // set in the flow file.
  EXPECT_EQ(info->width, 512);
  EXPECT_EQ(info->height, 512);

  const auto sends = script->Sends();
  ASSERT_EQ(sends.size(), sends_before + 1);
  EXPECT_EQ(sends.back().role, "image");
  // The prompt reaches the provider as typed, without the shortening applied to activity and trace
  // texts.
  EXPECT_EQ(sends.back().content, "a red sky");

  EXPECT_EQ(Mode(data / "Gene"), 0750u);
  for (const char* space : {"notes", "photos"}) {
    SCOPED_TRACE(space);
    const std::filesystem::path gene = std::filesystem::path(data.path()) / "Gene" / space;
    const std::filesystem::path folder = gene / "generated_images";
    EXPECT_EQ(Mode(gene), 0750u);
    EXPECT_EQ(Mode(folder), 0750u);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("sky-")) << files[0];
    EXPECT_EQ(files[0].extension(), ".png");
    EXPECT_EQ(Mode(files[0]), 0640u);
    // Byte equality with the outgoing image shows that the scaled picture was saved, not the
    // provider's original.
    EXPECT_EQ(FileBytes(files[0]), image->data);
  }
}

// The flow test above relies on the image face playing the script in order:
// an error turn fails the request, the next turn still answers.
TEST(GenImageFlow, TheScriptedClientPlaysImageTurnsInOrder) {
  // Two turns: an error, then a picture whose data is given in base64.
  auto parsed = flowmanager::testing::ParseFakeScript(base::Json::parse(
      R"({"turns": [{"error": "no paint", "error_kind": "rate_limit", "wait": "2s"},
                    {"images": [{"data": "aGkh", "mime_type": "image/png"}]}]})"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  flowmanager::testing::FakeClient client(*parsed, "Local", "m");
  // A call without parameters fails before it takes a turn, so both are still left for the calls
  // below.
  EXPECT_FALSE(client.GenerateImages(base::Background(), nullptr).ok());
  EXPECT_EQ((*parsed)->TurnsLeft(), 2u);

  providers::ImageGenerationParams params;
  params.prompt = "sky";
  auto failed = client.GenerateImages(base::Background(), &params);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "no paint");
  auto painted = client.GenerateImages(base::Background(), &params);
  ASSERT_TRUE(painted.ok()) << painted.error().message();
  ASSERT_EQ(painted->size(), 1u);
  // The four base64 characters decode to these three bytes.
  EXPECT_EQ(painted->front().data, (Bytes{'h', 'i', '!'}));
  EXPECT_EQ(painted->front().mime_type, "image/png");
  // The call answered with an error counts as a send; the one with null parameters does not.
  EXPECT_EQ((*parsed)->Sends().size(), 2u);
}

}  // namespace
}  // namespace flowmanager::blocks
