/*
 * Keeps one process-wide map from generated ids to label tables, so that a string in JSON metadata
 * can lead back to a live table. RunToolLabels enters its table on construction and erases it on
 * destruction, and ToolLabelsFromMetadata looks it up.
 */
#include "flowmanager/blocks/tool_labels.h"

#include <atomic>
#include <map>

namespace flowmanager::blocks {
namespace {

struct Tables {
  std::mutex mu;
  // Weak, so that the map itself never keeps a table alive.
  std::map<std::string, std::weak_ptr<ToolLabels>> by_id;
};

Tables& Registry() {
  static Tables* tables = new Tables();  // never destroyed: runs may end during exit
  return *tables;
}

}  // namespace

void ToolLabels::Set(const std::string& key, const std::string& value) {
  std::lock_guard guard(mu_);
  labels_[key] = value;
}

TextMap ToolLabels::Snapshot() const {
  std::lock_guard guard(mu_);
  return labels_;
}

RunToolLabels::RunToolLabels() : table_(std::make_shared<ToolLabels>()) {
  static std::atomic<std::uint64_t> next{1};
  id_ = "tool-labels-" + std::to_string(next.fetch_add(1));
  std::lock_guard guard(Registry().mu);
  Registry().by_id[id_] = table_;
}

RunToolLabels::~RunToolLabels() {
  std::lock_guard guard(Registry().mu);
  Registry().by_id.erase(id_);
}

std::shared_ptr<ToolLabels> ToolLabelsFromMetadata(const base::Json& metadata) {
  if (!metadata.is_object()) return nullptr;
  const auto id = metadata.find("tool_labels");
  if (id == metadata.end() || !id->is_string()) return nullptr;
  std::lock_guard guard(Registry().mu);
  const auto found = Registry().by_id.find(id->get<std::string>());
  // lock() takes a share in the table, so a caller can still write after the run's entry is
  // erased.
  return found == Registry().by_id.end() ? nullptr : found->second.lock();
}

}  // namespace flowmanager::blocks
