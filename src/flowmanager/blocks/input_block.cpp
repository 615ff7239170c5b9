#include "flowmanager/blocks/input_block.h"

#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/params.h"

namespace flowmanager::blocks {
namespace {

constexpr std::int64_t kDefaultMaxSize = 1048576;
// The input routine compares the limit with the input's text form; below this
// even a short text would be turned away.
constexpr std::int64_t kMinMaxSize = 40;

}  // namespace

BlockInput::BlockInput(std::string name, std::string description, ParamsPtr parameters)
    : BlockBase(std::move(name), std::move(description), BlockTypeInput, parameters, kInputIcon) {
  const ValueMap* params = parameters.get();
  input_data_type_ =
      ReadChoice(Find(params, "input_type"), {"text", "json", "image", "audio"}, "text");
  input_data_max_size_ = std::max(ReadSize(Find(params, "max_size"), kDefaultMaxSize), kMinMaxSize);
}

ExecuteResult BlockInput::Execute(const MessagePtr& message) {
  return PassThrough(message, "Execute", "INPUT");
}

std::optional<InputChannelRecord> BlockInput::InputChannel() const {
  InputChannelRecord record;
  record.name = GetName();
  record.description = GetDescription();
  record.type = GetType();
  record.block_definition = GetBlockDefinition();
  record.input_data_type = input_data_type_;
  record.input_data_max_size = input_data_max_size_;
  record.avatar = GetAvatar();
  return record;
}

base::Result<std::string> BlockInput::Serialize() const {
  return base::ToJsonText(ToJson(*InputChannel()));
}

base::Result<BlockPtr> NewInputBlockFromParams(const std::string& name,
                                               const std::string& description,
                                               ParamsPtr parameters) {
  return BlockPtr(std::make_shared<BlockInput>(name, description, std::move(parameters)));
}

StudioBlockDefinition InputPaletteEntry() {
  StudioBlockDefinition entry;
  entry.type = "inputBlock";
  entry.label = "Input";
  entry.description = "Entry point that injects external data";
  entry.node_template = StudioBlockTemplate{
      .class_name = "studio-node-input",
      .header = "Input Block",
      .fields = ChannelFields("Input name", "input_type", "text/json/image/audio"),
  };
  entry.allowed_output_connections = NewStudioBlockConnectorsFromSlice({ConnectionTypeDefault});
  return entry;
}

}  // namespace flowmanager::blocks
