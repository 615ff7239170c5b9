/*
 * Turns WebAssembly text fixtures into binaries, has the rewrite prepare them, and reads the
 * result back into wabt's IR, so that the checks walk instructions and nothing is executed.
 * Function indices shift during the rewrite, so fixtures mark bodies with distinct i32 constants:
 * a function is found through the slot of its name and recognised by its marker or by the import
 * it forwards to. The helpers assume the shapes of the generated code, such as a hook of seven
 * top-level instructions and the nested blocks of the entry, and must change with them. The last
 * part checks the byte encoding of a prepared module, both the round trip and the refusal of
 * damaged bytes.
 */
#include "platform/wasm/rewrite/prepare.h"

#include <gtest/gtest.h>
#include <wabt/binary-reader-ir.h>
#include <wabt/binary-reader.h>
#include <wabt/binary-writer.h>
#include <wabt/cast.h>
#include <wabt/ir.h>
#include <wabt/resolve-names.h>
#include <wabt/stream.h>
#include <wabt/validator.h>
#include <wabt/wast-lexer.h>
#include <wabt/wast-parser.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/wasm/rewrite/prepared_bytes.h"

namespace platform::wasm::rewrite {
namespace {

// One feature set serves parsing, validation, writing and reading back. It is wider than what
// Prepare accepts: shared memories, 64-bit memories and second memories must get through the text
// parser here, so that their refusal is seen to come from Prepare. Exceptions, tail calls and
// extended constants are needed by fixtures that use try, return_call and i32.add in a global
// initialiser.
wabt::Features AllFeatures() {
  wabt::Features f;
  f.enable_exceptions();
  f.enable_threads();
  f.enable_tail_call();
  f.enable_memory64();
  f.enable_multi_memory();
  f.enable_extended_const();
  return f;
}

// Text to binary through wabt. Any parse or validation error is recorded as a test failure and an
// empty vector comes back, so a caller that indexes into the bytes must check for that first.
std::vector<std::uint8_t> Wat(std::string_view text) {
  wabt::Errors errors;
  auto lexer = wabt::WastLexer::CreateBufferLexer("test.wat", text.data(), text.size(), &errors);
  std::unique_ptr<wabt::Module> module;
  wabt::WastParseOptions options(AllFeatures());
  // Names are resolved before validation, and the chain stops at the first step that fails, so
  // that later steps do not run on a module that did not parse.
  bool ok = wabt::Succeeded(wabt::ParseWatModule(lexer.get(), &module, &errors, &options)) &&
            wabt::Succeeded(wabt::ResolveNamesModule(module.get(), &errors)) &&
            wabt::Succeeded(
                wabt::ValidateModule(module.get(), &errors, wabt::ValidateOptions(AllFeatures())));
  for (const auto& e : errors)
    ADD_FAILURE() << e.message;
  if (!ok) return {};
  wabt::MemoryStream stream;
  // The flags ask for canonical LEB128 numbers, no relocations and no debug names. Without a name
  // section the $names of a fixture are gone after this point, and the binary ends with its last
  // real section, which the test that patches a byte near the end depends on.
  wabt::WriteBinaryModule(&stream, module.get(),
                          wabt::WriteBinaryOptions(AllFeatures(), true, false, false));
  return stream.output_buffer().data;
}

// The rewritten module read back, after checking that it is still a valid module.
std::unique_ptr<wabt::Module> ReadBack(const std::vector<std::uint8_t>& bytes) {
  // Checks use EXPECT because gtest's ASSERT macros need a function that returns void. The pointer
  // returned is therefore non-null even after a failure, though the module behind it may be
  // incomplete.
  auto module = std::make_unique<wabt::Module>();
  wabt::Errors errors;
  // No log stream and no debug names, and reading stops at the first error. References in the
  // resulting IR are plain indices, which is why the helpers can call index() on them.
  wabt::ReadBinaryOptions options(AllFeatures(), nullptr, false, true, false);
  EXPECT_TRUE(wabt::Succeeded(
      wabt::ReadBinaryIr("out", bytes.data(), bytes.size(), options, &errors, module.get())));
  EXPECT_TRUE(wabt::Succeeded(
      wabt::ValidateModule(module.get(), &errors, wabt::ValidateOptions(AllFeatures()))));
  for (const auto& e : errors)
    ADD_FAILURE() << e.message;
  return module;
}

// On failure this records the error and returns a default PreparedModule with empty bytes, so the
// test goes on and ReadBack then fails too. The message is only evaluated when the expectation
// fails, so error() is not called on a good result.
PreparedModule MustPrepare(std::string_view wat, Limits limits = {}) {
  auto r = Prepare(Wat(wat), limits);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? std::move(r).value() : PreparedModule{};
}

// Matches on both names whatever the kind of the import, and answers null when there is none;
// callers check the kind themselves.
const wabt::Import* FindImport(const wabt::Module& m, std::string_view module,
                               std::string_view name) {
  for (const wabt::Import* i : m.imports) {
    if (i->module_name == module && i->field_name == name) return i;
  }
  return nullptr;
}

// The function that the entry export calls for `slot`, or kInvalidIndex when the entry traps for
// it. The entry nests one block per case around the innermost, whose br_table picks the depth;
// the code of the case at depth j sits in the block at depth j + 1.
wabt::Index EntryCallee(const wabt::Module& m, std::uint32_t slot) {
  const wabt::Export* entry = m.GetExport(kCallExport);
  EXPECT_TRUE(entry != nullptr && entry->kind == wabt::ExternalKind::Func);
  if (entry == nullptr) return wabt::kInvalidIndex;
  const wabt::Func* func = m.GetFunc(entry->var);
  std::vector<const wabt::BlockExpr*> blocks;  // outermost first
  const wabt::ExprList* exprs = &func->exprs;
  // Descends through the first instruction of each body for as long as that is a block. It ends in
  // the innermost block, which starts with something else, so blocks.back() is the one that holds
  // the br_table.
  while (!exprs->empty()) {
    const auto* block = wabt::dyn_cast<wabt::BlockExpr>(&exprs->front());
    if (block == nullptr) break;
    blocks.push_back(block);
    exprs = &block->block.exprs;
  }
  EXPECT_GE(blocks.size(), 1u);
  if (blocks.empty()) return wabt::kInvalidIndex;
  const wabt::BrTableExpr* table = nullptr;
  for (const wabt::Expr& e : blocks.back()->block.exprs) {
    if (const auto* t = wabt::dyn_cast<wabt::BrTableExpr>(&e)) table = t;
  }
  EXPECT_NE(table, nullptr);
  if (table == nullptr) return wabt::kInvalidIndex;
  // A slot past the end of the target list takes the default target, as br_table does when it
  // runs.
  const wabt::Index depth =
      slot < table->targets.size() ? table->targets[slot].index() : table->default_target.index();
  // With four blocks, depths 0, 1 and 2 land in blocks[2], blocks[1] and blocks[0], by the index 4
  // - depth - 2. Depth 3 leaves the outermost block, and what follows it in the function body is
  // the trap. The test also keeps the unsigned index below from wrapping.
  if (depth + 1 >= blocks.size()) return wabt::kInvalidIndex;  // the trap
  // The block starts with the next inner block and goes on with the code of this case. Iteration
  // stays at the top level and does not enter the inner block, so a call found here belongs to
  // this slot and not to a neighbour.
  for (const wabt::Expr& e : blocks[blocks.size() - depth - 2]->block.exprs) {
    if (const auto* call = wabt::dyn_cast<wabt::CallExpr>(&e)) return m.GetFuncIndex(call->var);
  }
  ADD_FAILURE() << "no call for slot " << slot;
  return wabt::kInvalidIndex;
}

// The function that `name` was given a slot for: the one the entry export calls for the slot,
// when it serves it, and always the entry of the passive segment that the fill function copies
// into the exports table for the slot.
wabt::Index SlotFunc(const PreparedModule& prepared,
                     const std::map<std::string, std::uint32_t, std::less<>>& slots,
                     const wabt::Module& m, std::string_view name) {
  // The slot number is used in two places that must agree: as the operand of the entry's br_table
  // and as the position in the passive element segment. The function is taken from the segment,
  // then compared with what the entry calls.
  auto slot = slots.find(name);
  const wabt::Export* table = m.GetExport(kExportsTable);
  EXPECT_TRUE(slot != slots.end() && table != nullptr) << name;
  if (slot == slots.end() || table == nullptr) return wabt::kInvalidIndex;
  EXPECT_EQ(table->kind, wabt::ExternalKind::Table);
  // The fill function has a slot of its own and no export, so it is found the way the host reaches
  // it, through the entry.
  const wabt::Index fill_index = EntryCallee(m, prepared.fill_slot);
  // kInvalidIndex is larger than any function count, so an entry that traps for the fill slot ends
  // up as a null pointer here.
  const wabt::Func* fill_func = fill_index < m.funcs.size() ? m.funcs[fill_index] : nullptr;
  EXPECT_TRUE(fill_func != nullptr && fill_func->exprs.size() == 4 &&
              fill_func->GetNumParams() == 1);
  if (fill_func == nullptr || fill_func->exprs.size() != 4) return wabt::kInvalidIndex;
  // (table.init $table $segment (i32.const 0) (local.get 0) (i32.const 1)): entry `slot` into
  // the table's one element.
  auto e = fill_func->exprs.begin();
  // The operands are read in stack order: destination 0 in the table, source position from the
  // parameter, length 1. The iterator then rests on the fourth instruction, the table.init itself.
  auto* zero = wabt::dyn_cast<wabt::ConstExpr>(&*e++);
  EXPECT_TRUE(zero != nullptr && zero->const_.u32() == 0);
  auto* get = wabt::dyn_cast<wabt::LocalGetExpr>(&*e++);
  EXPECT_TRUE(get != nullptr && get->var.index() == 0);
  auto* one = wabt::dyn_cast<wabt::ConstExpr>(&*e++);
  EXPECT_TRUE(one != nullptr && one->const_.u32() == 1);
  auto* init = wabt::dyn_cast<wabt::TableInitExpr>(&*e);
  EXPECT_TRUE(init != nullptr);
  if (init == nullptr) return wabt::kInvalidIndex;
  EXPECT_EQ(m.GetTableIndex(init->table_index), m.GetTableIndex(table->var));
  const wabt::Table* exports_table = m.GetTable(table->var);
  // Minimum and maximum are both 1, so the table cannot grow and the function fetched is the one
  // filled in last.
  EXPECT_TRUE(exports_table != nullptr && exports_table->elem_limits.initial == 1 &&
              exports_table->elem_limits.max == 1);
  const wabt::ElemSegment* segment = m.GetElemSegment(init->segment_index);
  EXPECT_TRUE(segment != nullptr && segment->kind == wabt::SegmentKind::Passive);
  if (segment == nullptr) return wabt::kInvalidIndex;
  // at() throws for a slot beyond the segment, which gtest reports as a failure of the running
  // test.
  const auto& expr = segment->elem_exprs.at(slot->second).front();
  const wabt::Index func = m.GetFuncIndex(wabt::cast<wabt::RefFuncExpr>(&expr)->var);
  // A slot outside entry_slots counts as not served. For a slot that is not served the entry must
  // trap, since its function has a type that the i32-only entry cannot call; otherwise both routes
  // must lead to the same function.
  const bool served =
      slot->second < prepared.entry_slots.size() && prepared.entry_slots[slot->second];
  EXPECT_EQ(EntryCallee(m, slot->second), served ? func : wabt::kInvalidIndex) << name;
  return func;
}

// Works for kStartExport as well, because the former start function has its slot in the same map
// as the exported functions.
wabt::Index ExportedFunc(const PreparedModule& prepared, const wabt::Module& m,
                         std::string_view name) {
  return SlotFunc(prepared, prepared.function_slots, m, name);
}

// The function that the entry hook of `func` calls: the call inside the `if` that opens the body.
wabt::Index HookCallee(const wabt::Func& func) {
  // Looks at no more than the first seven top-level instructions, the length of the hook, so an
  // `if` that belongs to the fixture's own code further down is not mistaken for it. The call has
  // to be the first instruction of the arm that is taken; anything else answers kInvalidIndex.
  int position = 0;
  for (const wabt::Expr& e : func.exprs) {
    if (++position > 7) break;
    if (const auto* branch = wabt::dyn_cast<wabt::IfExpr>(&e)) {
      const auto* call = wabt::dyn_cast<wabt::CallExpr>(&branch->true_.exprs.front());
      return call ? call->var.index() : wabt::kInvalidIndex;
    }
  }
  return wabt::kInvalidIndex;
}

// The i32.const that marks a function body in these fixtures: the first constant after the hook.
int32_t MarkerOf(const wabt::Module& m, wabt::Index func) {
  // Counting starts at 1, so positions 1 to 7 are skipped and the eighth instruction is the first
  // one considered. Constants nested in blocks are not seen, and -1 means that no marker was
  // found, so fixtures should put their marker at the top level and not use -1.
  int position = 0;
  for (const wabt::Expr& e : m.funcs.at(func)->exprs) {
    if (++position <= 7) continue;  // the entry hook
    if (const auto* c = wabt::dyn_cast<wabt::ConstExpr>(&e))
      return static_cast<int32_t>(c->const_.u32());
  }
  return -1;
}

// The function index of the import `module`.`name`.
wabt::Index ImportedFuncIndex(const wabt::Module& m, std::string_view module,
                              std::string_view name) {
  // Function indices count function imports alone, in the order of the import section. Other kinds
  // are skipped without advancing the number: with a memory, then a function a, then a function b,
  // the answer for b is 1.
  wabt::Index index = 0;
  for (const wabt::Import* i : m.imports) {
    if (i->kind() != wabt::ExternalKind::Func) continue;
    if (i->module_name == module && i->field_name == name) return index;
    ++index;
  }
  return wabt::kInvalidIndex;
}

// What a function that stands in for an import does: (call $dispatch (i32.const id) (local.get
// 0) ...), as "<dispatch import name>#<id>"; empty for any other body.
std::string StubTarget(const wabt::Module& m, wabt::Index func) {
  // Matches the whole body against the expected pattern instead of looking for a call, so that an
  // extra instruction, a swapped argument or a missing one gives the empty string. The hook test
  // relies on this to tell stubs from the module's own functions.
  const wabt::ExprList& body = m.funcs.at(func)->exprs;
  if (body.empty()) return "";
  const auto* id = wabt::dyn_cast<wabt::ConstExpr>(&body.front());
  const auto* call = wabt::dyn_cast<wabt::CallExpr>(&body.back());
  // The callee must be an import itself; a call to a function defined in the module does not count
  // as reaching the host.
  if (id == nullptr || call == nullptr || call->var.index() >= m.num_func_imports) return "";
  // The v128 that tells the engine no JavaScript function is linked there, when it is passed.
  auto last = std::prev(body.end());
  // Both ends of the body have matched by now, so it has at least two instructions and the one
  // before the call exists. For a stub without parameters and without the v128 that instruction is
  // the import number itself, whose type is i32, so it is not taken for the lane.
  if (const auto* lane = wabt::dyn_cast<wabt::ConstExpr>(&*std::prev(last));
      lane != nullptr && lane->const_.type() == wabt::Type::V128) {
    if (lane->const_.vec128() != v128(0, 0, 0, 0)) return "";
    last = std::prev(last);
  }
  wabt::Index local = 0;
  // What is left between the number and the call, or the v128, must be local.get 0, 1, 2 and so on
  // without gaps. For a signature of (i32, i64) that is two instructions, and `local` ends at 2.
  for (auto e = std::next(body.begin()); e != last; ++e, ++local) {
    const auto* get = wabt::dyn_cast<wabt::LocalGetExpr>(&*e);
    if (get == nullptr || get->var.index() != local) return "";
  }
  // Fewer reads than parameters would mean that an argument is not handed on.
  if (local != m.funcs[func]->GetNumParams()) return "";
  wabt::Index index = 0;
  // Turns the callee's function index back into the names of its import, counting function imports
  // only, as the index space does.
  for (const wabt::Import* i : m.imports) {
    if (i->kind() != wabt::ExternalKind::Func) continue;
    if (index++ == call->var.index())
      return i->module_name + "/" + i->field_name + "#" + std::to_string(id->const_.u32());
  }
  return "";
}

TEST(Prepare, EveryDefinedFunctionFirstCallsTheActivityImportAndIndicesFollowTheShift) {
  // The module's function imports become defined functions and the host's imports come in:
  // every kind of reference to a function must still reach the same body.
  auto prepared = MustPrepare(R"(
    (module
      (type $v (func))
      (import "env" "a" (func $a (param i32)))
      (import "env" "b" (func $b (result i64)))
      (table 4 funcref)
      (elem (i32.const 0) $f $g)
      (elem declare func $h)
      (global $gr funcref (ref.func $g))
      (func $f (result i32) (i32.const 101) (call $g) (drop) (call $a (i32.const 0)))
      (func $g (result i32) (i32.const 102) (call $b) (drop) (return_call $h))
      (func $h (result i32) (i32.const 103) (drop (ref.func $h)) (call_indirect (type $v) (i32.const 0)))
      (export "f" (func $f))
      (export "h" (func $h))
      (export "a" (func $a)))
  )");
  auto m = ReadBack(prepared.bytes);
  // The signatures are (i32) -> () for a and () -> (i64) for b, so two dispatch imports join the
  // activity import and defined functions start at index 3.
  ASSERT_EQ(m->num_func_imports, 3u) << "the activity import and one dispatch per signature";
  const wabt::Index hook = ImportedFuncIndex(*m, kHostModule, kActivityImport);
  ASSERT_NE(hook, wabt::kInvalidIndex);

  // The module's own functions call the hook first; the stubs, the fill function, the entry,
  // the reset and the save and restore (no code writes the table) that the rewrite adds are the
  // host's.
  const wabt::Export* entry = m->GetExport(kCallExport);
  const wabt::Export* reset = m->GetExport(kResetExport);
  const wabt::Export* save = m->GetExport(kSaveExport);
  const wabt::Export* restore = m->GetExport(kRestoreExport);
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(reset, nullptr);
  ASSERT_NE(save, nullptr);
  ASSERT_NE(restore, nullptr);
  EXPECT_TRUE(prepared.snapshots);
  // The added functions close the index space in a fixed order: fill, entry, reset, save, restore.
  // With 3 imports, 2 stubs and 3 functions of the fixture before them there are 13 functions, and
  // these five have the indices 8 to 12.
  EXPECT_EQ(m->GetFuncIndex(restore->var), m->funcs.size() - 1);
  EXPECT_EQ(m->GetFuncIndex(save->var), m->funcs.size() - 2);
  EXPECT_EQ(m->GetFuncIndex(reset->var), m->funcs.size() - 3);
  EXPECT_EQ(m->GetFuncIndex(entry->var), m->funcs.size() - 4);
  EXPECT_EQ(EntryCallee(*m, prepared.fill_slot), m->funcs.size() - 5);
  int hooked = 0, stubs = 0;
  // The bound leaves out the five trailing functions, which have no hook. What is neither a stub
  // nor hooked fails the expectation, and the two counts afterwards show that no function was lost
  // or doubled.
  for (wabt::Index i = m->num_func_imports; i + 5 < m->funcs.size(); ++i) {
    if (!StubTarget(*m, i).empty()) {
      ++stubs;
    } else {
      EXPECT_EQ(HookCallee(*m->funcs[i]), hook) << "function " << i;
      ++hooked;
    }
  }
  EXPECT_EQ(hooked, 3);
  EXPECT_EQ(stubs, 2);
  wabt::Index f = ExportedFunc(prepared, *m, "f"), h = ExportedFunc(prepared, *m, "h");
  EXPECT_EQ(MarkerOf(*m, f), 101);
  EXPECT_EQ(MarkerOf(*m, h), 103);
  EXPECT_EQ(StubTarget(*m, ExportedFunc(prepared, *m, "a")), "orlune.host/call.0#0")
      << "an exported import reaches the host through its stub";
  // Apart from the four functions of the host no function may stay exported, since the engine
  // would make a callable object for it at each instantiation.
  for (const wabt::Export* e : m->exports) {
    if (e != entry && e != reset && e != save && e != restore)
      EXPECT_NE(e->kind, wabt::ExternalKind::Func) << e->name;
  }

  // f calls g (moved) and a (through its stub).
  std::vector<wabt::Index> calls;
  // Only top-level calls are collected. The hook's own call sits inside an `if` and does not
  // appear, which leaves the two that the fixture wrote.
  for (const wabt::Expr& e : m->funcs[f]->exprs) {
    if (const auto* c = wabt::dyn_cast<wabt::CallExpr>(&e)) calls.push_back(c->var.index());
  }
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(MarkerOf(*m, calls[0]), 102);
  EXPECT_EQ(StubTarget(*m, calls[1]), "orlune.host/call.0#0");

  // Table, declared segment and global initialiser.
  const auto& active = m->elem_segments.at(0)->elem_exprs;
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(MarkerOf(*m, wabt::cast<wabt::RefFuncExpr>(&active[0].front())->var.index()), 101);
  EXPECT_EQ(MarkerOf(*m, wabt::cast<wabt::RefFuncExpr>(&active[1].front())->var.index()), 102);
  const auto& declared = m->elem_segments.at(1)->elem_exprs;
  EXPECT_EQ(MarkerOf(*m, wabt::cast<wabt::RefFuncExpr>(&declared[0].front())->var.index()), 103);
  EXPECT_EQ(
      MarkerOf(*m,
               wabt::cast<wabt::RefFuncExpr>(&m->globals.at(0)->init_expr.front())->var.index()),
      102);

  // g's tail call reaches h.
  for (const wabt::Expr& e : m->funcs[calls[0]]->exprs) {
    // A tail call is an expression type of its own in wabt and so needs renumbering apart from
    // ordinary calls. The hook in front of it stays an ordinary call.
    if (const auto* c = wabt::dyn_cast<wabt::ReturnCallExpr>(&e)) {
      EXPECT_EQ(c->var.index(), h);
    }
  }
}

TEST(Prepare, FunctionImportsGoThroughOneHostImportPerSignatureByTheirNumber) {
  // The number of an import is its position among the module's imports, memory left out.
  auto prepared = MustPrepare(R"(
    (module
      (import "env" "x" (func $x (param i32 i64) (result f64)))
      (import "env" "g" (global i32))
      (import "env" "mem" (memory 1))
      (import "env" "y" (func $y))
      (import "other" "z" (func $z (param i32 i64) (result f64)))
      (func (export "run") (result f64)
        (call $y) (call $z (i32.const 1) (i64.const 2)) (drop) (call $x (i32.const 3) (i64.const 4))))
  )");
  // x and z have the same signature and share call.0, y gets call.1: dispatch entries are numbered
  // by the first appearance of their signature.
  ASSERT_EQ(prepared.dispatch.size(), 2u);
  EXPECT_EQ(prepared.dispatch[0].name, "call.0");
  EXPECT_EQ(prepared.dispatch[0].sig,
            (FuncSig{{ValueKind::kI32, ValueKind::kI64}, {ValueKind::kF64}}));
  EXPECT_EQ(prepared.dispatch[1].name, "call.1");
  EXPECT_EQ(prepared.dispatch[1].sig, FuncSig{});
  // The imported global keeps its place in the numbering and the memory does not, which gives x 0,
  // g 1, y 2 and z 3. These are the numbers that the stubs pass as their first argument.
  ASSERT_EQ(prepared.imports.size(), 4u);
  EXPECT_EQ(prepared.imports[3].name, "z");

  auto m = ReadBack(prepared.bytes);
  // The global import stays under its own module name; the function imports must all have been
  // replaced by ones from the host's module.
  for (const wabt::Import* i : m->imports) {
    if (i->kind() == wabt::ExternalKind::Func) EXPECT_EQ(i->module_name, kHostModule);
  }
  const wabt::Func* dispatch = m->funcs.at(ImportedFuncIndex(*m, kHostModule, "call.0"));
  // The import number, the signature's own, and a v128 that no JavaScript function could take.
  ASSERT_EQ(dispatch->GetNumParams(), 4u);
  EXPECT_EQ(dispatch->GetParamType(0), wabt::Type::I32);
  EXPECT_EQ(dispatch->GetParamType(2), wabt::Type::I64);
  EXPECT_EQ(dispatch->GetParamType(3), wabt::Type::V128);
  EXPECT_EQ(dispatch->GetNumResults(), 1u);
  std::vector<std::string> targets;
  // The order follows the calls in run: y as call.1#2, z as call.0#3, x as call.0#0. The two
  // functions that share a dispatch import differ only by the number.
  for (const wabt::Expr& e : m->funcs[ExportedFunc(prepared, *m, "run")]->exprs) {
    if (const auto* c = wabt::dyn_cast<wabt::CallExpr>(&e))
      targets.push_back(StubTarget(*m, c->var.index()));
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"orlune.host/call.1#2", "orlune.host/call.0#3",
                                               "orlune.host/call.0#0"}));

