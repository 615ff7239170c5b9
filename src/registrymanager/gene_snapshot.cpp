/*
 * Builds a detached copy of a gene: plain fields are assigned one by one, then the four statistics
 * maps are rebuilt with records of their own. Sharing the records would let later counts on the
 * live gene change a copy already handed out.
 */
#include <shared_mutex>

#include "registrymanager/registries.h"

namespace registrymanager {
namespace {

// New records with the same counters; entries without a record are left out.
template <typename Stats>
void CopyStats(const std::map<std::string, std::shared_ptr<Stats>>& from,
               std::map<std::string, std::shared_ptr<Stats>>& to) {
  for (const auto& [name, stats] : from) {
    if (stats) to.emplace(name, std::make_shared<Stats>(*stats));
  }
}

}  // namespace

schemas::WASMGenePtr SnapshotGene(const schemas::WASMGenePtr& gene) {
  if (!gene) return nullptr;
  auto copy = std::make_shared<schemas::WASMGene>();
  copy->file_name = gene->file_name;
  copy->version = gene->version;
  copy->author = gene->author;
  copy->description = gene->description;
  copy->data_space = gene->data_space;
  copy->name = gene->name;
  copy->secrets_description = gene->secrets_description;
  copy->settings_description = gene->settings_description;
  copy->imports_called = gene->imports_called;
  copy->tools = gene->tools;
  copy->prompts = gene->prompts;
  copy->resources = gene->resources;
  copy->permissions_needed = gene->permissions_needed;
  copy->secrets = gene->secrets;
  copy->settings = gene->settings;
  // Only the source needs locking, since no other thread can see the new copy yet. Other readers
  // may still enter, but exclusive holders wait until the counters are copied.
  std::shared_lock lock(gene->stats_lock);
  CopyStats(gene->tool_stats, copy->tool_stats);
  CopyStats(gene->prompt_stats, copy->prompt_stats);
  CopyStats(gene->resource_stats, copy->resource_stats);
  CopyStats(gene->flow_stats, copy->flow_stats);
  return copy;
}

}  // namespace registrymanager
