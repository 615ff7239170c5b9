// The Input Channel block: where a flow takes data in. It hands the message on
// unchanged; its data type and size limit are read by the flow's input routine.
#pragma once

#include <cstdint>
#include <string>

#include "flowmanager/blocks/block_base.h"
#include "flowmanager/palette.h"

namespace flowmanager::blocks {

// What an Input block reads of its stored parameters.
struct InputSettings {
  std::string input_data_type = "text";        // "input_type": "text", "json", "image" or "audio"
  std::int64_t input_data_max_size = 1048576;  // "max_size" in bytes; never below 40

  // Never fails: a member that cannot be read gives its default.
  static InputSettings FromJson(const base::OrderedJson& parameters);
};

class BlockInput : public BlockBase {
 public:
  BlockInput(std::string name, std::string description, ParamsPtr parameters,
             InputSettings settings);

  ExecuteResult Execute(const MessagePtr& message) override;
  std::vector<TypeConnection> GetAllowedInputConnections() const override { return {}; }
  std::vector<TypeConnection> GetAllowedOutputConnections() const override {
    return {ConnectionTypeDefault};
  }
  bool IsTriggerBlock() const override { return true; }
  base::Result<std::string> Serialize() const override;
  bool ValidInputConnection(TypeConnection) const override { return true; }
  bool ValidOutputConnection(TypeConnection) const override { return true; }
  std::optional<InputChannelRecord> InputChannel() const override;

  // "text", "json", "image" or "audio".
  const std::string& InputDataType() const { return settings_.input_data_type; }
  // Bytes; never below 40.
  std::int64_t InputDataMaxSize() const { return settings_.input_data_max_size; }

 private:
  InputSettings settings_;
};

// Never fails: settings that cannot be read fall back to "text" and 1048576 bytes.
base::Result<BlockPtr> NewInputBlockFromParams(const std::string& name,
                                               const std::string& description,
                                               ParamsPtr parameters);

StudioBlockDefinition InputPaletteEntry();

}  // namespace flowmanager::blocks