  EXPECT_TRUE(MustPrepare("(module (func (export \"f\")))").dispatch.empty());

  // With a signature of other than numbers the host links its functions itself, as JavaScript
  // functions, so no dispatch import takes the v128.
  auto mixed = MustPrepare(R"(
    (module
      (import "env" "x" (func $x (param i32)))
      (import "env" "r" (func $r (param externref)))
      (func (export "run") (call $x (i32.const 1)) (call $r (ref.null extern))))
  )");
  auto n = ReadBack(mixed.bytes);
  for (const char* name : {"call.0", "call.1"}) {
    const wabt::Func* f = n->funcs.at(ImportedFuncIndex(*n, kHostModule, name));
    // Two parameters are the import number and the signature's own one; a third would be the v128.
    // A single reference type among the signatures turns it off for all of them, so call.0, whose
    // signature is numeric, is checked as well.
    EXPECT_EQ(f->GetNumParams(), 2u) << name;
    EXPECT_NE(f->GetParamType(1), wabt::Type::V128) << name;
  }
}

TEST(Prepare, ExportedNumericGlobalsAreReadThroughFunctions) {
  auto prepared = MustPrepare(R"(
    (module
      (global $n (export "n") (mut i64) (i64.const 5))
      (global $d (export "d") f32 (f32.const 1.5))
      (global $r (export "r") funcref (ref.null func))
      (func (export "f")))
  )");
  auto m = ReadBack(prepared.bytes);
  EXPECT_EQ(m->GetExport("n"), nullptr);
  EXPECT_EQ(m->GetExport("d"), nullptr);
  ASSERT_NE(m->GetExport("r"), nullptr) << "a global that is no number stays exported";
  EXPECT_FALSE(prepared.global_slots.contains("r"));
  EXPECT_FALSE(prepared.function_slots.contains("n"));
  // The description lists the exports as the module declared them, although n and d are no longer
  // exported from the rewritten bytes.
  ASSERT_NE(prepared.exports.size(), 0u);
  EXPECT_EQ(prepared.exports[0].kind, ExternKind::kGlobal) << "described as the module has it";

  struct Case {
    const char* name;
    wabt::Index global;
    wabt::Type type;
  };
  // The getter is looked up in global_slots, and SlotFunc also checks there that the entry traps
  // for it: an i64 or f32 result cannot go through an entry that answers i32. The global indices
  // are those of the fixture.
  for (const Case& c : {Case{"n", 0, wabt::Type::I64}, Case{"d", 1, wabt::Type::F32}}) {
    SCOPED_TRACE(c.name);
    wabt::Index getter = SlotFunc(prepared, prepared.global_slots, *m, c.name);
    ASSERT_NE(getter, wabt::kInvalidIndex);
    const wabt::Func& func = *m->funcs.at(getter);
    EXPECT_EQ(func.GetNumParams(), 0u);
    ASSERT_EQ(func.GetNumResults(), 1u);
    EXPECT_EQ(func.GetResultType(0), c.type);
    ASSERT_EQ(func.exprs.size(), 1u) << "no entry hook: the host's function";
    const auto* get = wabt::dyn_cast<wabt::GlobalGetExpr>(&func.exprs.front());
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(m->GetGlobalIndex(get->var), c.global);
  }
}

