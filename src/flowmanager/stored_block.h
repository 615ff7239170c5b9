// One block of a flow file between the document and the block built from it:
// the tools it picks, its icon, the table the block reads its settings from,
// and the record the flow keeps and saves. Reading never edits what it reads,
// and the block gets a table of its own, so nothing the block or the flow does
// to one reaches the other.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/kinds.h"

namespace flowmanager {

// The Label and Extract kinds make the tools they offer and keep their tool
// configurations in their parameters; every other kind is given its tools.
bool MakesOwnTools(TypeBlock kind);

struct ToolSelection {
  TextList names;
  ToolConfigList configs;
};
// The selection kept under "tool_selection"; none when that is no object.
std::optional<ToolSelection> ParseToolSelectionFromParameters(const ValueMap* parameters);
// The tools a stored block picks: its tool configurations, else its "tools" member, else
// the "tools" or "tool_selection" parameter.
ToolSelection StoredToolSelection(const StorageBlockType& stored);

// What a stored block's selection means to the loader: the tools it picks; with none
// picked, every tool when its pin flag reads false, else no tool at all. A block
// without a flag therefore offers nothing unless it names tools.
struct ToolChoice {
  ToolSelection picked;
  bool every_tool = false;
};
ToolChoice StoredToolChoice(const StorageBlockType& stored);

// What a stored block gives the block built from it, read once.
struct StoredBlockReading {
  // The record as the flow keeps and saves it: the icon and the keys that belong
  // to a block's services leave its parameters, the Label and Extract kinds keep
  // their lists as the records they read, a tool list in the parameters of any
  // other kind moves to the record's own "tools", and a null table stays null
  // unless reading puts something in it.
  StorageBlockType kept;
  ParamsPtr parameters;     // the block's own table, never null
  ToolSelection tools;      // the picked tools; empty when none are picked
  bool every_tool = false;  // an explicitly unpinned selection offers every tool
  std::string icon;         // the block's avatar; only a text is kept
};
// Errors are the kind's parameter reader's, unchanged.
base::Result<StoredBlockReading> ReadStoredBlock(TypeBlock kind, const StorageBlockType& stored);

}  // namespace flowmanager
