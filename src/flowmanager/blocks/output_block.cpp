/*
 * Implements a block that passes messages through unchanged in role, reads its output type and
 * size limit from stored parameters, and describes itself for saving and for the studio palette.
 * Blocks are made by the factory function, which reads the settings before it hands the parameter
 * table over. One list of connection kinds serves both the block and its palette entry, so the two
 * cannot disagree.
 */
#include "flowmanager/blocks/output_block.h"

#include <algorithm>

#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/params.h"

namespace flowmanager::blocks {
namespace {

// The list is built on the first call and then shared by reference; the block's getter returns a
// copy of it.
const std::vector<TypeConnection>& AllowedInputs() {
  static const std::vector<TypeConnection> kinds = {
      ConnectionTypeDefault,
      ConnectionTypeLLMComplete,
      ConnectionTypeLLMMessage,
      ConnectionTypeErrorLLMContentFilter,
      ConnectionTypeErrorLLMMaxTokens,
      ConnectionTypeErrorLLMGeneric,
      ConnectionTypeErrorTimeout,
      ConnectionTypeErrorRateLimit,
      ConnectionTypeErrorLLMWrongMessageType,
      ConnectionTypeErrorLLMToolCall,
      ConnectionTypeErrorUndoFailed,
  };
  return kinds;
}

}  // namespace

OutputSettings OutputSettings::FromJson(const base::OrderedJson& parameters) {
  OutputSettings settings;
  settings.output_data_type =
      StoredChoice(parameters, "output_type", {"text", "json", "audio", "image"}, "text");
  // The limit never drops below 1, so a stored 0 or -5 becomes 1. The type is spelled out for
  // std::max because the literal 1 is an int.
  settings.output_data_max_size =
      std::max<std::int64_t>(StoredSize(parameters, "max_size", settings.output_data_max_size), 1);
  return settings;
}

BlockOutput::BlockOutput(std::string name, std::string description, ParamsPtr parameters,
                         OutputSettings settings)
    : BlockBase(std::move(name), std::move(description), BlockTypeOutput, std::move(parameters),
                kOutputIcon),
      settings_(std::move(settings)) {}

ExecuteResult BlockOutput::Execute(const MessagePtr& message) {
  // The settings play no part in running; they are only kept and written out.
  return PassThrough(message, "Execution", "OUTPUT");
}

std::vector<TypeConnection> BlockOutput::GetAllowedInputConnections() const {
  return AllowedInputs();
}

base::Result<std::string> BlockOutput::Serialize() const {
  base::OrderedJson out = RecordJson();
  if (!settings_.output_data_type.empty()) out["output_type"] = settings_.output_data_type;
  if (settings_.output_data_max_size != 0) out["output_max_size"] = settings_.output_data_max_size;
  out["Avatar"] = GetAvatar();
  return base::ToJsonText(out);
}

base::Result<BlockPtr> NewOutputBlockFromParams(const std::string& name,
                                                const std::string& description,
                                                ParamsPtr parameters) {
  // The settings must be read first, since the parameters are moved into the block below.
  OutputSettings settings = OutputSettings::FromJson(ParametersJson(parameters));
  return BlockPtr(
      std::make_shared<BlockOutput>(name, description, std::move(parameters), std::move(settings)));
}

StudioBlockDefinition OutputPaletteEntry() {
  StudioBlockDefinition entry;
  entry.type = "outputBlock";
  entry.label = "Output";
  entry.description = "Emits data to the outside world";
  entry.node_template = StudioBlockTemplate{
      .class_name = "studio-node-output",
      .header = "Output Block",
      .fields = ChannelFields("Output name", "output_type", "text/json/..."),
  };
  entry.allowed_input_connections = NewStudioBlockConnectorsFromSlice(AllowedInputs());
  return entry;
}

}  // namespace flowmanager::blocks
