/*
 * Turns loosely typed parameter maps into label options and extraction classes, and those records
 * back into ordered JSON. Reading is lenient: a text that is absent or of another type becomes
 * empty instead of raising an error, so callers cannot tell these cases apart. Writing differs by
 * record: a label option keeps an empty enum_values, while a class leaves its empty lists out.
 */
#include "flowmanager/param_records.h"

namespace flowmanager {
namespace {

// Accepts null so a Find result can be passed straight in. Nothing is converted: a stored number 5
// gives "", not "5".
std::string TextOf(const Value* v) {
  const auto* s = v != nullptr ? v->get_if<std::string>() : nullptr;
  return s != nullptr ? *s : std::string();
}

}  // namespace

BlockLLMLabelOption MapToBlockLLMLabelOption(const ValueMap& object) {
  BlockLLMLabelOption option;
  if (const Value* v = Find(object, "label")) {
    if (const auto* s = v->get_if<std::string>()) option.label = *s;
  }
  if (const Value* v = Find(object, "description")) {
    if (const auto* s = v->get_if<std::string>()) option.description = *s;
  }
  option.enum_values = LooseTexts(Find(object, "enum_values"));
  return option;
}

ExtractionClassDef MapToExtractionClassDef(const ValueMap& table) {
  ExtractionClassDef cls;
  cls.class_name = TextOf(Find(table, "class_name"));
  cls.description = TextOf(Find(table, "description"));
  if (const Value* v = Find(table, "attributes")) {
    if (const auto* list = v->get_if<ValueList>()) {
      for (const Value& item : *list) {
        const auto* a = item.get_if<ValueMap>();
        // Skipped items close the gap, so positions can differ from the stored list: an object, a
        // 7 and an object give two attributes. An empty object still counts, with empty texts.
        if (a == nullptr) continue;
        cls.attributes.push_back({TextOf(Find(*a, "name")), TextOf(Find(*a, "description")),
                                  LooseTexts(Find(*a, "enum_values"))});
      }
    }
  }
  if (const Value* v = Find(table, "examples")) {
    if (const auto* list = v->get_if<ValueList>()) {
      for (const Value& item : *list) {
        const auto* x = item.get_if<ValueMap>();
        if (x == nullptr) continue;
        ExtractionExample example{TextOf(Find(*x, "text")), TextOf(Find(*x, "extracted")), {}};
        if (const Value* attrs = Find(*x, "attributes")) {
          // The map is copied with its value types intact, unlike enum_values, which are read as
          // texts.
          if (const auto* m = attrs->get_if<ValueMap>()) example.attributes = *m;
        }
        cls.examples.push_back(std::move(example));
      }
    }
  }
  return cls;
}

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
  // Leaving the key out loses nothing on reading back, since a missing list also gives an empty
  // one.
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