// The data segments as (offset, bytes as text), in order: the offset of an active segment, or the
// one the reset function writes a passive segment at (the constant three instructions before its
// memory.init); ~0 for none.
std::vector<std::pair<std::uint32_t, std::string>> DataOf(const wabt::Module& m) {
  // In a resettable module the segments are passive and have no offset of their own, so it is
  // recovered from the code that writes them.
  std::map<wabt::Index, std::uint32_t> written_at;
  if (const wabt::Export* reset = m.GetExport(kResetExport)) {
    std::vector<const wabt::Expr*> seen;
    for (const wabt::Expr& e : m.GetFunc(reset->var)->exprs) {
      const auto* init = wabt::dyn_cast<wabt::MemoryInitExpr>(&e);
      // memory.init takes destination, source and length from the stack, pushed in that order.
      // When the list ends in const 70, const 0, const 4, the entry at size - 3 is the
      // destination, 70.
      if (init != nullptr && seen.size() >= 3) {
        if (const auto* at = wabt::dyn_cast<wabt::ConstExpr>(seen[seen.size() - 3]))
          written_at[init->var.index()] = at->const_.u32();
      }
      seen.push_back(&e);
    }
  }
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (wabt::Index i = 0; i < m.data_segments.size(); ++i) {
    const wabt::DataSegment* segment = m.data_segments[i];
    const auto* offset = segment->offset.empty()
                             ? nullptr
                             : wabt::dyn_cast<wabt::ConstExpr>(&segment->offset.front());
    std::uint32_t at = offset ? offset->const_.u32() : ~0u;
    // An offset of its own takes precedence. A passive segment that the reset does not write, such
    // as one that the module's code copies itself, keeps ~0.
    if (auto it = written_at.find(i); offset == nullptr && it != written_at.end()) at = it->second;
    out.emplace_back(at, std::string(segment->data.begin(), segment->data.end()));
  }
  return out;
}

