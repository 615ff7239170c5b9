// The model capability registry: what a model can do and how large a request
// to it may be, looked up by model name. Built once, on the first lookup, from
// the hand-written name patterns and the compiled-in catalogue; never changed
// afterwards, so lookups from any thread need no lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schemas/model_capabilities.h"

namespace providers {

using ProviderCapabilitiesPtr = std::shared_ptr<schemas::ProviderCapabilities>;
// Shared by every caller; the registry owns it and nobody changes it.
using ModelCapabilitiesView = std::shared_ptr<const schemas::ModelCapabilities>;

struct CapabilityRegistry {
  // Byte order on both keys, so the flat map's tie-breaking is the same in every run.
  std::map<std::string, ProviderCapabilitiesPtr, std::less<>> providers_by_remote_id;
  // Normalised base URL (and its form without a trailing version) to its provider.
  std::map<std::string, ProviderCapabilitiesPtr, std::less<>> providers_by_base_url;
  // Every provider's keys, one record per key: the larger context window wins.
  std::map<std::string, schemas::ModelCapabilitiesPtr, std::less<>> models_by_name;
  // The keys of models_by_name that are patterns, most specific first, then in
  // byte order: a name without an exact key only ever matches one of these.
  std::vector<std::pair<std::string, schemas::ModelCapabilitiesPtr>> wildcard_keys;

  // The entry of the trimmed id, made (named `name`, else the id) when missing;
  // an existing entry only gains a name when its own is empty. A blank id: null.
  ProviderCapabilitiesPtr ProviderForRemoteID(std::string_view id, std::string_view name);
  // Files the provider under every expanded form of the URLs; a later claim of
  // an alias replaces an earlier one.
  void RegisterBaseURLAliases(std::string_view id, std::string_view name,
                              const std::vector<std::string>& urls);
  // Fills models_by_name and wildcard_keys from the providers' key maps.
  void BuildFlatModelMap();
};

// The process's registry, built under a once-only guard by the first caller.
const CapabilityRegistry& CapabilityRegistryInstance();
// A registry built from scratch, the way the instance is; for tests and benchmarks.
std::unique_ptr<CapabilityRegistry> BuildCapabilityRegistry();

// The record of the model name (trimmed); the provider name is not consulted.
ModelCapabilitiesView GetProviderModelCapabilities(std::string_view provider_name,
                                                   std::string_view model_name);
// Exact key first, else the matching pattern with the most non-"*" characters
// (ties: the key smaller in byte order). Null for a null registry or blank name.
ModelCapabilitiesView GetModelCapabilitiesByName(const CapabilityRegistry* registry,
                                                 std::string_view name);

// The build's steps, in order; each does nothing for a null registry.
void RegisterManualCapabilityProviders(CapabilityRegistry* registry);
void RegisterManualCapabilityPatterns(CapabilityRegistry* registry);
// The compiled-in catalogue: its providers, then its model records.
void AugmentGeneratedCapabilities(CapabilityRegistry* registry);

// The catalogue's two ways in.
void RegisterGeneratedProvider(CapabilityRegistry* registry, std::string_view remote_id,
                               std::string_view display_name, std::string_view base_url,
                               std::string_view models_url);
// The registry keeps a merged copy; `record` is not retained.
void RegisterGeneratedModel(CapabilityRegistry* registry, std::string_view remote_id,
                            const schemas::ModelCapabilitiesPtr& record);

// Base-URL forms under which a provider is filed.
// Lower-case scheme and host, cleaned path without a trailing "/", no user,
// query or fragment; a text that is no URL with a host loses trailing "/" only.
std::string NormalizeCapabilityBaseURL(std::string_view url);
// The normalised URL without a final "/v1" or "/v1beta"; empty when it has neither.
std::string TrimTerminalVersionSegment(std::string_view url);
// The API base behind a models listing URL ("/models", "/api/tags", "/catalog/models").
std::string DeriveCapabilityBaseURLFromModelsEndpoint(std::string_view url);
// Each URL normalised and without its version, deduplicated, in byte order.
std::vector<std::string> ExpandCapabilityBaseURLAliases(const std::vector<std::string>& urls);

}  // namespace providers
