// The Undo block: takes a flow back to an earlier state of its message. It
// picks a message from the history a number of steps back and passes a copy
// of it on; it re-runs nothing.
#pragma once

#include <cstdint>
#include <string>

#include "flowmanager/blocks/block_base.h"
#include "flowmanager/palette.h"

namespace flowmanager::blocks {

// What an Undo block reads of its stored parameters. "undo_level": an
// integer, or a float holding a whole number (as a flow file stores every
// number); anything else gives 1, and a negative level counts as 0.
// "strict": a flag; anything else gives false.
struct UndoSettings {
  std::int64_t undo_level = 1;
  bool strict = false;

  static UndoSettings FromJson(const base::OrderedJson& parameters);
};

class BlockUndo : public BlockBase {
 public:
  BlockUndo(std::string name, std::string description, ParamsPtr parameters, UndoSettings settings);

  // With a history of C entries (oldest first), level L passes on a copy of
  // entry C - 1 - L on a Default connection. A history too short for the level
  // passes on the oldest entry, or in strict mode fails on Undo Failed with the
  // incoming message; an empty history always fails.
  ExecuteResult Execute(const MessagePtr& message) override;
  std::vector<TypeConnection> GetAllowedInputConnections() const override { return {}; }
  std::vector<TypeConnection> GetAllowedOutputConnections() const override {
    return {ConnectionTypeDefault};
  }
  bool IsTriggerBlock() const override { return false; }
  base::Result<std::string> Serialize() const override;
  bool ValidInputConnection(TypeConnection) const override { return true; }
  bool ValidOutputConnection(TypeConnection) const override { return true; }

  std::int64_t UndoLevel() const { return settings_.undo_level; }
  bool Strict() const { return settings_.strict; }

 private:
  UndoSettings settings_;
};

// Never fails (UndoSettings).
base::Result<BlockPtr> NewUndoBlockFromParams(const std::string& name,
                                              const std::string& description, ParamsPtr parameters);

StudioBlockDefinition UndoPaletteEntry();

}  // namespace flowmanager::blocks
