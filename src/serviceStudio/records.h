// The plain records the Studio service hands the page for its lists, inventories and checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace serviceStudio {

// A flow file the Studio offers to open.
struct FlowListEntry {
  std::string name;      // the file's name, suffix included
  std::string path;      // the flows folder joined with the name
  std::string modified;  // local time, RFC 3339, whole seconds
  base::OrderedJson ToJson() const;
};

// A flow file the Studio offers as an agent flow.
struct StudioFlowFileInfo {
  std::string name;  // the flow's own name, else the file name less its suffix
  std::string file_name;
  std::string path;
  base::OrderedJson ToJson() const;
};

// Whether a flow file can serve as an agent: an error, or the flow's name and path.
struct AgentReferenceCheck {
  bool valid = false;
  std::string error;
  std::string name;
  std::string path;
  base::OrderedJson ToJson() const;
};

struct StudioToolInfo {
  std::string name;  // full tool name: provider, "_", tool
  std::string label;
  std::string provider;
  std::string gene_name;  // empty when no gene is known
  std::string description;
  std::vector<std::string> categories;  // sorted; empty, never null, when none are known
  base::OrderedJson ToJson() const;
};

// Each list starts with the empty name of the default variant.
struct ToolVariants {
  std::vector<std::string> settings_variants;
  std::vector<std::string> secrets_variants;
  base::OrderedJson ToJson() const;
};

struct StudioDataspaceInfo {
  std::string name;
  std::string label;
  std::string path;
  base::OrderedJson ToJson() const;
};

struct IconOption {
  std::string id;         // the file name less ".jpg"
  std::string image_url;  // where the page loads the image
  base::OrderedJson ToJson() const;
};

// The first error of a linted text, where it stands.
struct ConnectionFilterDiagnostic {
  int line = 1;
  int column = 1;
  std::string message;
  std::string severity = "error";
  base::OrderedJson ToJson() const;
};

struct RegexValidationResult {
  bool valid = true;
  std::string error;
  base::OrderedJson ToJson() const;
};

// A node's position on the canvas; the service does not keep it.
struct NodeSpatialData {
  double x = 0;
  double y = 0;
  static NodeSpatialData FromJson(const base::Json& json);
};

struct NodeEditPayload {
  std::string node_id;
  std::string block_type;
  base::Json values = base::Json::object();
  static NodeEditPayload FromJson(const base::Json& json);
};

}  // namespace serviceStudio
