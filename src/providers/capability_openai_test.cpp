// The catalogue's "openai" records after the registry's build: most merge
// over the hand-written patterns, whose non-zero limits then stand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/capability_registry.h"
#include "providers/hosts.h"
#include "providers/testing/capability_records.h"

namespace providers {
namespace {

using Features = std::vector<std::string>;
using testing::FeaturesOf;

// The shared pointer ends with this function, but the reference stays good because the process's
// registry keeps the record and is never destroyed. A missing id is reported without stopping the
// test, and the caller goes on with an empty static record.
const schemas::ModelCapabilities& Held(const std::string& id) {
  static const schemas::ModelCapabilities missing;
  const auto record = GetProviderModelCapabilities("openai", id);
  EXPECT_NE(record, nullptr) << id;
  return record ? *record : missing;
}

// Looks at the "openai" provider's own key map, where patterns and catalogue records lie side by
// side, and not at the flat map, where a record of another provider may hold a name.
TEST(OpenAICatalogue, SixtyTwoRecordsBesideThePatterns) {
  const auto& models =
      CapabilityRegistryInstance().providers_by_remote_id.at("openai")->ExportModels();
  int catalogued = 0, gpt5 = 0;
  for (const auto& [key, record] : models) {
    // Records made from pattern rows have no metadata, so this leaves just the catalogue's. It
    // also skips the key "gpt-5*", which would otherwise add to the gpt5 count.
    if (!record->metadata.contains("remote_provider")) continue;
    ++catalogued;
    EXPECT_EQ(record->metadata.at("remote_provider"), "openai") << key;
    EXPECT_EQ(record->metadata.at("provider_model_id"), "openai/" + key);
    EXPECT_EQ(record->model_id, key);
    if (key.starts_with("gpt-5")) {
      ++gpt5;
      // These limits and the "reasoning" feature are those of the "gpt-5*" row, which shows that
      // each of these records was merged over it.
      EXPECT_EQ(record->max_context_tokens, 1047576) << key;
      EXPECT_EQ(record->max_output_tokens, 32768) << key;
      EXPECT_TRUE(record->features.contains("reasoning")) << key;
    }
  }
  EXPECT_EQ(catalogued, 62);
  EXPECT_EQ(gpt5, 23);
  // The patterns stay; only "gpt-4" gave way to the record of the same id.
  EXPECT_EQ(models.size(), 62u + 9u);
  // Still the hand-written name: merging records such as "gpt-4o" over the pattern leaves the
  // pattern's own record unchanged.
  EXPECT_EQ(models.at("gpt-4o*")->model_name, "GPT-4o");
}

TEST(OpenAICatalogue, HeldLimitsAfterTheMerge) {
  struct Case {
    const char* id;
    std::int64_t context, output, image_size, images;
    std::size_t image_formats, audio_formats;
    const char* name;
  };
  // "gpt-4o-mini-search-preview" fits both "gpt-4o*" and "gpt-4o-mini*". The more specific one is
  // used, hence no audio formats where "gpt-4o*" would give two. "gpt-4-0314" stays unmerged
  // because the key "gpt-4" has no "*" and matches itself alone.
  const std::vector<Case> cases = {
      {"gpt-4", 8192, 8192, 0, 0, 0, 0, "GPT 4"},
      {"gpt-3.5-turbo-0613", 16385, 4096, 0, 0, 0, 0, "GPT 3.5 Turbo 0613"},
      {"gpt-4o", 128000, 16384, 20971520, 10, 4, 2, "GPT 4o"},
      {"gpt-4o-2024-05-13", 128000, 16384, 20971520, 10, 4, 2, "GPT 4o 2024 05 13"},
      {"gpt-4o:extended", 128000, 16384, 20971520, 10, 4, 2, "GPT 4o:extended"},
      {"gpt-4o-mini-search-preview", 128000, 16384, 20971520, 10, 4, 0,
       "GPT 4o Mini Search Preview"},
      {"gpt-4-turbo-preview", 128000, 4096, 20971520, 10, 4, 0, "GPT 4 Turbo Preview"},
      {"gpt-4.1-nano", 1047576, 32768, 0, 0, 4, 2, "GPT 4.1 Nano"},
      {"gpt-5.4-pro", 1047576, 32768, 0, 0, 4, 2, "GPT 5.4 PRO"},
      {"gpt-5.1-codex-max", 1047576, 32768, 0, 0, 4, 2, "GPT 5.1 Codex MAX"},
      {"o1-pro", 200000, 100000, 0, 0, 4, 0, "O1 PRO"},
      {"o3-mini-high", 200000, 100000, 0, 0, 4, 0, "O3 Mini High"},
      // Unmerged: as the table gives them.
      {"gpt-4-0314", 8191, 4096, 0, 0, 0, 0, "GPT 4 0314"},
      {"gpt-oss-120b", 131072, 0, 0, 0, 0, 0, "GPT OSS 120b"},
      {"gpt-oss-120b:free", 131072, 131072, 0, 0, 0, 0, "GPT OSS 120b:free"},
      {"o4-mini-deep-research", 200000, 100000, 0, 0, 0, 0, "O4 Mini Deep Research"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto& m = Held(c.id);
    EXPECT_EQ(m.model_id, c.id);
    // Tells record from pattern where the ids agree: for "gpt-4o" the catalogue's name is "GPT 4o"
    // and the pattern's is "GPT-4o".
    EXPECT_EQ(m.model_name, c.name);
    EXPECT_EQ(m.max_context_tokens, c.context);
    EXPECT_EQ(m.max_output_tokens, c.output);
    EXPECT_EQ(m.max_image_size, c.image_size);
    EXPECT_EQ(m.max_images_per_request, c.images);
    EXPECT_EQ(m.supported_image_formats.size(), c.image_formats);
    EXPECT_EQ(m.supported_audio_formats.size(), c.audio_formats);
  }
}

// Each list is complete, so a feature lost or added in the merge fails. For "o3-mini" the row
// "o3*" has neither "documents" nor "system_prompt"; those two come from the record, and the
// pattern's other six are all present.
TEST(OpenAICatalogue, FeaturesAreTheUnionOfRecordAndPattern) {
  const std::vector<std::pair<std::string, Features>> cases = {
      {"gpt-4",
       {"json_mode", "streaming", "system_prompt", "text_input", "text_output", "tool_calls"}},
      // Set B over "gpt-4o-mini*", which has vision; "gpt-4o*" would add audio.
      {"gpt-4o-mini-search-preview",
       {"json_mode", "streaming", "structured_output", "system_prompt", "text_input", "text_output",
        "tool_calls", "vision"}},
      // Set L over "gpt-4o*".
      {"gpt-4o-audio-preview",
       {"audio_input", "audio_output", "json_mode", "streaming", "structured_output",
        "system_prompt", "text_input", "text_output", "tool_calls", "vision"}},
      // Set R keeps image_output and documents.
      {"gpt-5-image",
       {"audio_input", "audio_output", "documents", "image_output", "json_mode", "reasoning",
        "streaming", "structured_output", "system_prompt", "text_input", "text_output",
        "tool_calls", "vision"}},
      // Set P over "o3*".
      {"o3-mini",
       {"documents", "reasoning", "streaming", "system_prompt", "text_input", "text_output",
        "tool_calls", "vision"}},
      {"gpt-oss-120b", {"system_prompt", "text_input", "text_output"}},
      {"gpt-audio", {"audio_input", "audio_output", "system_prompt", "text_input", "text_output"}},
  };
  for (const auto& [id, want] : cases)
    EXPECT_EQ(FeaturesOf(Held(id)), want) << id;
}

TEST(OpenAICatalogue, RecordsCarryWhereAndWhenTheyCameFrom) {
  const auto& mini = Held("gpt-5.4-mini");
  const std::string source =
      std::string(hosts::kCatalogueSource) + "/api/public/orlune/resources/models";
  // The exact size makes a new metadata key fail here. The six are the five read in this test and
  // "remote_provider".
  EXPECT_EQ(mini.metadata.size(), 6u);
  EXPECT_EQ(mini.metadata.at("source"), source);
  EXPECT_EQ(mini.metadata.at("probed_at"), "2026-04-06T09:00:10Z");
  EXPECT_EQ(mini.metadata.at("last_verified_at"), "2026-03-18T09:00:00Z");
  EXPECT_EQ(mini.metadata.at("provider_model_id"), "openai/gpt-5.4-mini");
  const auto& gpt4 = Held("gpt-4");
  EXPECT_EQ(gpt4.metadata.at("last_verified_at"), "2026-03-12T14:49:49Z");
  EXPECT_FALSE(gpt4.metadata.contains("family"));
  // Either of two adjacent seconds passes, so the test does not fix which record carries which.
  for (const auto& value : {gpt4.metadata.at("updated_at"), mini.metadata.at("updated_at")}) {
    EXPECT_TRUE(value == "2026-04-06T09:00:10Z" || value == "2026-04-06T09:00:11Z") << value;
  }
}

}  // namespace
}  // namespace providers
