// The block factory and the palette table: each block kind enters its
// constructor and its palette entry once at start-up; afterwards both tables
// are only read.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/json.h"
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

// What the engine knows of a kind without building a block of it, so that a
// flow file is checked and written without live blocks: nothing here builds,
// registers or changes anything.
struct BlockKindRules {
  // The kind's settings read once from its stored parameters (an object) and
  // written back as the kind keeps them (a list it reads becomes the records it
  // read), or the error that refuses the block. Null: stored as they are.
  std::function<base::Result<base::OrderedJson>(const base::OrderedJson&)> read_parameters;
  // The connection kinds a block of the kind takes in and sends on, as its
  // ValidInputConnection and ValidOutputConnection answer. Null: every kind.
  std::function<bool(TypeConnection)> accepts_input;
  std::function<bool(TypeConnection)> sends_output;
};

// Enters a kind. Registration happens during start-up, before any flow is
// built; a kind registers once ("block kind %s is already registered").
base::Status RegisterBlockKind(TypeBlock kind, BlockFactory factory,
                               StudioBlockDefinition palette_entry, BlockKindRules rules = {});

// The rules of a registered kind; "unknown block type: %v" for a kind without
// a constructor, as NewBlock answers.
base::Result<const BlockKindRules*> FindBlockKindRules(TypeBlock kind);
// The kind's stored form of `parameters` (null stays null); an error the kind's
// reader gives comes back unchanged.
base::Result<base::OrderedJson> ReadStoredParameters(TypeBlock kind,
                                                     const base::OrderedJson& parameters);

// Builds a block through its kind's constructor, whose errors come back
// unchanged; a kind without one fails with "unknown block type: %v".
// The parameter table may be null (a stored block with "parameters": null).
base::Result<BlockPtr> NewBlock(const std::string& name, const std::string& description,
                                TypeBlock kind, ParamsPtr parameters,
                                const BlockServices& services = {});

// Palette entries by kind.
const std::map<TypeBlock, StudioBlockDefinition>& StudioBlockDefinitions();

}  // namespace flowmanager
