// The records the LLM Label and LLM Extract kinds read their settings into,
// from the loose form of their stored parameters, and the JSON forms they
// are saved as.
#pragma once

#include <string>
#include <vector>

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

using LabelOptionList = std::vector<BlockLLMLabelOption>;
using ExtractionClassList = std::vector<ExtractionClassDef>;

// "label" and "description" texts and "enum_values" texts; members of
// another type are left empty.
BlockLLMLabelOption MapToBlockLLMLabelOption(const ValueMap& object);
// One extraction class from its JSON object form; members of another type
// are left empty, and attributes and examples that are no objects skipped.
ExtractionClassDef MapToExtractionClassDef(const ValueMap& table);

base::OrderedJson ToJson(const BlockLLMLabelOption& option);
base::OrderedJson ToJson(const ExtractionClassDef& cls);

}  // namespace flowmanager