TEST(Prepare, DataSegmentsCloseTogetherAreJoinedWhenTheBytesStayTheSame) {
  using Data = std::vector<std::pair<std::uint32_t, std::string>>;
  // "ab" at 8 ends at 10 and "cd" starts at 70, so 60 zero bytes fill the gap in the joined
  // segment. Writing them changes nothing because the memory is zero before its segments are
  // written. "cd" ends at 72, and the 100 bytes from there to 172 are too many to join.
  const std::string gap(60, '\0');
  struct Case {
    const char* wat;
    Data want;
  };
  // One page is 65536 bytes, so the two bytes at 65535 reach one past its end. The passive and
  // data.drop cases use segment numbers that joining would shift, so there the list must come back
  // unchanged.
  const Case cases[] = {
      // Out of order and 60 bytes apart: one segment, zeros between; 100 bytes further: another.
      {R"((module (memory 1)
            (data (i32.const 70) "cd") (data (i32.const 8) "ab") (data (i32.const 172) "ef")))",
       {{8, "ab" + gap + "cd"}, {172, "ef"}}},
      // Overlapping segments: the later one wins, so they stay apart.
      {R"((module (memory 1) (data (i32.const 8) "abcd") (data (i32.const 10) "xy")))",
       {{8, "abcd"}, {10, "xy"}}},
      // Beyond the initial memory: instantiation traps after the first segment, as it did.
      {R"((module (memory 1) (data (i32.const 8) "ab") (data (i32.const 65535) "xy")))",
       {{8, "ab"}, {65535, "xy"}}},
      // Code names segments by number.
      {R"((module (memory 1) (data (i32.const 8) "ab") (data (i32.const 12) "cd")
            (func (data.drop 1))))",
       {{8, "ab"}, {12, "cd"}}},
      // A passive segment.
      {R"((module (memory 1) (data (i32.const 8) "ab") (data "cd")))", {{8, "ab"}, {~0u, "cd"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wat);
    auto prepared = MustPrepare(c.wat);
    // DataOf hides whether a segment is still active or is now written by the reset function, so
    // that one expectation fits modules with a reset and modules without.
    EXPECT_EQ(DataOf(*ReadBack(prepared.bytes)), c.want);
  }
}

