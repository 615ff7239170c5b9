// The Output Channel block: where a flow hands its result out. It passes the
// message on unchanged; the runner collects what ends here as the run's answers.
#pragma once

#include <cstdint>
#include <string>

#include "flowmanager/blocks/block_base.h"
#include "flowmanager/palette.h"

namespace flowmanager::blocks {

// What an Output block reads of its stored parameters.
struct OutputSettings {
  std::string output_data_type = "text";        // "output_type": "text", "json", "audio" or "image"
  std::int64_t output_data_max_size = 1048576;  // "max_size" in bytes; 1 for a size of 0 or below

  // Never fails: a member that cannot be read gives its default.
  static OutputSettings FromJson(const base::OrderedJson& parameters);
};

class BlockOutput : public BlockBase {
 public:
  BlockOutput(std::string name, std::string description, ParamsPtr parameters,
              OutputSettings settings);

  ExecuteResult Execute(const MessagePtr& message) override;
  std::vector<TypeConnection> GetAllowedInputConnections() const override;
  // None: a run thread that reaches this block ends here, completed.
  std::vector<TypeConnection> GetAllowedOutputConnections() const override { return {}; }
  bool IsTriggerBlock() const override { return true; }
  base::Result<std::string> Serialize() const override;
  bool ValidInputConnection(TypeConnection) const override { return true; }
  bool ValidOutputConnection(TypeConnection) const override { return true; }

  // Declared, shown and saved; nothing checks a message against them.
  const std::string& OutputDataType() const { return settings_.output_data_type; }
  std::int64_t OutputDataMaxSize() const { return settings_.output_data_max_size; }

 private:
  OutputSettings settings_;
};

// Never fails: settings that cannot be read fall back to "text" and 1048576 bytes.
base::Result<BlockPtr> NewOutputBlockFromParams(const std::string& name,
                                                const std::string& description,
                                                ParamsPtr parameters);

StudioBlockDefinition OutputPaletteEntry();

}  // namespace flowmanager::blocks
