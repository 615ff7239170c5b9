/*
 * Checks the block palette in two ways: the whole JSON text against a stored file, and selected
 * details of the two channel entries. Both tests register the block kinds first, because the
 * definitions are read from that shared registration.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "flowmanager/block_factory.h"
#include "flowmanager/blocks/blocks.h"

namespace flowmanager::blocks {
namespace {

// The palette entries the Studio receives, compared with a reviewed file.
// ORLUNE_UPDATE_GOLDEN=1 rewrites the file after a deliberate change.
TEST(Palette, EntriesMatchTheGoldenFile) {
  ASSERT_TRUE(RegisterBlockKinds().ok());
  base::OrderedJson entries = base::OrderedJson::object();
  for (const auto& [kind, entry] : StudioBlockDefinitions()) {
    entries[std::to_string(Code(kind))] = ToJson(entry);
  }
  // Unescaped, so the icons read as SVG in review.
  const std::string text = base::ToJsonTextIndented(entries, base::HtmlEscape::kNo) + "\n";

  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  const std::string path =
      std::string(root != nullptr ? root : ".") + "/src/flowmanager/blocks/testdata/palette.json";
  // Only a value starting with "1" rewrites the file.
  if (const char* update = std::getenv("ORLUNE_UPDATE_GOLDEN"); update && *update == '1') {
    // The temporary stream is closed at the end of this statement, so the new text is on disk
    // before it is read back below. A file that cannot be opened reads as empty and fails the
    // comparison.
    std::ofstream(path, std::ios::binary) << text;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str());
}

TEST(Palette, ChannelEntries) {
  ASSERT_TRUE(RegisterBlockKinds().ok());
  const auto& input = StudioBlockDefinitions().at(BlockTypeInput);
  EXPECT_EQ(input.display_name, "Input Channel Block");
  EXPECT_TRUE(input.allowed_input_connections.empty());
  // ASSERT stops the test here on a wrong size, which keeps the index below in range.
  ASSERT_EQ(input.allowed_output_connections.size(), 1u);
  EXPECT_EQ(input.allowed_output_connections[0].handle_id, "default-connection-20007");
  EXPECT_EQ(input.icon, NewInputBlockFromParams("x", "", nullptr).value()->GetIcon());

  const auto& output = StudioBlockDefinitions().at(BlockTypeOutput);
  const base::OrderedJson json = ToJson(output);
  // An Output block allows no outgoing connections, and the JSON leaves out the member instead of
  // writing an empty list.
  EXPECT_FALSE(json.contains("allowed_output_connections"));
  EXPECT_EQ(json["allowed_input_connections"].size(), 11u);
  EXPECT_EQ(json["node_template"]["fields"][1]["rows"], 3);
  EXPECT_FALSE(json["node_template"]["fields"][0].contains("rows"));
}

}  // namespace
}  // namespace flowmanager::blocks