// Instances are reused only when a reset can undo everything a call may do: a dropped segment
// stays dropped, and an initial value the reset cannot repeat stays unknown. A table that no code
// writes and nothing outside sees keeps what instantiation put there, so the reset leaves it and
// its segments alone; any other table is emptied and filled again.
TEST(Prepare, ModulesGetAResetUnlessACallCanDoWhatNoResetUndoes) {
  struct Case {
    const char* wat;
    bool resettable;
    // Read only for resettable modules that have a table; in the other rows its value has no
    // effect.
    bool table_left_alone;
    // The state after start code can be kept: numeric mutable globals, tables nothing writes.
    bool snapshots;
  };
  // A table that code can write still allows a reset, which fills it anew, but rules out
  // snapshots, since save and restore copy globals and leave tables alone. An exported table
  // counts as written, because something outside the module could change it, and a mutable funcref
  // global rules snapshots out too.
  const Case cases[] = {
      {"(module (memory 1) (data (i32.const 8) \"ab\") (global (mut i32) (i32.const 5)))", true,
       false, true},
      {"(module (table 2 funcref) (elem (i32.const 0) $f) (func $f))", true, true, true},
      {"(module (table 2 funcref) (elem (i32.const 0) $f) (func $f)"
       " (func (table.set 0 (i32.const 1) (ref.func $f))))",
       true, false, false},
      {"(module (table 2 funcref) (elem (i32.const 0) $f) (func $f)"
       " (func (drop (table.grow 0 (ref.null func) (i32.const 1)))))",
       true, false, false},
      {"(module (table 2 funcref) (elem (i32.const 0) $f) (elem func $f) (func $f)"
       " (func (table.init 0 1 (i32.const 1) (i32.const 0) (i32.const 1))))",
       true, false, false},
      {"(module (table 2 funcref) (elem (i32.const 0) $f) (func $f) (export \"t\" (table 0)))",
       true, false, false},
      {"(module (global (mut funcref) (ref.null func)))", true, false, false},
      {"(module (memory 1) (data \"cd\") (func (memory.init 0 (i32.const 0) (i32.const 0) "
       "(i32.const 2))))",
       true, false, true},
      {"(module (memory 1) (data \"cd\") (func (data.drop 0)))", false, false, false},
      {"(module (table 2 funcref) (elem (i32.const 0) $f) (func $f) (func (elem.drop 0)))", false,
       false, false},
      {"(module (global i32 (i32.const 1)) (global (mut i32) (i32.add (i32.const 1) (i32.const "
       "2))))",
       false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wat);
    auto prepared = MustPrepare(c.wat);
    EXPECT_EQ(prepared.resettable, c.resettable);
    EXPECT_EQ(prepared.snapshots, c.snapshots);
    auto m = ReadBack(prepared.bytes);
    const wabt::Export* reset = m->GetExport(kResetExport);
    EXPECT_EQ(reset != nullptr, c.resettable);
    EXPECT_EQ(m->GetExport(kSaveExport) != nullptr, c.snapshots);
    EXPECT_EQ(m->GetExport(kRestoreExport) != nullptr, c.snapshots);
    if (!c.resettable) continue;
    // An active segment counts as dropped once instantiation has copied it, and a later
    // memory.init could not read it again. Segments that the reset has to write call after call
    // must therefore be passive.
    for (const wabt::DataSegment* segment : m->data_segments)
      EXPECT_EQ(segment->kind, wabt::SegmentKind::Passive) << "the reset writes every segment";
    // Without a table of its own, or the host's, there is nothing more to look at.
    if (m->tables.empty()) continue;
    bool fills_own_table = false;
    // Table 0 is the fixture's own table; in these fixtures an emptied table shows as a table.fill
    // on it in the reset function.
    for (const wabt::Expr& e : m->GetFunc(reset->var)->exprs) {
      if (const auto* fill = wabt::dyn_cast<wabt::TableFillExpr>(&e))
        fills_own_table = fills_own_table || m->GetTableIndex(fill->var) == 0;
    }
    EXPECT_EQ(fills_own_table, !c.table_left_alone);
    ASSERT_FALSE(m->elem_segments.empty());
    // The same rule holds for element segments: one that the reset copies again must be passive,
    // while the segment of a table that is left alone stays active and is used up at
    // instantiation.
    EXPECT_EQ(m->elem_segments[0]->kind == wabt::SegmentKind::Active, c.table_left_alone)
        << "instantiation fills a kept table";
  }
}

