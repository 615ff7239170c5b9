// The whole catalogue in the registry: how many records each remote id
// brings, and what a lookup by name finds where records merge or tie.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "providers/capability_registry.h"
#include "providers/testing/capability_records.h"

namespace providers {
namespace {

using Features = std::vector<std::string>;
using testing::FeaturesOf;
using testing::MetaText;

// Fills a local registry from the catalogue alone, so the hand-written patterns of the process's
// registry cannot add to the counts. The records found under each provider are then compared with
// the table below.
TEST(Catalogue, RecordsPerRemoteID) {
  // Registrations per remote id; the handles of individual publishers are our
  // own invented names, at the places the catalogue gives them.
  const std::map<std::string, int> want = {
      {"ai21", 3},           {"aion-labs", 4},
      {"aldermoss", 1},      {"alibaba", 1},
      {"allenai", 7},        {"almsquill", 1},
      {"amazon", 5},         {"anthracite-org", 1},
      {"anthropic", 13},     {"arcee-ai", 8},
      {"baidu", 5},          {"bytedance", 1},
      {"bytedance-seed", 4}, {"cognitivecomputations", 1},
      {"cohere", 4},         {"deepcogito", 1},
      {"deepinfra", 143},    {"deepseek", 13},
      {"eleutherai", 1},     {"essentialai", 1},
      {"fireworks", 13},     {"google", 31},
      {"groq", 12},          {"hazelbrook", 1},
      {"huggingface", 124},  {"ibm-granite", 1},
      {"inception", 3},      {"inflection", 2},
      {"kwaipilot", 2},      {"liquid", 5},
      {"mancer", 1},         {"meituan", 1},
      {"meta-llama", 16},    {"microsoft", 2},
      {"minimax", 8},        {"mistral", 64},
      {"mistralai", 27},     {"moonshotai", 4},
      {"morph", 2},          {"nex-agi", 1},
      {"nousresearch", 6},   {"nvidia", 11},
      {"ollama", 29},        {"openai", 62},
      {"openrouter", 5},     {"ovhcloud", 23},
      {"perplexity", 5},     {"prime-intellect", 1},
      {"qwen", 52},          {"reka", 1},
      {"rekaai", 2},         {"relace", 2},
      {"rivenmoss", 5},      {"stepfun", 5},
      {"switchpoint", 1},    {"tencent", 1},
      {"thistledown", 4},    {"tngtech", 1},
      {"together", 236},     {"tumblewick", 1},
      {"upstage", 1},        {"writer", 1},
      {"x-ai", 12},          {"xiaomi", 3},
      {"z-ai", 12},          {"zhipu", 22},
  };
  // A std::map built from a list silently drops a repeated key. The size check catches a remote id
  // entered twice before the comparison below can mislead.
  ASSERT_EQ(want.size(), 66u);
  // Ids registered twice in a row merge into one record.
  const std::map<std::string, int> twins = {{"deepseek", 1}, {"stepfun", 1}, {"together", 2}};

  // On an empty registry nothing but the catalogue's own records are held.
  CapabilityRegistry registry;
  AugmentGeneratedCapabilities(&registry);
  std::map<std::string, int> held;
  int registrations = 0;
  // Reads each provider's own key map rather than models_by_name, which keeps one record per name
  // and would hide a model that two providers offer.
  for (const auto& [remote, entry] : registry.providers_by_remote_id) {
    for (const auto& [key, record] : entry->ExportModels()) {
      EXPECT_EQ(MetaText(*record, "remote_provider"), remote) << key;
      EXPECT_EQ(record->model_id, key);
    }
    // A provider can be registered without any model. Leaving it out of held keeps zero counts
    // from breaking the comparison with want, which lists only remote ids that have records.
    if (entry->ExportModels().empty()) continue;
    const int count = static_cast<int>(entry->ExportModels().size());
    // Adds back the registrations that merging swallowed. "deepseek" holds 12 records, and its one
    // twin brings the figure to the 13 in want.
    held[remote] = count + (twins.contains(remote) ? twins.at(remote) : 0);
    registrations += held[remote];
  }
  // Comparing whole maps fails on a missing remote id, a surplus one and a wrong count alike.
  EXPECT_EQ(held, want);
  EXPECT_EQ(registrations, 1042);
  // 78 entries against the 66 with records: the other 12 are providers without a model, skipped by
  // the continue above.
  EXPECT_EQ(registry.providers_by_remote_id.size(), 31u + 47u);
  // Providers made by their first record are named after the remote id.
  EXPECT_EQ(registry.providers_by_remote_id.at("rivenmoss")->provider_name, "rivenmoss");
  EXPECT_EQ(registry.providers_by_remote_id.at("minimax")->provider_name,
            "MiniMax (海螺AI / ABAB)");
}

// Looks names up in the process's registry, so three things show together: twins merged within a
// provider, records merged over patterns, and the choice the flat map makes between providers.
TEST(Catalogue, MergesAndTiesAsALookupFindsThem) {
  // The feature lists are compared as vectors, position by position, so a new entry has to go in
  // at its alphabetical place. B is A without "streaming".
  const Features A = {"streaming", "system_prompt", "text_input", "text_output"};
  const Features B = {"system_prompt", "text_input", "text_output"};
  const Features Y = {"audio_input", "documents",   "image_output", "system_prompt",
                      "text_input",  "text_output", "video_input",  "vision"};
  // The same eight features as the "mistral-large*" row in the pattern tables.
  const Features merged_mistral_large = {"json_mode",     "streaming",  "structured_output",
                                         "system_prompt", "text_input", "text_output",
                                         "tool_calls",    "vision"};
  struct Case {
    const char* name;
    std::set<std::string> remotes;  // more than one: equal contexts, either may be held
    // A 0 here is an expected value and is compared like any other; it does not skip the check as
    // an empty features list does.
    std::int64_t context, output;
    Features features;              // empty: not checked here
    const char* provider_model_id;  // "": not checked here
  };
  // Some rows turn on spelling or owner. "claude-3.5-haiku" has a dot where the pattern
  // "claude-3-5-haiku*" has a dash, so no pattern touches it. "pixtral-12b" belongs to
  // "mistralai", so it keeps its own 32768 and does not take the 128000 of the "pixtral-12b*" row
  // under "mistral".
  const std::vector<Case> cases = {
      // The second registration only adds "streaming" to the first.
      {"deepseek-chat", {"deepseek"}, 163840, 163840, A, "deepseek/deepseek-chat"},
      {"step-3.5-flash", {"stepfun"}, 256000, 256000, A, "stepfun/step-3.5-flash"},
      {"DeepCoder-14B-Preview", {"together"}, 0, 0, A, "agentica-org/DeepCoder-14B-Preview"},
      {"sarvam-m", {"together"}, 0, 0, A, "sarvamai/sarvam-m"},
      // Over a hand-written pattern, whose limits stand.
      {"claude-opus-4.6", {"anthropic"}, 200000, 32768, {}, "anthropic/claude-opus-4.6"},
      {"claude-sonnet-4.5", {"anthropic"}, 200000, 16384, {}, ""},
      {"gemini-3-pro-image-preview",
       {"google"},
       1048576,
       65536,
       {},
       "google/gemini-3-pro-image-preview"},
      {"gemini-2.5-flash-image", {"google"}, 1048576, 65536, {}, ""},
      {"mistral-large-latest",
       {"mistral"},
       128000,
       8192,
       merged_mistral_large,
       "mistral-large-latest"},
      {"mistral-medium", {"mistral"}, 32000, 4096, {}, "mistral-medium"},
      // Matches no pattern.
      {"claude-3.5-haiku", {"anthropic"}, 200000, 8192, {}, ""},
      {"open-mistral-nemo", {"mistral"}, 0, 0, A, "open-mistral-nemo"},
      // The patterns are "mistral"'s alone.
      {"pixtral-12b", {"mistralai"}, 32768, 0, {}, "mistralai/pixtral-12b"},
      // Several remote ids: the larger context is held.
      {"mistral-large-2411", {"mistralai"}, 131072, 0, B, "mistralai/mistral-large-2411"},
      {"codestral-2508", {"mistralai"}, 256000, 0, B, ""},
      {"kimi-k2", {"moonshotai"}, 131000, 131072, B, "moonshotai/kimi-k2"},
      {"glm-4.6", {"z-ai"}, 204800, 204800, B, "z-ai/glm-4.6"},
      {"deepseek-v3.2", {"deepseek"}, 163840, 163840, B, ""},
      {"minimax-m2.7", {"minimax"}, 204800, 131072, B, ""},
      {"gpt-oss-120b", {"openai"}, 131072, 0, B, ""},
      {"qwen3-coder", {"qwen"}, 262144, 0, B, ""},
      {"auto", {"openrouter"}, 2000000, 0, Y, "openrouter/auto"},
      // Case makes another name.
      {"DeepSeek-R1", {"together"}, 0, 0, {}, "deepseek-ai/DeepSeek-R1"},
      {"deepseek-r1", {"deepseek"}, 64000, 16000, {}, ""},
      {"qwen3-32b", {"qwen"}, 40960, 40960, B, "qwen/qwen3-32b"},
      {"Qwen/Qwen3-32B", {"huggingface"}, 0, 0, B, "huggingface/Qwen/Qwen3-32B"},
      // Equal contexts: either owner.
      {"Qwen3-32B", {"deepinfra", "ovhcloud"}, 0, 0, A, ""},
      {"DeepSeek-R1-Distill-Llama-70B", {"deepinfra", "ovhcloud"}, 0, 0, {}, ""},
      {"Mistral-Nemo-Instruct-2407", {"deepinfra", "ovhcloud"}, 0, 0, A, ""},
      {"Mistral-Small-3.2-24B-Instruct-2506", {"deepinfra", "ovhcloud"}, 0, 0, A, ""},
      {"Mixtral-8x7B-Instruct-v0.1", {"deepinfra", "ovhcloud"}, 0, 0, A, ""},
      {"Qwen3-Embedding-8B", {"deepinfra", "ovhcloud"}, 0, 0, A, ""},
      {"bge-base-en-v1.5", {"deepinfra", "ovhcloud"}, 0, 0, A, ""},
      {"bge-m3", {"deepinfra", "ovhcloud"}, 0, 0, A, ""},
      {"Mistral-7B-Instruct-v0.3", {"ovhcloud", "together"}, 0, 0, A, ""},
      {"Qwen2.5-VL-72B-Instruct", {"ovhcloud", "together"}, 0, 0, A, ""},
      {"Llama-3.1-8B-Instruct", {"ovhcloud", "together"}, 0, 0, A, ""},
      {"Qwen3-Coder-30B-A3B-Instruct", {"ovhcloud", "together"}, 0, 0, A, ""},
      {"whisper-large-v3", {"ovhcloud", "together"}, 0, 0, A, ""},
      {"flux", {"deepinfra", "together"}, 0, 0, A, ""},
      {"reka-edge", {"reka", "rekaai"}, 16384, 16384, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The provider name is left empty because the lookup does not consult it.
    const auto found = GetProviderModelCapabilities("", c.name);
    // Has to be an ASSERT, since the lines below dereference the pointer. It ends the whole test,
    // so later cases do not run after a miss.
    ASSERT_NE(found, nullptr);
    // Shows that the exact key was found. If the record for "claude-opus-4.6" were gone, the
    // lookup would fall back to the pattern "claude-opus-4*" and return the id "claude-opus-4".
    EXPECT_EQ(found->model_id, c.name);
    // For equal contexts BuildFlatModelMap keeps the provider that comes first in byte order,
    // "deepinfra" before "ovhcloud". The test accepts either, so it does not depend on that order.
    EXPECT_TRUE(c.remotes.contains(MetaText(*found, "remote_provider")))
        << MetaText(*found, "remote_provider");
    EXPECT_EQ(found->max_context_tokens, c.context);
    EXPECT_EQ(found->max_output_tokens, c.output);
    if (!c.features.empty()) {
      EXPECT_EQ(FeaturesOf(*found), c.features);
    }
    if (*c.provider_model_id) {
      EXPECT_EQ(MetaText(*found, "provider_model_id"), c.provider_model_id);
    }
  }

  // A merged twin keeps its first record's metadata whole.
  const auto flash = GetProviderModelCapabilities("", "step-3.5-flash");
  EXPECT_EQ(MetaText(*flash, "last_verified_at"), "2026-03-12T14:49:49Z");
  // A pattern-merged record: the catalogue's name and metadata, the pattern's images.
  const auto pixtral = GetProviderModelCapabilities("", "pixtral-large-latest");
  // The 8 images and the four formats come from the "pixtral-large*" row. The name is the
  // catalogue's, as the row itself says "Pixtral Large".
  EXPECT_EQ(pixtral->max_images_per_request, 8);
  EXPECT_EQ(pixtral->supported_image_formats.size(), 4u);
  EXPECT_EQ(pixtral->model_name, "Pixtral Large Latest");
  // Pattern rows carry no metadata, so this value can only have come from the catalogue's record.
  EXPECT_EQ(MetaText(*pixtral, "remote_provider"), "mistral");
}

// Pins how names follow from ids. "-" and "_" become spaces while "/" and ":" stay and start no
// new word, so "it:free" gives "It:free". Some short words go to full capitals, such as "GLM",
// "HF" and "MAX". A year and month at the end goes together with the version before it:
// "jamba-large-1.7-2025-07" gives "Jamba Large", but "jamba-large-1.7" keeps its "1.7".
TEST(Catalogue, DisplayNamesOfTheRecords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gemma-3-12b-it:free", "Gemma 3 12b It:free"},
      {"llemma_7b", "Llemma 7b"},
      {"fireworks/models/gpt-oss-120b", "Fireworks/models/gpt OSS 120b"},
      {"FLUX-2-max", "FLUX 2 MAX"},
      {"glm-4.6", "GLM 4.6"},
      {"rnj-1", "RNJ 1"},
      {"jamba-large-1.7-2025-07", "Jamba Large"},
      {"jamba-mini-2-2026-01", "Jamba Mini"},
      {"jamba-large-1.7", "Jamba Large 1.7"},
      {"Meta-Llama-3_3-70B-Instruct", "Meta Llama 3 3 70B Instruct"},
      {"nv-mistralai/mistral-nemo-12b-instruct", "NV Mistralai/mistral Nemo 12b Instruct"},
      {"meta-llama/Llama-2-7b-hf", "Meta Llama/Llama 2 7b HF"},
      {"glm-4.5-air:free", "GLM 4.5 Air:free"},
      {"nemotron-nano-12b-v2-vl", "Nemotron Nano 12b V2 VL"},
  };
  for (const auto& [id, want] : cases) {
    const auto found = GetProviderModelCapabilities("", id);
    ASSERT_NE(found, nullptr) << id;
    EXPECT_EQ(found->model_name, want) << id;
  }
  const auto jamba = GetProviderModelCapabilities("", "jamba-large-1.7-2025-07");
  // The family is cut at the same place as the display name, while the undated "jamba-large-1.7"
  // carries no family.
  EXPECT_EQ(MetaText(*jamba, "family"), "jamba-large");
  // The results are dereferenced unchecked here; the loop above has already asserted that both ids
  // are found.
  EXPECT_EQ(MetaText(*GetProviderModelCapabilities("", "jamba-large-1.7"), "family"), "(none)");
  EXPECT_EQ(MetaText(*GetProviderModelCapabilities("", "rnj-1"), "family"), "rnj-1");
}

}  // namespace
}  // namespace providers
