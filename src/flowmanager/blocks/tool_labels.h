// The labels that tools of one block run write for the run's output message.
// A tool call's metadata travels as JSON, which cannot hold a live table, so
// the run registers its table and the metadata key "tool_labels" carries the
// table's id; a tool of the flow engine finds the table by that id.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/json.h"
#include "flowmanager/value.h"

namespace flowmanager::blocks {

// Tools of one round write at once.
class ToolLabels {
 public:
  void Set(const std::string& key, const std::string& value);
  TextMap Snapshot() const;

 private:
  mutable std::mutex mu_;
  TextMap labels_;
};

// A table registered under a fresh id for as long as this object lives.
class RunToolLabels {
 public:
  RunToolLabels();
  ~RunToolLabels();
  RunToolLabels(const RunToolLabels&) = delete;
  RunToolLabels& operator=(const RunToolLabels&) = delete;

  const std::string& id() const { return id_; }
  ToolLabels& table() { return *table_; }

 private:
  std::string id_;
  std::shared_ptr<ToolLabels> table_;
};

// The table whose id a call's metadata carries under "tool_labels"; null when
// there is none or its run has ended.
std::shared_ptr<ToolLabels> ToolLabelsFromMetadata(const base::Json& metadata);

}  // namespace flowmanager::blocks
