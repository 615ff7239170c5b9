// Writes the catalogue as constant rows and the one loop that registers them.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "providers/catalogue/catalogue.h"

namespace providers::catalogue {
namespace {

// A C++ string literal; the texts are UTF-8 and pass through unchanged.
std::string Literal(std::string_view text) {
  std::string out = "\"";
  // Bytes of 0x80 and above must be compared as unsigned: where char is signed they are negative
  // and would be taken for control characters, which would break up the UTF-8 text.
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Three octal digits are written every time because an octal escape ends after three. A tab
      // followed by the character 7 becomes \0117 and reads back as those two characters; a
      // shorter \117 would read back as one other character.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + '"';
}

// The rows further down are filled by position, so the member order of these two structs must
// match the order in which EmitCapabilitiesSource writes the values. A member added, removed or
// moved here needs the same change there.
constexpr std::string_view kPrologue =
    R"(// Generated from providers/catalogue/providers.tsv and models.tsv by
// capabilities_generate; edit the tables, not this file.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "providers/capability_registry.h"
#include "providers/hosts.h"

namespace providers {
namespace {

struct CatalogueProvider {
  std::string_view remote_id, display_name, base_origin, base_path, models_origin, models_path;
};

struct CatalogueModel {
  std::string_view remote_id, model_id, display_name;
  std::int64_t context, output;
  int set;
  std::string_view provider_model_id, updated_at, last_verified_at, family;
};

constexpr std::string_view kSourcePath = "/api/public/orlune/resources/models";
constexpr std::string_view kProbedAt = "2026-04-06T09:00:10Z";

)";

// Uses kProviders, kModels and kSets by name, so it can only follow the tables. The emitted
// function registers the providers ahead of the models and leaves "family" out of a model's
// metadata when its column is empty.
constexpr std::string_view kEpilogue = R"(
std::string Url(std::string_view origin, std::string_view path) {
  return std::string(origin).append(path);
}

}  // namespace

void AugmentGeneratedCapabilities(CapabilityRegistry* registry) {
  if (registry == nullptr) return;
  for (const auto& p : kProviders) {
    RegisterGeneratedProvider(registry, p.remote_id, p.display_name,
                              Url(p.base_origin, p.base_path), Url(p.models_origin, p.models_path));
  }
  const std::string source = Url(hosts::kCatalogueSource, kSourcePath);
  for (const auto& m : kModels) {
    auto record = std::make_shared<schemas::ModelCapabilities>();
    record->model_id = std::string(m.model_id);
    record->model_name = std::string(m.display_name);
    record->max_context_tokens = m.context;
    record->max_output_tokens = m.output;
    for (const auto feature : kSets[m.set]) record->features.emplace(feature, true);
    auto& meta = record->metadata;
    meta.emplace("provider_model_id", m.provider_model_id);
    meta.emplace("remote_provider", m.remote_id);
    meta.emplace("source", source);
    meta.emplace("probed_at", kProbedAt);
    meta.emplace("updated_at", m.updated_at);
    meta.emplace("last_verified_at", m.last_verified_at);
    if (!m.family.empty()) meta.emplace("family", m.family);
    RegisterGeneratedModel(registry, m.remote_id, record);
  }
}

}  // namespace providers
)";

}  // namespace

// Builds the whole source in one string, each part declared before the next one needs it: the
// feature sets, the kSets table over them, the provider rows, the model rows and the registering
// loop. The rows keep the order of the input vectors.
std::string EmitCapabilitiesSource(const std::vector<ProviderRow>& providers,
                                   const std::vector<ModelRow>& models) {
  std::string out(kPrologue);
  const auto& sets = FeatureSets();
  for (int i = 0; i < kSetCount; ++i) {
    // Set i is named by a letter, so 0 gives kSetA and 1 gives kSetB, matching the letters that
    // the model rows carry.
    out +=
        "constexpr std::string_view kSet" + std::string(1, static_cast<char>('A' + i)) + "[] = {";
    for (std::size_t j = 0; j < sets[i].size(); ++j)
      out += (j ? ", " : "") + Literal(sets[i][j]);
    out += "};\n";
  }
  out += "constexpr std::span<const std::string_view> kSets[] = {";
  for (int i = 0; i < kSetCount; ++i) {
    // The separator is made a std::string first because two plain character literals cannot be
    // joined with +.
    out += std::string(i ? ", " : "") + "kSet" + std::string(1, static_cast<char>('A' + i));
  }
  out += "};\n\nconstexpr CatalogueProvider kProviders[] = {\n";
  // The two origins are written unquoted, as names inside `hosts`, so each must name a constant
  // there that the generated file can see; a wrong name shows up only when that file is compiled.
  // The paths are quoted text.
  for (const auto& p : providers) {
    out += "    {" + Literal(p.remote_id) + ", " + Literal(p.display_name) +
           ", hosts::" + p.base_origin + ", " + Literal(p.base_path) +
           ", hosts::" + p.models_origin + ", " + Literal(p.models_path) + "},\n";
  }
  out += "};\n\nconstexpr CatalogueModel kModels[] = {\n";
  for (const auto& m : models) {
    // A row without a name gets one derived from its model id. The set letter becomes an index
    // into kSets, 'A' giving 0, so it must be one of the kSetCount letters used above.
    out += "    {" + Literal(m.remote_id) + ", " + Literal(m.model_id) + ", " +
           Literal(m.name.empty() ? DisplayName(m.model_id) : m.name) + ", " +
           std::to_string(m.context) + ", " + std::to_string(m.output) + ", " +
           std::to_string(m.set - 'A') + ", " + Literal(m.provider_model_id) + ", " +
           Literal(m.updated_at) + ", " + Literal(m.last_verified_at) + ", " + Literal(m.family) +
           "},\n";
  }
  out += "};\n";
  out += kEpilogue;
  return out;
}

}  // namespace providers::catalogue
