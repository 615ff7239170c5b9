// What a module's own function bodies hold, read in one walk before the rewrite adds code of its
// own (each walk over a gene's code costs about half a millisecond): the direct calls and
// indirect calls of each function, for which function imports each export can end up calling,
// and whether any instruction names a segment or writes a table.
#pragma once

#include <wabt/ir.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace platform::wasm::rewrite {

struct OwnCode {
  // By function index (empty for imports): the functions it calls directly.
  std::vector<std::vector<wabt::Index>> callees;
  // By function index: whether it calls anything indirectly, which could be any function.
  std::vector<bool> indirect;
  // Those of memory.init, data.drop, elem.drop, table.set, table.fill, table.copy, table.init and
  // table.grow that occur.
  std::vector<wabt::ExprType> segment_and_table_kinds;

  // Whether an instruction of one of `kinds` (of the list above) occurs.
  bool Uses(std::initializer_list<wabt::ExprType> kinds) const;
};

OwnCode ReadOwnCode(wabt::Module& module);

// By position in `module.exports`: for a function export, the positions (in `import_positions`'
// numbering, ascending) of the function imports that its direct calls reach, or nothing when it
// can reach an indirect call; nothing for exports of other kinds. `import_positions[i]` numbers
// function import i. Only direct calls are followed: an indirect one could call anything in the
// tables, so the reach of a function that can get to one is unknown.
std::vector<std::optional<std::vector<std::uint32_t>>> ImportsReachedByExports(
    const wabt::Module& module, const OwnCode& code,
    const std::vector<std::uint32_t>& import_positions);

}  // namespace platform::wasm::rewrite
