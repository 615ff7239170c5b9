#include "flowmanager/param_records.h"

namespace flowmanager {

base::OrderedJson ToJson(const BlockLLMLabelOption& option) {
  base::OrderedJson out = base::OrderedJson::object();
  out["label"] = option.label;
  out["description"] = option.description;
  out["enum_values"] = option.enum_values;
  return out;
}

base::OrderedJson ToJson(const ExtractionClassDef& cls) {
  base::OrderedJson out = base::OrderedJson::object();
  out["class_name"] = cls.class_name;
  out["description"] = cls.description;
  if (!cls.attributes.empty()) {
    auto& attributes = out["attributes"] = base::OrderedJson::array();
    for (const auto& a : cls.attributes) {
      base::OrderedJson item = {{"name", a.name}, {"description", a.description}};
      if (!a.enum_values.empty()) item["enum_values"] = a.enum_values;
      attributes.push_back(std::move(item));
    }
  }
  if (!cls.examples.empty()) {
    auto& examples = out["examples"] = base::OrderedJson::array();
    for (const auto& e : cls.examples) {
      base::OrderedJson item = {{"text", e.text}, {"extracted", e.extracted}};
      if (!e.attributes.empty()) item["attributes"] = ValueMapToJson(e.attributes);
      examples.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace flowmanager
