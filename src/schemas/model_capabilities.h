// What a language model can do, and the model-name patterns of a provider.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace schemas {

// "text_input", "text_output", "system_prompt", "streaming", "vision",
// "reasoning", "documents", "video_input", "audio_input", "audio_output",
// "image_output", "tool_calls", "structured_output", "json_mode".
using Feature = std::string;

struct ModelCapabilities {
  std::string model_id;
  std::string model_name;
  std::map<Feature, bool> features;
  std::int64_t max_context_tokens = 0;  // 0: none given
  std::int64_t max_output_tokens = 0;
  std::int64_t max_image_size = 0;
  std::int64_t max_images_per_request = 0;
  std::vector<std::string> supported_image_formats;
  std::vector<std::string> supported_audio_formats;
  std::map<std::string, base::Json> metadata;
};

using ModelCapabilitiesPtr = std::shared_ptr<ModelCapabilities>;

void to_json(base::OrderedJson& j, const ModelCapabilities& m);
void from_json(const base::Json& j, ModelCapabilities& m);

// A pattern is an exact identifier, a prefix pattern ending in "*" or a suffix
// pattern beginning with "*" (and not ending in one). Byte-wise, case-sensitive.
bool MatchModelPattern(std::string_view pattern, std::string_view id);
// The number of code points of the pattern that are not "*".
int PatternSpecificity(std::string_view pattern);

// Overlay wins on names and fills zero limits; features only ever turn on;
// lists are merged without repeats; metadata keeps the base's values.
ModelCapabilitiesPtr MergeModelCapabilities(const ModelCapabilitiesPtr& base,
                                            const ModelCapabilitiesPtr& overlay);
ModelCapabilitiesPtr CloneModelCapabilities(const ModelCapabilitiesPtr& m);
std::vector<std::string> MergeStringSlices(const std::vector<std::string>& a,
                                           const std::vector<std::string>& b);

// No lock of its own: built once, then only read; whoever changes a shared
// one must serialise the changes.
class ProviderCapabilities {
 public:
  ProviderCapabilities(std::string id, std::string name)
      : provider_id(std::move(id)), provider_name(std::move(name)) {}

  std::string provider_id;
  std::string provider_name;
  bool supports_streaming = false;

  // Stores the record under the pattern, replacing what was there.
  void RegisterModel(const std::string& pattern, ModelCapabilitiesPtr caps);
  const std::map<std::string, ModelCapabilitiesPtr>& ExportModels() const { return patterns_; }
  // Merges an observation into the entry stored under the exact identifier,
  // starting from the best wildcard match when there is no such entry yet.
  void AugmentObservedModel(const std::string& id, const ModelCapabilitiesPtr& observed);
  // The most specific wildcard pattern that matches (ties: the smaller
  // pattern in byte order); an exact entry for the identifier is skipped.
  std::pair<std::string, ModelCapabilitiesPtr> FindBestPatternMatch(std::string_view id) const;

 private:
  std::map<std::string, ModelCapabilitiesPtr> patterns_;
};

std::shared_ptr<ProviderCapabilities> NewProviderCapabilities(std::string provider_id,
                                                              std::string provider_name);

void to_json(base::OrderedJson& j, const ProviderCapabilities& p);

}  // namespace schemas
