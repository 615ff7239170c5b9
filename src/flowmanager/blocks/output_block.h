// The Output Channel block: where a flow hands its result out. It passes the
// message on unchanged; the runner collects what ends here as the run's answers.
#pragma once

#include <string>

#include "flowmanager/blocks/block_base.h"
#include "flowmanager/palette.h"

namespace flowmanager::blocks {

class BlockOutput : public BlockBase {
 public:
  BlockOutput(std::string name, std::string description, ParamsPtr parameters);

  ExecuteResult Execute(const MessagePtr& message) override;
  std::vector<TypeConnection> GetAllowedInputConnections() const override;
  // None: a run thread that reaches this block ends here, completed.
  std::vector<TypeConnection> GetAllowedOutputConnections() const override { return {}; }
  bool IsTriggerBlock() const override { return true; }
  base::Result<std::string> Serialize() const override;
  bool ValidInputConnection(TypeConnection) const override { return true; }
  bool ValidOutputConnection(TypeConnection) const override { return true; }

  // Declared, shown and saved; nothing checks a message against them.
  const std::string& OutputDataType() const { return output_data_type_; }
  std::int64_t OutputDataMaxSize() const { return output_data_max_size_; }

 private:
  std::string output_data_type_;
  std::int64_t output_data_max_size_;
};

// Never fails: settings that cannot be read fall back to "text" and 1048576 bytes.
base::Result<BlockPtr> NewOutputBlockFromParams(const std::string& name,
                                                const std::string& description,
                                                ParamsPtr parameters);

StudioBlockDefinition OutputPaletteEntry();

}  // namespace flowmanager::blocks
