/*
 * Decides what a model can do by matching its identifier against registered patterns and merging
 * capability records. An observation starts from the entry under its exact identifier or, failing
 * that, from the best wildcard match, and the merged record is stored under the identifier.
 * Merging works on a clone, so records reached through shared pointers keep their values. The JSON
 * functions at the end take their keys from one field list.
 */
#include "schemas/model_capabilities.h"

#include <algorithm>

#include "base/utf8.h"
#include "schemas/json_fields.h"

namespace schemas {

bool MatchModelPattern(std::string_view pattern, std::string_view id) {
  if (pattern == id) return true;
  // Must come before back() and front(), which are undefined on an empty view.
  if (pattern.empty()) return false;
  // The trailing star is tested first, so "*mid*" takes "*mid-x" but not "a-mid-x". A lone "*"
  // leaves an empty prefix, which every identifier starts with.
  if (pattern.back() == '*') return id.starts_with(pattern.substr(0, pattern.size() - 1));
  if (pattern.front() == '*') return id.ends_with(pattern.substr(1));
  return false;
}

int PatternSpecificity(std::string_view pattern) {
  int count = 0;
  while (!pattern.empty()) {
    // Counts code points rather than bytes, so "ünï*" scores 3 and not 5.
    const auto [cp, len] = base::DecodeUtf8(pattern);
    if (cp != U'*') ++count;
    pattern.remove_prefix(len);
  }
  return count;
}

std::vector<std::string> MergeStringSlices(const std::vector<std::string>& a,
                                           const std::vector<std::string>& b) {
  std::vector<std::string> out = a;
  for (const auto& v : b) {
    // Searches the growing result, so repeats within b are dropped too, while repeats already in a
    // stay.
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  return out;
}

ModelCapabilitiesPtr CloneModelCapabilities(const ModelCapabilitiesPtr& m) {
  if (!m) return nullptr;
  return std::make_shared<ModelCapabilities>(*m);
}

ModelCapabilitiesPtr MergeModelCapabilities(const ModelCapabilitiesPtr& base,
                                            const ModelCapabilitiesPtr& overlay) {
  // With both sides null the clone is null as well.
  if (!base) return CloneModelCapabilities(overlay);
  if (!overlay) return CloneModelCapabilities(base);
  auto out = CloneModelCapabilities(base);
  if (!overlay->model_id.empty()) out->model_id = overlay->model_id;
  if (!overlay->model_name.empty()) out->model_name = overlay->model_name;
  for (const auto& [feature, on] : overlay->features) {
    // A false entry is skipped entirely: it neither turns a feature off nor adds its key.
    if (on) out->features[feature] = true;
  }
  for (auto [mine, theirs] :
       {std::pair{&out->max_context_tokens, overlay->max_context_tokens},
        std::pair{&out->max_output_tokens, overlay->max_output_tokens},
        std::pair{&out->max_image_size, overlay->max_image_size},
        std::pair{&out->max_images_per_request, overlay->max_images_per_request}}) {
    // A non-zero base limit stays even when the overlay's is larger.
    if (*mine == 0) *mine = theirs;
  }
  out->supported_image_formats =
      MergeStringSlices(base->supported_image_formats, overlay->supported_image_formats);
  out->supported_audio_formats =
      MergeStringSlices(base->supported_audio_formats, overlay->supported_audio_formats);
  for (const auto& [key, value] : overlay->metadata)
    out->metadata.emplace(key, value);
  return out;
}

void ProviderCapabilities::RegisterModel(const std::string& pattern, ModelCapabilitiesPtr caps) {
  patterns_[pattern] = std::move(caps);
}

std::pair<std::string, ModelCapabilitiesPtr> ProviderCapabilities::FindBestPatternMatch(
    std::string_view id) const {
  // Starts below zero so that "*", which scores 0, can still be chosen.
  int best_score = -1;
  const std::string* best_pattern = nullptr;
  ModelCapabilitiesPtr best;
  for (const auto& [pattern, caps] : patterns_) {
    if (pattern == id || !MatchModelPattern(pattern, id)) continue;
    const int score = PatternSpecificity(pattern);
    if (score > best_score ||
        (score == best_score && (best_pattern == nullptr || pattern < *best_pattern))) {
      best_score = score;
      best_pattern = &pattern;
      best = caps;
    }
  }
  // Tests the pattern and not the record, since a null record can be registered.
  if (best_pattern == nullptr) return {"", nullptr};
  return {*best_pattern, best};
}

void ProviderCapabilities::AugmentObservedModel(const std::string& id,
                                                const ModelCapabilitiesPtr& observed) {
  if (id.empty() || !observed) return;
  ModelCapabilitiesPtr base;
  if (auto it = patterns_.find(id); it != patterns_.end()) {
    base = it->second;
  } else {
    base = FindBestPatternMatch(id).second;
  }
  // The observation is the overlay, so it fills gaps and replaces names. Later calls find this
  // entry first and no longer see changes to the pattern's record.
  patterns_[id] = MergeModelCapabilities(base, observed);
}

std::shared_ptr<ProviderCapabilities> NewProviderCapabilities(std::string provider_id,
                                                              std::string provider_name) {
  return std::make_shared<ProviderCapabilities>(std::move(provider_id), std::move(provider_name));
}

namespace {

// R is const when writing and mutable when reading. The order here is the key order of the output.
template <typename F, typename R>
void ModelCapabilitiesFields(F& field, R& r) {
  field("model_id", r.model_id);
  field("model_name", r.model_name);
  field("features", r.features);
  field("max_context_tokens", r.max_context_tokens, json::kOmitEmpty);
  field("max_output_tokens", r.max_output_tokens, json::kOmitEmpty);
  field("max_image_size", r.max_image_size, json::kOmitEmpty);
  field("max_images_per_request", r.max_images_per_request, json::kOmitEmpty);
  field("supported_image_formats", r.supported_image_formats, json::kOmitEmpty);
  field("supported_audio_formats", r.supported_audio_formats, json::kOmitEmpty);
  field("metadata", r.metadata, json::kOmitEmpty);
}

}  // namespace

SCHEMAS_JSON_FROM_FIELDS(ModelCapabilities, ModelCapabilitiesFields)

void to_json(base::OrderedJson& j, const ProviderCapabilities& p) {
  // The registered patterns are left out of the JSON.
  j = base::OrderedJson::object();
  json::Put(j, "provider_id", p.provider_id);
  json::Put(j, "provider_name", p.provider_name);
  json::Put(j, "supports_streaming", p.supports_streaming);
}

}  // namespace schemas
