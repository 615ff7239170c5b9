#include "flowmanager/blocks/output_block.h"

#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/params.h"

namespace flowmanager::blocks {
namespace {

constexpr std::int64_t kDefaultMaxSize = 1048576;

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

BlockOutput::BlockOutput(std::string name, std::string description, ParamsPtr parameters)
    : BlockBase(std::move(name), std::move(description), BlockTypeOutput, parameters, kOutputIcon) {
  const ValueMap* params = parameters.get();
  output_data_type_ =
      ReadChoice(Find(params, "output_type"), {"text", "json", "audio", "image"}, "text");
  output_data_max_size_ = ReadSize(Find(params, "max_size"), kDefaultMaxSize);
  if (output_data_max_size_ <= 0) output_data_max_size_ = 1;
}

ExecuteResult BlockOutput::Execute(const MessagePtr& message) {
  return PassThrough(message, "Execution", "OUTPUT");
}

std::vector<TypeConnection> BlockOutput::GetAllowedInputConnections() const {
  return AllowedInputs();
}

base::Result<std::string> BlockOutput::Serialize() const {
  base::OrderedJson out = RecordJson();
  if (!output_data_type_.empty()) out["output_type"] = output_data_type_;
  if (output_data_max_size_ != 0) out["output_max_size"] = output_data_max_size_;
  out["Avatar"] = GetAvatar();
  return base::ToJsonText(out);
}

base::Result<BlockPtr> NewOutputBlockFromParams(const std::string& name,
                                                const std::string& description,
                                                ParamsPtr parameters) {
  return BlockPtr(std::make_shared<BlockOutput>(name, description, std::move(parameters)));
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
