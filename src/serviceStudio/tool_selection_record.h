// A block's tool selection exactly as its flow file holds it, carried on the canvas node
// while the person leaves the selection alone: the canvas shows what the selection means,
// and saving writes back the members it was read from, flag or no flag, byte for byte.
#pragma once

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/kinds.h"

namespace serviceStudio {

// The node data key of the record; the page drops it once the person edits the selection.
inline constexpr char kStoredToolSelection[] = "storedToolSelection";

// The kinds whose canvas nodes carry a tool selection.
bool TakesToolSelection(flowmanager::TypeBlock kind);

// {"tools", "tool_configs", "parameters"}: the block's members and the selection's
// parameters ("tools", "tool_configs", "tool_selection", "toolSelectionPinned",
// "toolsPinned"), each only when the block has it.
base::Json StoredToolSelectionRecord(const flowmanager::StorageBlockType& block);

// Puts the record's members back into `stored` and its parameters into `params`, in place
// of whatever the canvas made of the selection. A record that does not read as the flow
// file's members fails.
base::Status RestoreToolSelection(const base::Json& record, base::Json& params,
                                  flowmanager::StorageBlockType& stored);

}  // namespace serviceStudio
