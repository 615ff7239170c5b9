// Parameters and icons of tools, tasks and prompts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace schemas {

// Kind of a parameter value. Values outside the named ones occur (genes send
// integers) and are kept as they are.
enum class MCPToolParamType : std::int32_t {
  MCPBool = 0,
  MCPNumber = 1,
  MCPString = 2,
  MCPObject = 3,
  MCPArray = 4,
};

// The JSON-schema type a parameter is offered as; unknown kinds are "string".
std::string_view JsonSchemaType(MCPToolParamType type);

struct MCPToolParam {
  MCPToolParamType type = MCPToolParamType::MCPBool;
  std::string name;
  std::string description;
  bool required = false;
  // Without it the default fields below are ignored.
  bool has_default = false;
  std::string string_default;
  std::vector<std::string> string_enum;  // empty: any value
  std::int64_t string_max_length = 0;    // 0: no limit
  std::int64_t string_min_length = 0;    // 0: no limit
  std::string string_regex;              // empty: no pattern
  double number_default = 0;
  double number_max = 0;          // 0: no limit
  double number_min = 0;          // 0: no limit
  double number_multiple_of = 0;  // 0: no constraint
  bool bool_default = false;

  bool operator==(const MCPToolParam&) const = default;
};

struct MCPToolIcon {
  std::string src;  // an image URL, possibly a data URL
  std::string mime_type;
  std::vector<std::string> sizes;  // such as "48x48"

  bool operator==(const MCPToolIcon&) const = default;
};

// A text parameter without default, limits or allowed values: how built-in tools declare theirs.
MCPToolParam StringParam(std::string name, std::string description, bool required);

void to_json(base::OrderedJson& j, const MCPToolParam& p);
void from_json(const base::Json& j, MCPToolParam& p);
void to_json(base::OrderedJson& j, const MCPToolIcon& i);
void from_json(const base::Json& j, MCPToolIcon& i);

}  // namespace schemas
