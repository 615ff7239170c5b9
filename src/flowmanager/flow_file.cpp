/*
 * Turns the text of a flow file into a FlowStorageFormat and back. Reading runs in a fixed order:
 * the block and connection counts are checked on the bare text, then the text becomes a JSON tree
 * in file order, then ReadFlow fills the record from it. The readers signal a member of the wrong
 * kind by throwing, and ParseFlowDocument turns that into an error result, so ReadFlow has to run
 * inside its try block. Writing goes the other way through the ToJson overloads, where the order
 * of assignment is the order of members in the file.
 */
#include "flowmanager/flow_file.h"

#include <algorithm>

#include "base/text.h"
#include "flowmanager/flow_bounds.h"
#include "flowmanager/json_lists.h"
#include "schemas/json_fields.h"

namespace flowmanager {
namespace {

using schemas::DecodeError;
using schemas::json::kOmitEmpty;

// ---- writing ----

void PutPermission(base::OrderedJson& j, const char* key, const PermissionPtr& permission) {
  // A null permission leaves the key out, and ReadPermission gives null for a missing key, so the
  // absence survives a write and a read.
  if (permission != nullptr) j[key] = ToJson(*permission);
}

// ---- reading ----

void Fail(const base::Json& value, std::string_view key) {
  // Does not return. Callers count on that: they go on to use the value as the kind they have just
  // tested for.
  throw DecodeError("cannot decode " + std::string(schemas::json::KindName(value)) +
                    " into field \"" + std::string(key) + "\"");
}

// The member, or null when it is missing or JSON null.
const base::Json* Member(const base::Json& object, std::string_view key) {
  const base::Json* v = base::FindKey(object, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

// Numbers as the loose reading holds them: 64-bit floats, whole ones written
// without a fraction.
base::OrderedJson WithLooseNumbers(const base::OrderedJson& value) {
  // 3.0 becomes 3 and 1.50 becomes 1.5. Integers pass through a double too, so 9007199254740993
  // goes on as 9007199254740992.
  if (value.is_number()) return schemas::json::Number(value.get<double>());
  if (!value.is_structured()) return value;
  // The kind is set up front because a fresh OrderedJson is null: an empty {} would otherwise come
  // out as null and be written back that way.
  base::OrderedJson out =
      value.is_object() ? base::OrderedJson::object() : base::OrderedJson::array();
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (value.is_object()) {
      out[it.key()] = WithLooseNumbers(*it);
    } else {
      out.push_back(WithLooseNumbers(*it));
    }
  }
  return out;
}

// The member Member finds, taken from the object read in file order: the exact
// key, else the least key that matches without regard to case.
const base::OrderedJson* OrderedMember(const base::OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end()) {
    // With no exact key, "PARAMETERS" wins over "Parameters" for "parameters", as 'A' sorts before
    // 'a'. The choice has to agree with Member, or ReadFlow and ReadBlock would pair values of two
    // different members.
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (base::EqualFoldASCII(it.key(), key) && (found == object.end() || it.key() < found.key()))
        found = it;
    }
  }
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

ParamsPtr ReadFreeForm(const base::Json& object, std::string_view key) {
  const base::Json* v = Member(object, key);
  if (v == nullptr) return nullptr;
  if (!v->is_object()) Fail(*v, key);
  return std::make_shared<ValueMap>(ValueMapFromJson(*v));
}

PermissionPtr ReadPermission(const base::Json& object, std::string_view key) {
  const base::Json* v = Member(object, key);
  if (v == nullptr) return nullptr;
  // A refusal arrives as a result here and is thrown on as DecodeError, so that it leaves by the
  // same way as the other readers' failures.
  auto permission = ToolPermissionFromJson(*v);
  if (!permission.ok()) throw DecodeError(permission.error().message());
  return std::make_shared<const ToolPermission>(std::move(*permission));
}

template <typename T, typename ReadOne>
std::vector<T> ReadList(const base::Json& object, std::string_view key, ReadOne read_one) {
  std::vector<T> out;
  const base::Json* v = Member(object, key);
  if (v == nullptr) return out;
  if (!v->is_array()) Fail(*v, key);
  for (const auto& item : *v) {
    schemas::json::ExpectObject(item);
    // Called once per element, in array order; the block reader in ReadFlow counts along on that.
    out.push_back(read_one(item));
  }
  return out;
}

StorageToolConfig ReadToolConfig(const base::Json& j) {
  StorageToolConfig out;
  schemas::json::Reader field(j);
  field("name", out.name);
  out.permission = ReadPermission(j, "permission");
  field("settings_variant", out.settings_variant);
  field("secrets_variant", out.secrets_variant);
  return out;
}

// `ordered` is the same block as read in file order, where its parameters come from.
StorageBlockType ReadBlock(const base::Json& j, const base::OrderedJson& ordered) {
  StorageBlockType out;
  schemas::json::Reader field(j);
  field("name", out.name);
  field("description", out.description);
  field("type", out.type);
  if (const base::OrderedJson* parameters = OrderedMember(ordered, "parameters")) {
    // Member cannot give null here, since OrderedMember has found a non-null value under the same
    // name in the same block.
    if (!parameters->is_object()) Fail(*Member(j, "parameters"), "parameters");
    out.parameters = WithLooseNumbers(*parameters);
  }
  field("client_provider", out.client_provider);
  field("client_model", out.client_model);
  out.tool_configs = ReadList<StorageToolConfig>(j, "tool_configs", ReadToolConfig);
  out.default_tool_permission = ReadPermission(j, "default_tool_permission");
  field("tools", out.tools);
  return out;
}

StorageConnectionType ReadConnection(const base::Json& j) {
  StorageConnectionType out;
  schemas::json::Reader field(j);
  field("from_block", out.from_block);
  field("to_blocks", out.to_blocks);
  field("type", out.type);
  field("filter_expression", out.filter_expression);
  return out;
}

StorageLLMProvider ReadProvider(const base::Json& j) {
  // Members other than the six below are passed over, so they are gone once the flow is written
  // again.
  StorageLLMProvider out;
  schemas::json::Reader field(j);
  field("name", out.name);
  field("base_url", out.base_url);
  field("chat_endpoint", out.chat_endpoint);
  field("models_url", out.models_url);
  field("api_type", out.api_type);
  field("headers", out.headers);
  return out;
}

FlowStorageFormat ReadFlow(const base::OrderedJson& ordered) {
  // A second copy of the document, in the type the field readers take. Its objects do not keep
  // file order, hence both trees are carried along: j for the typed fields, ordered for the block
  // parameters.
  const base::Json j(ordered);
  schemas::json::ExpectObject(j);
  FlowStorageFormat out;
  schemas::json::Reader field(j);
  field("name", out.name);
  field("description", out.description);
  field("version", out.version);
  // Null when the list is missing or null, but then ReadList has no elements and the lambda below
  // is not called.
  const base::OrderedJson* blocks = OrderedMember(ordered, "blocks");
  // Arrays keep their order in both trees, so the n-th block of j belongs with the n-th element of
  // blocks.
  std::size_t index = 0;
  out.blocks = ReadList<StorageBlockType>(
      j, "blocks", [&](const base::Json& block) { return ReadBlock(block, (*blocks)[index++]); });
  out.connections = ReadList<StorageConnectionType>(j, "connections", ReadConnection);
  if (const base::Json* studio = Member(j, "studio")) {
    schemas::json::ExpectObject(*studio);
    // A studio object without a layout still sets studio, with a null layout, and is written back
    // with "layout": null.
    out.studio = StudioStorageFormat{ReadFreeForm(*studio, "layout")};
  }
  field("inputs", out.inputs);
  // An empty [] leaves the flag false; null and a missing member both set it.
  out.inputs_null = Member(j, "inputs") == nullptr;
  field("outputs", out.outputs);
  out.outputs_null = Member(j, "outputs") == nullptr;
  out.providers = ReadList<StorageLLMProvider>(j, "providers", ReadProvider);
  out.default_tool_permission = ReadPermission(j, "default_tool_permission");
  return out;
}

// A text that is not JSON: where it stops being JSON, as a person finds it in an editor
// (line and column from 1). Only for plain syntax errors: a text nested too deeply was
// refused before it was read, and is not read again here.
base::Error WithJsonPlace(base::Error error, std::string_view text) {
  // The match is on the exact words, so the parser's message and this string have to change
  // together.
  if (error.message() != "invalid JSON") return error;
  std::size_t byte = 0;
  try {
    // Parsed a second time only for the exception, which carries the position. Should the parse
    // pass, or fail in another way, byte stays 0 and the error goes back as it came.
    [[maybe_unused]] const base::Json parsed = base::Json::parse(text.begin(), text.end());
  } catch (const base::Json::parse_error& e) {
    byte = e.byte;
  } catch (const base::Json::exception&) {
  }
  if (byte == 0) return error;
  const std::string_view before = text.substr(0, std::min(byte, text.size() + 1) - 1);
  const std::size_t line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t last_break = before.rfind('\n');
  const std::size_t column =
      1 + before.size() - (last_break == std::string_view::npos ? 0 : last_break + 1);
  return base::Error(error.message() + " at line " + std::to_string(line) + ", column " +
                     std::to_string(column));
}

}  // namespace

base::OrderedJson ToJson(const StorageToolConfig& config) {
  base::OrderedJson out = base::OrderedJson::object();
  out["name"] = config.name;
  PutPermission(out, "permission", config.permission);
  // An empty variant is left out; reading the missing member leaves the field empty again.
  schemas::json::PutOmitEmpty(out, "settings_variant", config.settings_variant);
  schemas::json::PutOmitEmpty(out, "secrets_variant", config.secrets_variant);
  return out;
}

base::OrderedJson ToJson(const StorageBlockType& block) {
  base::OrderedJson out = base::OrderedJson::object();
  out["name"] = block.name;
  out["description"] = block.description;
  out["type"] = block.type;
  // The key is written in either case, with null when there is no object, so {} and null stay
  // apart across a write and a read.
  out["parameters"] = block.parameters.is_object() ? block.parameters : base::OrderedJson();
  schemas::json::PutOmitEmpty(out, "client_provider", block.client_provider);
  schemas::json::PutOmitEmpty(out, "client_model", block.client_model);
  if (!block.tool_configs.empty()) out["tool_configs"] = ListToJson(block.tool_configs);
  PutPermission(out, "default_tool_permission", block.default_tool_permission);
  schemas::json::PutOmitEmpty(out, "tools", block.tools);
  return out;
}

base::OrderedJson ToJson(const StorageConnectionType& connection) {
  base::OrderedJson out = base::OrderedJson::object();
  out["from_block"] = connection.from_block;
  // Written even when empty, unlike the filter expression.
  out["to_blocks"] = connection.to_blocks;
  out["type"] = Code(connection.type);
  schemas::json::PutOmitEmpty(out, "filter_expression", connection.filter_expression);
  return out;
}

base::OrderedJson ToJson(const StorageLLMProvider& provider) {
  base::OrderedJson out = base::OrderedJson::object();
  out["name"] = provider.name;
  out["base_url"] = provider.base_url;
  out["chat_endpoint"] = provider.chat_endpoint;
  out["models_url"] = provider.models_url;
  out["api_type"] = provider.api_type;
  // Only the headers may be left out; the five texts before them are written even when empty.
  schemas::json::PutOmitEmpty(out, "headers", provider.headers);
  return out;
}

base::OrderedJson ToJson(const FlowStorageFormat& flow) {
  base::OrderedJson out = base::OrderedJson::object();
  out["name"] = flow.name;
  out["description"] = flow.description;
  out["version"] = flow.version;
  out["blocks"] = ListToJson(flow.blocks);
  out["connections"] = ListToJson(flow.connections);
  if (flow.studio) {
    // The inner braces are a name and its value, so this builds an object with the one member
    // layout.
    out["studio"] = {{"layout", flow.studio->layout ? ValueMapToJson(*flow.studio->layout)
                                                    : base::OrderedJson()}};
  }
  const auto list_or_null = [](const TextList& list, bool null) {
    // With the flag set, an empty list gives null and ["in"] gives ["in"]; with it clear, an empty
    // list stays [].
    return null && list.empty() ? base::OrderedJson() : base::OrderedJson(list);
  };
  out["inputs"] = list_or_null(flow.inputs, flow.inputs_null);
  out["outputs"] = list_or_null(flow.outputs, flow.outputs_null);
  // An empty provider list is written as null, as flow files have always had it.
  out["providers"] = flow.providers.empty() ? base::OrderedJson() : ListToJson(flow.providers);
  PutPermission(out, "default_tool_permission", flow.default_tool_permission);
  return out;
}

ParamsPtr LooseParameters(const base::OrderedJson& parameters) {
  if (!parameters.is_object()) return nullptr;
  // The table is new on each call, so changing it leaves the stored parameters as they were.
  return std::make_shared<ValueMap>(ValueMapFromJson(base::Json(parameters)));
}

base::OrderedJson ParametersJson(const ParamsPtr& table) {
  return table != nullptr ? ValueMapToJson(*table) : base::OrderedJson();
}

base::Result<FlowStorageFormat> ParseFlowDocument(std::string_view text) {
  TRY(CheckFlowBounds(text));
  auto parsed = base::ParseOrderedJson(text);
  if (!parsed.ok()) return WithJsonPlace(parsed.error(), text);
  // DecodeError comes from the readers above, Json::exception from the JSON library itself.
  // Callers get either one as an error with its message; other exceptions pass through.
  try {
    return ReadFlow(*parsed);
  } catch (const DecodeError& e) {
    return base::Error(e.what());
  } catch (const base::Json::exception& e) {
    return base::Error(e.what());
  }
}

std::string WriteFlowDocument(const FlowStorageFormat& flow) {
  // Escaping and indenting happen in this last step; the tree from ToJson holds the texts raw.
  return base::ToJsonTextIndented(ToJson(flow));
}

}  // namespace flowmanager
