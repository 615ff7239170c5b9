// The block factory and the palette table: each block kind enters its
// constructor and its palette entry once at start-up; afterwards both tables
// are only read.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/result.h"
#include "flowmanager/block.h"
#include "flowmanager/kinds.h"
#include "flowmanager/palette.h"
#include "flowmanager/value.h"

namespace flowmanager {

// A kind's constructor: name, description, stored parameter table (read once
// into the kind's settings) and the services the block works with.
using BlockFactory = std::function<base::Result<BlockPtr>(const std::string&, const std::string&,
                                                          ParamsPtr, const BlockServices&)>;

// Enters a kind. Registration happens during start-up, before any flow is
// built; a kind registers once ("block kind %s is already registered").
base::Status RegisterBlockKind(TypeBlock kind, BlockFactory factory,
                               StudioBlockDefinition palette_entry);

// Builds a block through its kind's constructor, whose errors come back
// unchanged; a kind without one fails with "unknown block type: %v".
// The parameter table may be null (a stored block with "parameters": null).
base::Result<BlockPtr> NewBlock(const std::string& name, const std::string& description,
                                TypeBlock kind, ParamsPtr parameters,
                                const BlockServices& services = {});

// Palette entries by kind.
const std::map<TypeBlock, StudioBlockDefinition>& StudioBlockDefinitions();

}  // namespace flowmanager
