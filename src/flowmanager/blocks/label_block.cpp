/*
 * Turns label options into tools that a model can call, and carries the values it sets over to the
 * message that entered the block. Construction registers one tool per option and offers the block
 * those tools alone. During a run, a tool call finds the run's label table through the call's
 * metadata and writes its value there. Execute then merges the labels of the finished run into the
 * incoming message.
 */
#include "flowmanager/blocks/label_block.h"

#include <algorithm>
#include <functional>

#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/llm_run.h"
#include "flowmanager/blocks/params.h"
#include "flowmanager/blocks/tool_labels.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/json_lists.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {

BlockLLMLabel::BlockLLMLabel(std::string name, std::string description, ParamsPtr parameters,
                             Settings settings, const BlockServices& services,
                             LabelOptionList options, TextList label_tools)
    : OwnToolsBlock(std::move(name), std::move(description), std::move(parameters),
                    std::move(settings), services, BlockTypeLLMLabel, kLabelIcon),
      label_options_(std::move(options)),
      label_tools_(std::move(label_tools)) {}

ExecuteResult BlockLLMLabel::Execute(const MessagePtr& message) {
  // A message of another kind, or a block with no client, ends here with the result to return.
  if (auto early = OwnToolsPrelude(*this, message, "Label")) return std::move(*early);
  // The run works on a deep copy, so the model's reply and a failed run leave the incoming message
  // as it was.
  ExecuteResult run = BlockLLMDefault::Execute(message->DeepCopy());
  // Labels are merged after a successful run alone. A key set by the run replaces the incoming
  // one, and other incoming labels stay.
  if (run.status.ok() && run.message != nullptr) {
    TextMap& labels = message->GetLabels();
    for (const auto& [key, value] : run.message->GetLabels())
      labels[key] = value;
  }
  return {message, run.connection, std::move(run.status)};
}

LabelSettings ReadLabelSettings(const ValueMap* params) {
  LabelSettings settings{.llm = OwnToolsSettings(params, 10)};
  const Value* labels = Find(params, "labels");
  // The list read below is a pointer into this local value, so it has to outlive the loop.
  const Value loose = labels != nullptr ? LooseForm(*labels) : Value();
  if (const auto* list = loose.get_if<ValueList>()) {
    for (const Value& item : *list)
      if (const auto* object = item.get_if<ValueMap>())
        settings.options.push_back(MapToBlockLLMLabelOption(*object));
  }
  return settings;
}

base::Result<std::shared_ptr<BlockLLMLabel>> NewBlockLLMLabel(
    toolmanager::ToolManager& tools, std::string name, std::string description,
    ParamsPtr parameters, LabelSettings settings, const BlockServices& services) {
  TextList names;
  for (const BlockLLMLabelOption& option : settings.options) {
    // Block "Mood check" with label "tone" gives "label_Mood_check_tone". The block's name goes
    // through SafeToolName, but the label is used as it stands.
    std::string tool = "label_" + SafeToolName(name) + "_" + option.label;
    // The value goes into the table of the run whose model made the call, so
    // same-named blocks of other flows sharing this tool name stay apart.
    std::function<base::Result<std::string>(std::string, const toolmanager::Metadata&)> fn =
        [label = option.label](std::string value,
                               const toolmanager::Metadata& meta) -> base::Result<std::string> {
      auto table = ToolLabelsFromMetadata(base::Json(meta));
      // A call whose metadata leads to no table has nowhere to store its value and gets an error.
      if (table == nullptr) return base::Error("no label run is in progress");
      table->Set(label, value);
      return std::string("Ok");
    };
    TRY(AddInternalToolWithOptions(tools, tool, option.description, fn,
                                   {{"labelValue", option.description, option.enum_values}},
                                   toolmanager::ToolOptions{"forbidden"}));
    names.push_back(std::move(tool));
  }
  // This must come before the return statement, which moves both the names and settings.llm away.
  const BlockServices offered = OfferOnly(tools, names, services, settings.llm);
  return std::make_shared<BlockLLMLabel>(std::move(name), std::move(description),
                                         std::move(parameters), std::move(settings.llm), offered,
                                         std::move(settings.options), std::move(names));
}

LabelSettings LabelSettings::FromJson(const base::OrderedJson& parameters) {
  // The temporary that owns the table lives until the end of this full expression, so the raw
  // pointer stays valid while it is read.
  return ReadLabelSettings(LooseParameters(parameters).get());
}

base::OrderedJson ToJson(const LabelSettings& settings, base::OrderedJson parameters) {
  return WithListAsRead(std::move(parameters), "labels", ListToJson(settings.options));
}

base::Result<BlockPtr> NewLLMLabelBlockFromParams(const std::string& name,
                                                  const std::string& description,
                                                  ParamsPtr parameters,
                                                  const BlockServices& services) {
  // The options are read while the parameters are still here; the call below moves them into the
  // block.
  LabelSettings settings = ReadLabelSettings(parameters.get());
  auto block = TRY(NewBlockLLMLabel(toolmanager::DefaultToolManager(), name, description,
                                    std::move(parameters), std::move(settings), services));
  return BlockPtr(std::move(block));
}

StudioBlockDefinition LabelPaletteEntry() {
  StudioBlockDefinition entry = OwnToolsPaletteEntry(
      "LLM Label Block", "Shared instructions",
      {EditableField("labels", "Labels", "labelset", "Define label options", 0)});
  entry.type = "llm-label";
  entry.label = "LLM Label";
  entry.description = "LLM block that routes based on labels";
  return entry;
}

}  // namespace flowmanager::blocks
