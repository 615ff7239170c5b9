// The name patterns written by hand for the four providers whose model
// families are known here; the catalogue's records of those providers merge
// over them.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "providers/capability_registry.h"
#include "providers/hosts.h"

namespace providers {
namespace {

// 20 * 1024 * 1024 bytes.
constexpr std::int64_t k20MiB = 20971520;

// One hand-written pattern. The key is what names are matched against, while the id goes into the
// record, so a name found only through "gpt-4o*" comes back with the id "gpt-4o". The views point
// at string literals, which lets the tables be constexpr.
struct PatternRow {
  std::string_view key;
  std::string_view id;
  std::string_view name;
  std::string_view features;  // space-separated
  // 0 in a limit means that the row states none. When a catalogue record merges over the row, only
  // non-zero limits stand.
  std::int64_t context = 0;
  std::int64_t output = 0;
  std::int64_t image_bytes = 0;
  std::int64_t images = 0;
  std::string_view image_formats;  // space-separated
  std::string_view audio_formats;
};

struct PatternTable {
  std::string_view id;
  std::string_view name;
  // The span does not own the rows. They have to be arrays that live as long as the program, as
  // the constexpr ones below do.
  std::span<const PatternRow> rows;
};

constexpr std::string_view kFourImageFormats = "png jpeg gif webp";

// Order within the table does not decide a match; the number of characters other than "*" does.
// "gpt-4o-mini-x" fits "gpt-4o*" with 6 and "gpt-4o-mini*" with 11, so the second is used. "gpt-4"
// is the one key in these tables without a "*": it leaves dated names such as "gpt-4-0314" alone,
// and a "*" added there would change their limits.
constexpr PatternRow kOpenAIRows[] = {
    {"gpt-4o*", "gpt-4o", "GPT-4o",
     "text_input text_output vision audio_input audio_output tool_calls streaming json_mode "
     "structured_output system_prompt",
     128000, 16384, k20MiB, 10, kFourImageFormats, "wav mp3"},
    {"gpt-4o-mini*", "gpt-4o-mini", "GPT-4o Mini",
     "text_input text_output vision tool_calls streaming json_mode structured_output system_prompt",
     128000, 16384, k20MiB, 10, kFourImageFormats, ""},
    {"gpt-4-turbo*", "gpt-4-turbo", "GPT-4 Turbo",
     "text_input text_output vision tool_calls streaming json_mode structured_output system_prompt",
     128000, 4096, k20MiB, 10, kFourImageFormats, ""},
    {"gpt-4", "gpt-4", "GPT-4",
     "text_input text_output tool_calls streaming json_mode system_prompt", 8192, 8192, 0, 0, "",
     ""},
    {"gpt-4-vision*", "gpt-4-vision-preview", "GPT-4 Vision",
     "text_input text_output vision streaming system_prompt", 128000, 4096, k20MiB, 0,
     kFourImageFormats, ""},
    {"gpt-3.5-turbo*", "gpt-3.5-turbo", "GPT-3.5 Turbo",
     "text_input text_output tool_calls streaming json_mode system_prompt", 16385, 4096, 0, 0, "",
     ""},
    {"o1*", "o1", "O1 (Reasoning)", "text_input text_output vision streaming reasoning", 200000,
     100000, 0, 0, kFourImageFormats, ""},
    {"o3*", "o3", "O3 (Reasoning)", "text_input text_output vision tool_calls streaming reasoning",
     200000, 100000, 0, 0, kFourImageFormats, ""},
    {"gpt-4.1*", "gpt-4.1", "GPT-4.1",
     "text_input text_output vision audio_input tool_calls streaming json_mode structured_output "
     "system_prompt",
     1047576, 32768, 0, 0, kFourImageFormats, "wav mp3"},
    {"gpt-5*", "gpt-5", "GPT-5",
     "text_input text_output vision audio_input audio_output tool_calls streaming json_mode "
     "structured_output system_prompt reasoning",
     1047576, 32768, 0, 0, kFourImageFormats, "wav mp3"},
};

// The older families are spelled with dashes, so "claude-3-5-haiku*" does not match
// "claude-3.5-haiku". "claude-sonnet-4*" does take in "claude-sonnet-4.5", which gets its 200000
// and 16384. Because the match is by prefix, a later version under the same prefix picks up these
// limits as well.
constexpr PatternRow kAnthropicRows[] = {
    {"claude-3-5-sonnet*", "claude-3-5-sonnet", "Claude 3.5 Sonnet",
     "text_input text_output vision documents tool_calls streaming json_mode structured_output "
     "system_prompt",
     200000, 8192, k20MiB, 20, kFourImageFormats, ""},
    {"claude-3-5-haiku*", "claude-3-5-haiku", "Claude 3.5 Haiku",
     "text_input text_output vision tool_calls streaming json_mode structured_output system_prompt",
     200000, 8192, 0, 20, kFourImageFormats, ""},
    {"claude-3-opus*", "claude-3-opus", "Claude 3 Opus",
     "text_input text_output vision documents tool_calls streaming json_mode structured_output "
     "system_prompt",
     200000, 4096, 0, 20, kFourImageFormats, ""},
    {"claude-3-sonnet*", "claude-3-sonnet", "Claude 3 Sonnet",
     "text_input text_output vision tool_calls streaming json_mode structured_output system_prompt",
     200000, 4096, 0, 20, kFourImageFormats, ""},
    {"claude-3-haiku*", "claude-3-haiku", "Claude 3 Haiku",
     "text_input text_output vision tool_calls streaming json_mode structured_output system_prompt",
     200000, 4096, 0, 20, kFourImageFormats, ""},
    {"claude-sonnet-4*", "claude-sonnet-4", "Claude Sonnet 4",
     "text_input text_output vision documents tool_calls streaming json_mode structured_output "
     "system_prompt reasoning",
     200000, 16384, 0, 20, kFourImageFormats, ""},
    {"claude-opus-4*", "claude-opus-4", "Claude Opus 4",
     "text_input text_output vision documents tool_calls streaming json_mode structured_output "
     "system_prompt reasoning",
     200000, 32768, 0, 20, kFourImageFormats, ""},
    {"claude-2*", "claude-2", "Claude 2", "text_input text_output streaming system_prompt", 100000,
     4096, 0, 0, "", ""},
};

// "gemini-2.5-flash-image" begins with "gemini-2.5-flash", so it gets that row's 1048576 and 65536
// and nothing from the image row. The text rows leave the image formats empty, which gives their
// records an empty list even though they have "vision".
constexpr PatternRow kGoogleRows[] = {
    {"gemini-2.5-flash*", "gemini-2.5-flash", "Gemini 2.5 Flash",
     "text_input text_output vision audio_input tool_calls streaming json_mode structured_output "
     "system_prompt",
     1048576, 65536, 0, 0, "", ""},
    {"gemini-2.5-pro*", "gemini-2.5-pro", "Gemini 2.5 Pro",
     "text_input text_output vision audio_input tool_calls streaming json_mode structured_output "
     "system_prompt",
     1048576, 65536, 0, 0, "", ""},
    {"gemini-3*", "gemini-3", "Gemini 3",
     "text_input text_output vision audio_input tool_calls streaming json_mode structured_output "
     "system_prompt",
     1048576, 65536, 0, 0, "", ""},
    // Only the last "*" is a wildcard: this key matches names that begin
    // with "gemini-*-image", inner "*" included.
    {"gemini-*-image*", "gemini-image", "Gemini Image",
     "text_input text_output vision system_prompt", 0, 0, 0, 14, "png", ""},
    {"imagen-*", "imagen", "Imagen", "text_input text_output", 0, 0, 0, 0, "png", ""},
};

// Catalogue records merge over these rows only under the remote id "mistral"; those of "mistralai"
// are a separate provider and keep their own limits. A lookup without an exact key, however, tries
// these patterns whatever the provider. "open-mistral-nemo" fits none of them, as the nearest key
// is "open-mistral-7b*".
constexpr PatternRow kMistralRows[] = {
    {"mistral-large*", "mistral-large", "Mistral Large",
     "text_input text_output vision tool_calls streaming json_mode structured_output system_prompt",
     128000, 8192, 0, 0, kFourImageFormats, ""},
    {"mistral-medium*", "mistral-medium", "Mistral Medium",
     "text_input text_output tool_calls streaming json_mode system_prompt", 32000, 4096, 0, 0, "",
     ""},
    {"mistral-small*", "mistral-small", "Mistral Small",
     "text_input text_output tool_calls streaming json_mode system_prompt", 32000, 4096, 0, 0, "",
     ""},
    {"pixtral-large*", "pixtral-large", "Pixtral Large",
     "text_input text_output vision tool_calls streaming json_mode structured_output system_prompt",
     128000, 8192, 0, 8, kFourImageFormats, ""},
    {"pixtral-12b*", "pixtral-12b", "Pixtral 12B",
     "text_input text_output vision streaming system_prompt", 128000, 4096, 0, 8, kFourImageFormats,
     ""},
    {"codestral*", "codestral", "Codestral", "text_input text_output streaming system_prompt",
     32000, 8192, 0, 0, "", ""},
    {"ministral-8b*", "ministral-8b", "Ministral 8B",
     "text_input text_output tool_calls streaming json_mode system_prompt", 128000, 4096, 0, 0, "",
     ""},
    {"ministral-3b*", "ministral-3b", "Ministral 3B",
     "text_input text_output streaming system_prompt", 128000, 4096, 0, 0, "", ""},
    {"open-mistral-7b*", "open-mistral-7b", "Open Mistral 7B",
     "text_input text_output streaming system_prompt", 32000, 4096, 0, 0, "", ""},
    {"open-mixtral-8x7b*", "open-mixtral-8x7b", "Open Mixtral 8x7B",
     "text_input text_output tool_calls streaming json_mode system_prompt", 32000, 4096, 0, 0, "",
     ""},
    {"open-mixtral-8x22b*", "open-mixtral-8x22b", "Open Mixtral 8x22B",
     "text_input text_output tool_calls streaming json_mode system_prompt", 65536, 4096, 0, 0, "",
     ""},
};

// The ids have to equal the catalogue's remote ids, since a record merges over a pattern only
// within the same provider entry. The names given here are set before the catalogue runs and are
// not replaced by it.
constexpr PatternTable kTables[] = {
    {"openai", "OpenAI", kOpenAIRows},
    {"anthropic", "Anthropic", kAnthropicRows},
    {"google", "Google Gemini", kGoogleRows},
    {"mistral", "Mistral AI", kMistralRows},
};

// Splits at spaces: "wav mp3" gives "wav", then "mp3". A space at the front of the remaining text
// adds no word, so doubled spaces do no harm, and empty text gives an empty list.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto space = text.find(' ');
    if (space != 0) out.emplace_back(text.substr(0, space));
    // Needed to end the loop. Without it npos + 1 would wrap to 0, nothing would be removed and
    // the last word would be added for ever.
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

// Makes a new record on each call, so registries built side by side share none. The metadata stays
// empty, which is how the tests tell a pattern from a catalogue record.
schemas::ModelCapabilitiesPtr RecordOf(const PatternRow& row) {
  auto record = std::make_shared<schemas::ModelCapabilities>();
  record->model_id = std::string(row.id);
  record->model_name = std::string(row.name);
  for (auto& feature : Words(row.features)) {
    // A word listed twice in a row has no further effect, as emplace leaves the first entry in
    // place.
    record->features.emplace(std::move(feature), true);
  }
  record->max_context_tokens = row.context;
  record->max_output_tokens = row.output;
  record->max_image_size = row.image_bytes;
  record->max_images_per_request = row.images;
  record->supported_image_formats = Words(row.image_formats);
  record->supported_audio_formats = Words(row.audio_formats);
  return record;
}

}  // namespace

void RegisterManualCapabilityProviders(CapabilityRegistry* registry) {
  if (registry == nullptr) return;
  const std::string gemini(hosts::kGemini);
  // Also makes the "google" entry, which the pattern step then finds and fills. The first URL is
  // filed without its "/v1beta" too; the second ends in "/openai", so it has no final version to
  // drop.
  registry->RegisterBaseURLAliases("google", "Google Gemini",
                                   {gemini + "/v1beta", gemini + "/v1beta/openai"});
}

void RegisterManualCapabilityPatterns(CapabilityRegistry* registry) {
  if (registry == nullptr) return;
  for (const auto& table : kTables) {
    // Not checked for null, because that comes back only for a blank id and the four ids in
    // kTables are not blank.
    auto entry = registry->ProviderForRemoteID(table.id, table.name);
    entry->supports_streaming = true;
    for (const auto& row : table.rows) {
      // Filed under the key and not the id: under "gpt-4o" the row would answer to that one name
      // and no longer act as a pattern.
      entry->RegisterModel(std::string(row.key), RecordOf(row));
    }
  }
}

}  // namespace providers
