// The Emit block: sends its own, pre-written text on whenever a message
// reaches it. The incoming text is dropped; its labels and its redaction map
// travel on.
#pragma once

#include <string>

#include "flowmanager/blocks/block_base.h"
#include "flowmanager/palette.h"

namespace flowmanager::blocks {

// What an Emit block reads of its stored parameters: two texts; a member of
// another kind gives the default.
struct EmitSettings {
  std::string emit_message_type = "text";  // "emit_message_type"
  std::string emit_message;                // "emit_message"

  static EmitSettings FromJson(const base::OrderedJson& parameters);
};

class BlockEmit : public BlockBase {
 public:
  BlockEmit(std::string name, std::string description, ParamsPtr parameters, EmitSettings settings);

  ExecuteResult Execute(const MessagePtr& message) override;
  std::vector<TypeConnection> GetAllowedInputConnections() const override;
  std::vector<TypeConnection> GetAllowedOutputConnections() const override {
    return {ConnectionTypeDefault};
  }
  bool IsTriggerBlock() const override { return true; }
  base::Result<std::string> Serialize() const override;
  bool ValidInputConnection(TypeConnection) const override { return true; }
  bool ValidOutputConnection(TypeConnection) const override { return true; }

  // Chosen in the editor and saved; the block emits a text message whatever it says.
  const std::string& EmitMessageType() const { return settings_.emit_message_type; }
  const std::string& EmitMessage() const { return settings_.emit_message; }

 private:
  EmitSettings settings_;
  TextMap labels_;  // saved with the block; nothing fills it yet
};

// Never fails: a type that is not text gives "text", a message that is not
// text the empty text.
base::Result<BlockPtr> NewEmitBlockFromParams(const std::string& name,
                                              const std::string& description, ParamsPtr parameters);

StudioBlockDefinition EmitPaletteEntry();

}  // namespace flowmanager::blocks
