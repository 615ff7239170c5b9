// What a module's own function bodies hold, read in one walk before the rewrite adds code of its
// own (each walk over a gene's code costs about half a millisecond): the direct calls and
// indirect calls of each function, for which function imports each export can end up calling,
// and whether any instruction names a segment or writes a table.
#pragma once

#include <wabt/cast.h>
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

// Calls `f` on every instruction of `list`, those inside blocks included, in the order they stand
// (an `if`'s arms, a `try`'s catches after its body). Without recursion, as wabt's visitor, but
// with no call of a delegate on every instruction and no state kept for every block: the two
// walks of the rewrite took a sixth of it that way.
template <typename F>
void ForEachExpr(wabt::ExprList& list, F&& f) {
  struct Level {
    wabt::ExprList::iterator at, end;
  };
  std::vector<Level> levels{{list.begin(), list.end()}};
  auto enter = [&levels](wabt::ExprList& inner) {
    if (!inner.empty()) levels.push_back({inner.begin(), inner.end()});
  };
  while (!levels.empty()) {
    if (levels.back().at == levels.back().end) {
      levels.pop_back();
      continue;
    }
    wabt::Expr& e = *levels.back().at++;
    f(e);
    switch (e.type()) {
      case wabt::ExprType::Block:
        enter(wabt::cast<wabt::BlockExpr>(&e)->block.exprs);
        break;
      case wabt::ExprType::Loop:
        enter(wabt::cast<wabt::LoopExpr>(&e)->block.exprs);
        break;
      case wabt::ExprType::If: {
        auto* branch = wabt::cast<wabt::IfExpr>(&e);
        enter(branch->false_);  // the innermost level runs first
        enter(branch->true_.exprs);
        break;
      }
      case wabt::ExprType::Try: {
        auto* attempt = wabt::cast<wabt::TryExpr>(&e);
        for (auto c = attempt->catches.rbegin(); c != attempt->catches.rend(); ++c)
          enter(c->exprs);
        enter(attempt->block.exprs);
        break;
      }
      default:
        break;
    }
  }
}

// By position in `module.exports`: for a function export, the positions (in `import_positions`'
// numbering, ascending) of the function imports that its direct calls reach, or nothing when it
// can reach an indirect call; nothing for exports of other kinds. `import_positions[i]` numbers
// function import i. Only direct calls are followed: an indirect one could call anything in the
// tables, so the reach of a function that can get to one is unknown.
std::vector<std::optional<std::vector<std::uint32_t>>> ImportsReachedByExports(
    const wabt::Module& module, const OwnCode& code,
    const std::vector<std::uint32_t>& import_positions);

}  // namespace platform::wasm::rewrite
