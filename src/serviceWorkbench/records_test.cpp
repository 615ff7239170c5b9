/*
 * Checks the small conversions between what the page sends and what the service works with, mostly
 * as tables of input and expected output. The record tests compare dumped text instead of parsed
 * values, so the order of keys and the absence of empty fields count as part of the result.
 */
#include <gtest/gtest.h>

#include "serviceWorkbench/workbench_service.h"

namespace serviceWorkbench {
namespace {

TEST(NormalizeAudioFormat, MimeTypesToFormats) {
  // Without exactly one slash the answer is "wav". Otherwise the part after the slash decides,
  // whatever its case and whatever stands before it: known names are mapped, as "mpeg" to "mp3",
  // and others pass through with their parameters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "wav"},
      {"audio", "wav"},
      {"audio/x/y", "wav"},
      {"audio/webm;codecs=opus", "webm;codecs=opus"},
      {"audio/x-m4a", "aac"},
      {"audio/MP4", "aac"},
      {"audio/mpeg", "mp3"},
      {"audio/vorbis", "ogg"},
      {"audio/vnd.wave", "wav"},
      {"audio/x-flac", "flac"},
      {"audio/webm", "webm"},
      {"video/OPUS", "opus"},
  };
  for (const auto& [mime, format] : cases)
    EXPECT_EQ(NormalizeAudioFormat(mime), format) << mime;
}

TEST(ToolNames, SplitAtTheFirstUnderscore) {
  EXPECT_EQ(SplitToolName("Orlune_read_file"),
            (std::pair<std::string, std::string>{"Orlune", "read_file"}));
  EXPECT_EQ(SplitToolName("plain"), (std::pair<std::string, std::string>{"", "plain"}));
  EXPECT_EQ(SplitToolName("_x"), (std::pair<std::string, std::string>{"", "x"}));
}

// "studio2" shows that the whole trimmed word must match, not just its beginning.
TEST(EntrySource, StudioOrDashboardWithItsBackAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Studio ", "studio"}, {"STUDIO", "studio"},       {"studio2", "dashboard"},
      {"", "dashboard"},      {"dashboard", "dashboard"},
  };
  for (const auto& [given, want] : cases)
    EXPECT_EQ(NormalizeEntrySource(given), want) << given;
  EXPECT_EQ(EntryBackURL("studio"), "/studio.html");
  EXPECT_EQ(EntryBackURL("dashboard"), "/dashboard_start.html");
}

TEST(Records, KeysInOrderAndEmptyFieldsLeftOut) {
  // The fields not named here stay empty, so their keys must be missing from the dump, yet
  // "selected" must still appear as false.
  ToolInfo bare{.name = "Orlune_x", .label = "x", .provider = "Orlune"};
  EXPECT_EQ(bare.ToJson().dump(),
            R"({"name":"Orlune_x","label":"x","provider":"Orlune","selected":false})");
  ToolInfo full{.name = "Orlune_x",
                .label = "x",
                .provider = "Orlune",
                .gene_name = "files",
                .description = "d",
                .categories = {"file", "net"},
                .selected = true};
  EXPECT_EQ(full.ToJson().dump(),
            R"({"name":"Orlune_x","label":"x","provider":"Orlune","gene_name":"files",)"
            R"("description":"d","categories":["file","net"],"selected":true})");
  EXPECT_EQ((EntryContext{"studio", "/studio.html", true}).ToJson().dump(),
            R"({"entrySource":"studio","backUrl":"/studio.html","customFlow":true})");
  // The filename is a number on purpose: one mistyped field must not spoil the well-formed ones
  // beside it.
  const auto attachment = Attachment::FromJson(
      {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}, {"filename", 3}});
  EXPECT_EQ(attachment.mime_type, "image/png");
  EXPECT_EQ(attachment.filename, "") << "a mistyped field reads as empty";
}

}  // namespace
}  // namespace serviceWorkbench
