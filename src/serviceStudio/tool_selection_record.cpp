/*
 * Copies a block's tool selection into a JSON record when a flow goes onto the canvas, and puts it
 * back when the canvas is saved. Both directions walk one list of parameter names, so what is
 * recorded is also what is cleared and restored. The tools and their configurations return through
 * the flow file's parser, which rejects a malformed record before either output is touched.
 */
#include "serviceStudio/tool_selection_record.h"

namespace serviceStudio {
namespace {

using base::Json;

// A selection parameter missing from this list would be neither recorded nor restored, and the
// canvas's value for it would survive a restore.
constexpr const char* kSelectionParameters[] = {"tools", "tool_configs", "tool_selection",
                                                "toolSelectionPinned", "toolsPinned"};

}  // namespace

bool TakesToolSelection(flowmanager::TypeBlock kind) {
  return kind == flowmanager::BlockTypeLLM || kind == flowmanager::BlockTypeLLMLabel;
}

Json StoredToolSelectionRecord(const flowmanager::StorageBlockType& block) {
  Json record = Json::object();
  if (!block.tools.empty()) record["tools"] = block.tools;
  if (!block.tool_configs.empty()) {
    Json configs = Json::array();
    for (const auto& config : block.tool_configs)
      configs.push_back(Json(flowmanager::ToJson(config)));
    record["tool_configs"] = std::move(configs);
  }
  Json parameters = Json::object();
  // Parameters that are not an object are treated as having none of the keys.
  if (block.parameters.is_object()) {
    for (const char* key : kSelectionParameters) {
      if (const auto it = block.parameters.find(key); it != block.parameters.end()) {
        parameters[key] = Json(*it);
      }
    }
  }
  // Set even when no key was found, as an empty object.
  record["parameters"] = std::move(parameters);
  return record;
}

base::Status RestoreToolSelection(const Json& record, Json& params,
                                  flowmanager::StorageBlockType& stored) {
  if (!record.is_object()) return base::Error("the stored tool selection is not an object");
  // Read by the flow file's own reader, as a document of this one block.
  Json block = {{"name", stored.name}};
  for (const char* key : {"tools", "tool_configs"}) {
    if (const auto it = record.find(key); it != record.end()) block[key] = *it;
  }
  // The parser takes whole documents, so the block is wrapped as the only entry of "blocks"; that
  // is why front() is the right one below.
  const Json document = {{"blocks", Json::array({block})}};
  const auto read = flowmanager::ParseFlowDocument(document.dump());
  if (!read.ok()) return base::Error::Wrap("the stored tool selection", read.error());
  stored.tools = read->blocks.front().tools;
  stored.tool_configs = read->blocks.front().tool_configs;
  // All the keys go first, including those the record lacks: if the canvas set "toolsPinned" and
  // the file never had it, it must not be saved. This comes after the parse, so a failed restore
  // leaves `params` and `stored` as they were.
  for (const char* key : kSelectionParameters)
    params.erase(key);
  if (const auto it = record.find("parameters"); it != record.end() && it->is_object()) {
    for (const char* key : kSelectionParameters) {
      if (const auto kept = it->find(key); kept != it->end()) params[key] = *kept;
    }
  }
  return base::Ok();
}

}  // namespace serviceStudio