// The save function copies every mutable global into a global of its own, the restore function
// copies them back, and no other code touches those copies.
TEST(Prepare, SaveAndRestoreCopyEveryMutableGlobalBothWays) {
  auto prepared = MustPrepare(R"(
    (module
      (global $a (mut i32) (i32.const 1))
      (global $k i32 (i32.const 2))
      (global $b (mut i64) (i64.const 3))
      (global $c (mut f64) (f64.const 4))
      (func (global.set $a (i32.const 9))))
  )");
  ASSERT_TRUE(prepared.snapshots);
  auto m = ReadBack(prepared.bytes);
  // Lists the copies as pairs of source and destination, in code order, by pairing a global.set
  // with the instruction directly before it. Both functions take no parameters, so a set cannot
  // come first in a valid body and last_get is non-null by then.
  auto copies = [&](std::string_view name) {
    std::vector<std::pair<wabt::Index, wabt::Index>> out;  // (from, to)
    const wabt::Func* fn = m->GetFunc(m->GetExport(name)->var);
    const wabt::Expr* last_get = nullptr;
    for (const wabt::Expr& e : fn->exprs) {
      if (const auto* set = wabt::dyn_cast<wabt::GlobalSetExpr>(&e)) {
        const auto* get = wabt::dyn_cast<wabt::GlobalGetExpr>(last_get);
        // A set whose value comes from something other than a global.get is left out, and the size
        // checks below then fail.
        if (get != nullptr)
          out.emplace_back(m->GetGlobalIndex(get->var), m->GetGlobalIndex(set->var));
      }
      last_get = &e;
    }
    return out;
  };
  auto saved = copies(kSaveExport);
  auto restored = copies(kRestoreExport);
  // $a, $b, $c and the activity countdown that the rewrite adds; not the constant $k.
  ASSERT_EQ(saved.size(), 4u);
  ASSERT_EQ(restored.size(), saved.size());
  std::set<wabt::Index> originals, shadows;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    // Restore must go through the copies in the same order with the ends swapped: where save
    // copies global 0 to global s, restore copies s to 0.
    EXPECT_EQ(restored[i], std::make_pair(saved[i].second, saved[i].first));
    EXPECT_TRUE(m->globals[saved[i].first]->mutable_);
    EXPECT_EQ(m->globals[saved[i].first]->type, m->globals[saved[i].second]->type);
    // The two sets must not overlap. If a copy were itself among the saved globals, saving would
    // overwrite part of the state it is meant to keep.
    originals.insert(saved[i].first);
    shadows.insert(saved[i].second);
  }
  // Index 1 is $k, the second global of the fixture. It cannot be set, so its value is the same at
  // restore time and needs no copy.
  EXPECT_EQ(originals.count(1), 0u) << "the constant global is not copied";
  for (wabt::Index g : shadows)
    EXPECT_EQ(originals.count(g), 0u);
}

TEST(Prepare, StartSectionBecomesAnExport) {
  // The second function carries a different marker, so a start index that is off by one gives 8
  // and not 7.
  auto prepared = MustPrepare(R"(
    (module
      (import "env" "log" (func $log (param i32)))
      (func $init (call $log (i32.const 7)))
      (func $other (i32.const 8) (drop))
      (start $init))
  )");
  EXPECT_TRUE(prepared.has_start);
  auto m = ReadBack(prepared.bytes);
  // The start section has to be gone, or the engine would run the function during instantiation,
  // before the host can serve what it calls. It is reachable through its slot instead.
  EXPECT_TRUE(m->starts.empty());
  wabt::Index start = ExportedFunc(prepared, *m, kStartExport);
  EXPECT_EQ(MarkerOf(*m, start), 7);

  auto without = MustPrepare("(module (func $f))");
  // The fixture exports nothing and has no start function, so there is nothing to put into slots.
  EXPECT_FALSE(without.has_start);
  EXPECT_FALSE(without.function_slots.contains(kStartExport));
  EXPECT_EQ(ReadBack(without.bytes)->GetExport(kExportsTable), nullptr) << "no functions, no table";
}

TEST(Prepare, MemoryIsImportedFromTheHostWithTheCappedMaximum) {
  struct Case {
    const char* wat;
    std::uint32_t limit;
    std::uint32_t min, max;
  };
  // The maximum is the smaller of the declared one and the limit, and the limit itself when none
  // is declared: 5 stays 5, while 500 and no maximum both become 100. The minimum is kept as
  // declared.
  const Case cases[] = {
      {R"((module (memory (export "memory") 2) (data (i32.const 16) "hi")))", 100, 2, 100},
      {R"((module (memory 1 5)))", 100, 1, 5},
      {R"((module (memory 1 500)))", 100, 1, 100},
      {R"((module (import "env" "memory" (memory 3)) (func (drop (i32.load (i32.const 0))))))", 100,
       3, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wat);
    // Limits takes the memory pages first and the table elements second.
    auto prepared = MustPrepare(c.wat, Limits{c.limit, 10});
    EXPECT_TRUE(prepared.has_memory);
    EXPECT_EQ(prepared.memory_min_pages, c.min);
    EXPECT_EQ(prepared.memory_max_pages, c.max);
    auto m = ReadBack(prepared.bytes);
    ASSERT_EQ(m->memories.size(), 1u);
    // One memory that is also an import means that none is defined any more, whether the fixture
    // defined it or imported it from elsewhere.
    EXPECT_EQ(m->num_memory_imports, 1u);
    const auto* import =
        wabt::dyn_cast<wabt::MemoryImport>(FindImport(*m, kHostModule, kMemoryImport));
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->memory.page_limits.initial, c.min);
    EXPECT_TRUE(import->memory.page_limits.has_max);
    EXPECT_EQ(import->memory.page_limits.max, c.max);
    // A memory that the module imported itself is left out of its described imports too, which is
    // why import numbers skip it.
    for (const auto& i : prepared.imports)
      EXPECT_NE(i.kind, ExternKind::kMemory) << "the host provides memory";
  }
  // The memory is now imported, yet its export and its data must still refer to it.
  auto data = ReadBack(MustPrepare(cases[0].wat).bytes);
  ASSERT_EQ(data->data_segments.size(), 1u);
  EXPECT_EQ(data->GetExport("memory")->kind, wabt::ExternalKind::Memory);

  auto none = MustPrepare("(module (func))");
  EXPECT_FALSE(none.has_memory);
  EXPECT_EQ(FindImport(*ReadBack(none.bytes), kHostModule, kMemoryImport), nullptr);
}

