/*
 * Builds the Input block from its stored parameters, describes it as a channel record and gives
 * the studio its palette entry. InputSettings::FromJson reads the type and the size limit once, at
 * construction, and the block keeps them. Execute hands the message on without looking at either;
 * they leave the block through InputChannel, and Serialize writes that same record as text.
 */
#include "flowmanager/blocks/input_block.h"

#include <algorithm>

#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/params.h"

namespace flowmanager::blocks {
namespace {

// The input routine compares the limit with the input's text form; below this
// even a short text would be turned away.
constexpr std::int64_t kMinMaxSize = 40;

}  // namespace

InputSettings InputSettings::FromJson(const base::OrderedJson& parameters) {
  InputSettings settings;
  settings.input_data_type =
      StoredChoice(parameters, "input_type", {"text", "json", "image", "audio"}, "text");
  // The floor is applied after the default, so a stored 10 becomes 40 while an unreadable value
  // keeps 1048576.
  settings.input_data_max_size =
      std::max(StoredSize(parameters, "max_size", settings.input_data_max_size), kMinMaxSize);
  return settings;
}

BlockInput::BlockInput(std::string name, std::string description, ParamsPtr parameters,
                       InputSettings settings)
    : BlockBase(std::move(name), std::move(description), BlockTypeInput, std::move(parameters),
                kInputIcon),
      settings_(std::move(settings)) {}

ExecuteResult BlockInput::Execute(const MessagePtr& message) {
  return PassThrough(message, "Execute", "INPUT");
}

std::optional<InputChannelRecord> BlockInput::InputChannel() const {
  InputChannelRecord record;
  record.name = GetName();
  record.description = GetDescription();
  record.type = GetType();
  record.block_definition = GetBlockDefinition();
  record.input_data_type = settings_.input_data_type;
  record.input_data_max_size = settings_.input_data_max_size;
  record.avatar = GetAvatar();
  return record;
}

base::Result<std::string> BlockInput::Serialize() const {
  // InputChannel returns a filled record on its one path, so the optional can be dereferenced
  // without a check.
  return base::ToJsonText(ToJson(*InputChannel()));
}

base::Result<BlockPtr> NewInputBlockFromParams(const std::string& name,
                                               const std::string& description,
                                               ParamsPtr parameters) {
  // The settings must be read before the next statement moves the parameters into the block.
  InputSettings settings = InputSettings::FromJson(ParametersJson(parameters));
  return BlockPtr(
      std::make_shared<BlockInput>(name, description, std::move(parameters), std::move(settings)));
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
  // There are no allowed input connections to set, in line with GetAllowedInputConnections, which
  // returns an empty list.
  entry.allowed_output_connections = NewStudioBlockConnectorsFromSlice({ConnectionTypeDefault});
  return entry;
}

}  // namespace flowmanager::blocks
