// Typed records that a block's parameter table may carry for the LLM Label
// and LLM Extract kinds, with their JSON forms.
#pragma once

#include <string>

#include "base/json.h"
#include "flowmanager/value.h"

namespace flowmanager {

// One label of a Label block: the key in a message's label table and the
// last part of the label tool's name.
struct BlockLLMLabelOption {
  std::string label;
  std::string description;
  TextList enum_values;

  bool operator==(const BlockLLMLabelOption&) const = default;
};

struct ExtractionClassAttribute {
  std::string name;
  std::string description;
  TextList enum_values;  // JSON "enum_values"

  bool operator==(const ExtractionClassAttribute&) const = default;
};

struct ExtractionExample {
  std::string text;
  std::string extracted;
  ValueMap attributes;

  bool operator==(const ExtractionExample&) const = default;
};

struct ExtractionClassDef {
  std::string class_name;
  std::string description;
  std::vector<ExtractionClassAttribute> attributes;
  std::vector<ExtractionExample> examples;

  bool operator==(const ExtractionClassDef&) const = default;
};

base::OrderedJson ToJson(const BlockLLMLabelOption& option);
base::OrderedJson ToJson(const ExtractionClassDef& cls);

}  // namespace flowmanager