TEST(Prepare, TablesAreCapped) {
  // Neither module exports a function, so the host adds no table and the counts are those of the
  // fixture. A missing maximum becomes the limit of 100, 1000 is cut to 100, and 7 is below it and
  // stays.
  auto m = ReadBack(
      MustPrepare("(module (table 2 funcref) (table 1 1000 externref))", Limits{10, 100}).bytes);
  ASSERT_EQ(m->tables.size(), 2u);
  EXPECT_EQ(m->tables[0]->elem_limits.max, 100u);
  EXPECT_EQ(m->tables[1]->elem_limits.max, 100u);
  auto small = ReadBack(MustPrepare("(module (table 2 7 funcref))", Limits{10, 100}).bytes);
  EXPECT_EQ(small->tables[0]->elem_limits.max, 7u);
}

TEST(Prepare, DescribesImportsAndExports) {
  auto prepared = MustPrepare(R"(
    (module
      (import "env" "mix" (func (param i32 i64 f32 f64) (result f64)))
      (import "env" "g" (global i32))
      (global $t (export "TYPE_STRING") i32 (i32.const 2))
      (global $c (export "counter") (mut i64) (i64.const 0))
      (func (export "add") (param i32 i32) (result i32) (i32.add (local.get 0) (local.get 1)))
      (memory (export "memory") 1))
  )");
  // Function and global imports share one numbering in declaration order, so the global comes
  // second although it is no function.
  ASSERT_EQ(prepared.imports.size(), 2u);
  EXPECT_EQ(prepared.imports[0].module, "env");
  EXPECT_EQ(prepared.imports[0].name, "mix");
  EXPECT_EQ(prepared.imports[0].sig,
            (FuncSig{{ValueKind::kI32, ValueKind::kI64, ValueKind::kF32, ValueKind::kF64},
                     {ValueKind::kF64}}));
  EXPECT_EQ(prepared.imports[1].kind, ExternKind::kGlobal);
  // Exports are described in declaration order with their original kinds, even where the rewritten
  // module offers a slot in place of the export.
  ASSERT_EQ(prepared.exports.size(), 4u);
  EXPECT_EQ(prepared.exports[0].global_type, ValueKind::kI32);
  EXPECT_FALSE(prepared.exports[0].global_mutable);
  EXPECT_EQ(prepared.exports[1].global_type, ValueKind::kI64);
  EXPECT_TRUE(prepared.exports[1].global_mutable);
  EXPECT_EQ(prepared.exports[2].name, "add");
  EXPECT_EQ(prepared.exports[2].sig,
            (FuncSig{{ValueKind::kI32, ValueKind::kI32}, {ValueKind::kI32}}));
  EXPECT_EQ(prepared.exports[3].kind, ExternKind::kMemory);
}

TEST(Prepare, ExportsKnowWhichFunctionImportsTheirDirectCallsReach) {
  // Import positions skip the memory and count the global: one 0, g 1, two 2, three 3.
  const PreparedModule prepared = MustPrepare(R"((module
    (import "env" "memory" (memory 1))
    (import "h" "one" (func $one))
    (import "h" "g" (global i32))
    (import "h" "two" (func $two))
    (import "h" "three" (func $three))
    (type $v (func))
    (table 1 funcref)
    (global (export "counter") (mut i32) (i32.const 0))
    (func (export "leaf") (drop (i32.const 1)))
    (func (export "chain") (call $mid))
    (func $mid (call $last))
    (func $last (call $three))
    (func (export "tail") (return_call $two))
    (func $ping (export "ping") (call $one) (call $pong))
    (func $pong (export "pong") (call $three) (call $ping))
    (func $dispatch (call_indirect (type $v) (i32.const 0)))
    (func (export "indirect") (call $last) (call $dispatch))
    (func (export "tail_indirect") (return_call_indirect (type $v) (i32.const 0)))
    (func $loop_a (call $loop_b))
    (func $loop_b (call $loop_a) (call $dispatch))
    (func (export "cycle_indirect") (call $loop_a))
    (func (export "other") (call $two))
    (func $shared (call $one))
    (func $left (call $shared))
    (func $right (call $shared) (call $two))
    (func (export "diamond") (call $left) (call $right))
    (tag $e)
    (func (export "nested")
      (block (loop (if (i32.const 1) (then (call $one)) (else (block (call $two))))))
      (try (do (nop)) (catch $e (call $three)) (catch_all (call $mid))))
    (func (export "in_try_body") (try (do (loop (call $two))) (catch_all)))
    (export "reexported" (func $two))
    (export "mem" (memory 0))))");
  using Reach = std::optional<std::vector<std::uint32_t>>;
  // An empty list and nullopt mean different things. The first says that direct calls reach no
  // import, as for leaf; the second says that nothing can be known because an indirect call is
  // reachable, or that the export is no function.
  const std::map<std::string, Reach> want = {
      {"leaf", std::vector<std::uint32_t>{}},
      {"chain", std::vector<std::uint32_t>{3}},  // not "two", which only other exports reach
      {"tail", std::vector<std::uint32_t>{2}},
      {"ping", std::vector<std::uint32_t>{0, 3}},
      {"pong", std::vector<std::uint32_t>{0, 3}},
      {"indirect", std::nullopt},
      {"tail_indirect", std::nullopt},
      {"cycle_indirect", std::nullopt},
      {"other", std::vector<std::uint32_t>{2}},
      {"diamond", std::vector<std::uint32_t>{0, 2}},
      // Calls inside blocks, loops, both arms of an if, a try's body and each of its catches.
      {"nested", std::vector<std::uint32_t>{0, 2, 3}},
      {"in_try_body", std::vector<std::uint32_t>{2}},
      {"reexported", std::vector<std::uint32_t>{2}},
      {"counter", std::nullopt},
      {"mem", std::nullopt},
  };
  // ping and pong call each other, so both must end with the union of what either reaches, 0 and
  // 3. In cycle_indirect the indirect call lies behind such a cycle, and diamond reaches import 0
  // along two paths but lists it once.
  ASSERT_EQ(prepared.imports.size(), 4u);
  EXPECT_EQ(prepared.imports[3].name, "three");
  std::map<std::string, Reach> got;
  // The maps are compared as a whole, so a missing export fails the test as well as a wrong list.
  for (const Export& e : prepared.exports)
    got[e.name] = e.imports_reached;
  EXPECT_EQ(got, want);
}

