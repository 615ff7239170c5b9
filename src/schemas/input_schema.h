// The MCP description of an argument object, and the listing records of the
// tool manager's providers that carry one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace schemas {

struct MCPInputSchema {
  std::map<std::string, base::Json> defs;  // "$defs"
  std::string type;
  std::map<std::string, base::Json> properties;
  std::vector<std::string> required;
  base::Json additional_properties;  // null when not set
};

void to_json(base::OrderedJson& j, const MCPInputSchema& s);
void from_json(const base::Json& j, MCPInputSchema& s);

// A prompt as a provider of the tool manager lists it.
struct Prompt {
  std::string name;
  std::string description;
  std::optional<MCPInputSchema> parameters;
};

// A resource as a provider of the tool manager lists it.
struct Resource {
  std::string name;
  std::string description;
  std::string mime_type;
  std::string uri;
  std::string uri_template;
  std::optional<MCPInputSchema> parameters;
};

void to_json(base::OrderedJson& j, const Prompt& p);
void from_json(const base::Json& j, Prompt& p);
void to_json(base::OrderedJson& j, const Resource& r);
void from_json(const base::Json& j, Resource& r);

}  // namespace schemas