// A module with something in every part of the description: own imports of two signatures and
// a global, a start function, exports of every kind, a global read through a function, segments
// and a reset with save and restore.
constexpr std::string_view kDescribedModule = R"((module
    (import "env" "one" (func $one (param i32) (result i32)))
    (import "env" "two" (func $two (param f64)))
    (import "env" "g" (global i32))
    (memory (export "memory") 1 4)
    (table 2 funcref)
    (elem (i32.const 0) $add $wide)
    (global $c (export "counter") (mut i64) (i64.const 0))
    (data (i32.const 16) "hello")
    (func $start (drop (call $one (i32.const 1))))
    (func $add (export "add") (param i32 i32) (result i32) (call $one (local.get 0)))
    (func $wide (export "wide") (param f64) (call $two (local.get 0)))
    (func (export "any") (param i32) (call_indirect (param f64) (f64.const 1) (local.get 0)))
    (start $start))
)";

TEST(PreparedBytes, AModuleReadBackIsTheOneWritten) {
  const PreparedModule prepared = MustPrepare(kDescribedModule);
  // Makes sure that the fixture sets these flags. With false, their default, the comparisons below
  // would also pass for a decoder that leaves them out.
  ASSERT_TRUE(prepared.has_start && prepared.resettable && prepared.snapshots);
  const std::vector<std::uint8_t> bytes = Encode(prepared);
  auto back = Decode(bytes);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->bytes, prepared.bytes);
  EXPECT_EQ(back->imports, prepared.imports);
  EXPECT_EQ(back->exports, prepared.exports);
  EXPECT_EQ(back->has_memory, prepared.has_memory);
  EXPECT_EQ(back->memory_min_pages, prepared.memory_min_pages);
  EXPECT_EQ(back->memory_max_pages, prepared.memory_max_pages);
  EXPECT_EQ(back->has_start, prepared.has_start);
  EXPECT_EQ(back->dispatch, prepared.dispatch);
  EXPECT_EQ(back->function_slots, prepared.function_slots);
  EXPECT_EQ(back->global_slots, prepared.global_slots);
  EXPECT_EQ(back->entry_slots, prepared.entry_slots);
  EXPECT_EQ(back->entry_params, prepared.entry_params);
  EXPECT_EQ(back->resettable, prepared.resettable);
  EXPECT_EQ(back->snapshots, prepared.snapshots);
  EXPECT_EQ(back->fill_slot, prepared.fill_slot);
  // Encoding the decoded module again must give identical bytes, which also covers data that is
  // written but has no comparison above.
  EXPECT_EQ(Encode(*back), bytes);
}

TEST(PreparedBytes, ShortLongOrOutOfRangeBytesAreRefused) {
  const std::vector<std::uint8_t> bytes = Encode(MustPrepare(kDescribedModule));
  // Tries each length from 0 to one byte less than the whole, so the cut falls inside every field
  // at some point. A prefix must not pass as a smaller module.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(Decode(std::span(bytes).first(n)).ok()) << "cut to " << n << " bytes";
  }
  // Bytes left over after the last field are an error too, even a single zero.
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(Decode(longer).ok());
  // The first import's kind sits after the layout, the module and the two texts; 5 is no kind.
  const PreparedModule prepared = MustPrepare(kDescribedModule);
  std::vector<std::uint8_t> wrong_kind = bytes;
  // The sum is 4 for the layout, 4 for the module's length, the module, 4 for the number of
  // imports, then a 4-byte length before each text. With "env" and "one" the kind sits 26 bytes
  // after the module's size: 4 + 4 + 4 + 4 + 3 + 4 + 3.
  const std::size_t kind_at = 4 + 4 + prepared.bytes.size() + 4 + 4 +
                              prepared.imports[0].module.size() + 4 +
                              prepared.imports[0].name.size();
  // Confirms that the position is right before the byte is changed; after a change of the encoding
  // the test would otherwise damage some other field and could still pass.
  ASSERT_EQ(wrong_kind[kind_at], static_cast<std::uint8_t>(ExternKind::kFunc));
  // ExternKind ends at kTag, which is 4, so 5 is the first value out of range.
  wrong_kind[kind_at] = 5;
  EXPECT_FALSE(Decode(wrong_kind).ok());
  // A count far beyond the bytes left is refused before anything is made for it.
  std::vector<std::uint8_t> huge = bytes;
  // Bytes 4 to 7 hold the module's length, right after the layout; set to 0xff they claim
  // 4294967295 bytes.
  huge[4] = huge[5] = huge[6] = huge[7] = 0xff;
  EXPECT_FALSE(Decode(huge).ok());
  std::vector<std::uint8_t> other_layout = bytes;
  // A different layout number must be refused even though the rest of the bytes still fits.
  other_layout[0] += 1;
  EXPECT_FALSE(Decode(other_layout).ok());
}

TEST(Prepare, RefusesWhatTheHostCannotRun) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  // The fixtures exceed limits of 10 pages and 100 elements, or use something that Prepare does
  // not take. Those made by Wat are valid modules with the features enabled here, so the refusal
  // is due to the host's rules and not to validation.
  const Case cases[] = {
      {{0x00, 0x61, 0x73, 0x6d, 0x02, 0x00, 0x00, 0x00}, "invalid module: "},
      {{1, 2, 3}, "invalid module: "},
      {Wat("(module (memory 20))"), "module needs 20 pages of memory, more than the limit of 10"},
      {Wat("(module (table 200 funcref))"),
       "module needs a table of 200 elements, more than the limit of 100"},
      {Wat("(module (memory 1 2 shared))"), "shared memories are not supported"},
      {Wat("(module (memory i64 1))"), "64-bit memories are not supported"},
      {Wat("(module (memory 1) (memory 1))"),
       "modules with more than one memory are not supported"},
      {Wat(R"((module (import "orlune.host" "x" (func))))"),
       "module imports from the reserved module orlune.host"},
      {Wat(R"((module (func (export "orlune.start"))))"),
       "module exports the reserved name orlune.start"},
      {Wat(R"((module (func (export "orlune.call"))))"),
       "module exports the reserved name orlune.call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = Prepare(c.bytes, Limits{10, 100});
    ASSERT_FALSE(r.ok());
    // rfind from position 0 gives 0 only when the message starts with the expected text. For
    // invalid modules that is just the prefix, and the details after it are not fixed by the test.
    EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
  }
  // A function body that does not type-check is refused before any rewriting.
  std::vector<std::uint8_t> bad = Wat("(module (func (result i32) (i32.const 1)))");
  // An empty vector would make the index below wrap around.
  ASSERT_FALSE(bad.empty());
  // The body ends in the opcode, its one-byte operand and the end marker, so the opcode is third
  // from the end. The operand 1 is encoded alike for both types, so the module still parses and
  // differs only in type: it leaves an i64 where an i32 is due. Prepare runs with engine_validated
  // at its default of false, so its own validation has to catch this.
  bad[bad.size() - 3] = 0x42;  // i32.const -> i64.const
  EXPECT_FALSE(Prepare(bad, {}).ok());
}

}  // namespace
}  // namespace platform::wasm::rewrite
