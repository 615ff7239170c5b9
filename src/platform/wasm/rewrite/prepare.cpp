#include "platform/wasm/rewrite/prepare.h"

#include <wabt/binary-reader-ir.h>
#include <wabt/binary-reader.h>
#include <wabt/binary-writer.h>
#include <wabt/cast.h>
#include <wabt/ir.h>
#include <wabt/stream.h>
#include <wabt/validator.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>

#include "platform/wasm/rewrite/own_code.h"

namespace platform::wasm::rewrite {
namespace {

using base::Error;

ValueKind KindOf(wabt::Type type) {
  switch (type) {
    case wabt::Type::I32:
      return ValueKind::kI32;
    case wabt::Type::I64:
      return ValueKind::kI64;
    case wabt::Type::F32:
      return ValueKind::kF32;
    case wabt::Type::F64:
      return ValueKind::kF64;
    default:
      return ValueKind::kOther;
  }
}

FuncSig SigOf(const wabt::Module& module, const wabt::FuncDeclaration& decl) {
  const wabt::FuncSignature* sig = &decl.sig;
  if (decl.has_func_type) {
    if (const wabt::FuncType* type = module.GetFuncType(decl.type_var)) sig = &type->sig;
  }
  FuncSig out;
  for (wabt::Type t : sig->param_types)
    out.params.push_back(KindOf(t));
  for (wabt::Type t : sig->result_types)
    out.results.push_back(KindOf(t));
  return out;
}

ExternKind ExternOf(wabt::ExternalKind kind) {
  switch (kind) {
    case wabt::ExternalKind::Func:
      return ExternKind::kFunc;
    case wabt::ExternalKind::Table:
      return ExternKind::kTable;
    case wabt::ExternalKind::Memory:
      return ExternKind::kMemory;
    case wabt::ExternalKind::Global:
      return ExternKind::kGlobal;
    case wabt::ExternalKind::Tag:
      return ExternKind::kTag;
  }
  return ExternKind::kFunc;
}

std::string FirstError(const wabt::Errors& errors, std::string_view fallback) {
  for (const auto& e : errors) {
    if (e.error_level == wabt::ErrorLevel::Error) return e.message;
  }
  return std::string(fallback);
}

// Rewrites every reference to a function index through `map`.
class RemapFuncIndices {
 public:
  explicit RemapFuncIndices(std::function<wabt::Index(wabt::Index)> map) : map_(std::move(map)) {}

  void Remap(wabt::Var& var) const {
    if (var.is_index()) var.set_index(map_(var.index()));
  }

  // `defined` are the bodies to visit: the module's own functions.
  void Run(wabt::Module& module, std::span<wabt::Func* const> defined) {
    for (wabt::Func* func : defined)
      Visit(func->exprs);
    for (wabt::Global* global : module.globals)
      Visit(global->init_expr);
    for (wabt::ElemSegment* segment : module.elem_segments) {
      Visit(segment->offset);
      for (wabt::ExprList& expr : segment->elem_exprs)
        Visit(expr);
    }
    for (wabt::Export* exp : module.exports) {
      if (exp->kind == wabt::ExternalKind::Func) Remap(exp->var);
    }
    for (wabt::Var* start : module.starts)
      Remap(*start);
  }

 private:
  void Visit(wabt::ExprList& list) const {
    ForEachExpr(list, [this](wabt::Expr& e) {
      switch (e.type()) {
        case wabt::ExprType::Call:
          Remap(wabt::cast<wabt::CallExpr>(&e)->var);
          break;
        case wabt::ExprType::ReturnCall:
          Remap(wabt::cast<wabt::ReturnCallExpr>(&e)->var);
          break;
        case wabt::ExprType::RefFunc:
          Remap(wabt::cast<wabt::RefFuncExpr>(&e)->var);
          break;
        default:
          break;
      }
    });
  }
  std::function<wabt::Index(wabt::Index)> map_;
};

// Moves every function index at or above `from` up by one, making room for a function import
// inserted at `from`.
void ShiftFuncIndices(wabt::Module& module, wabt::Index from) {
  std::vector<wabt::Func*> defined(module.funcs.begin() + module.num_func_imports,
                                   module.funcs.end());
  RemapFuncIndices([from](wabt::Index i) { return i >= from ? i + 1 : i; }).Run(module, defined);
}

// The index of the function type `params -> results`, added when the module has none.
wabt::Index TypeIndex(wabt::Module& module, const wabt::TypeVector& params,
                      const wabt::TypeVector& results) {
  for (wabt::Index i = 0; i < module.types.size(); ++i) {
    auto* type = wabt::dyn_cast<wabt::FuncType>(module.types[i]);
    if (type && type->sig.param_types == params && type->sig.result_types == results) return i;
  }
  auto field = std::make_unique<wabt::TypeModuleField>();
  auto type = std::make_unique<wabt::FuncType>();
  type->sig.param_types = params;
  type->sig.result_types = results;
  field->type = std::move(type);
  module.AppendField(std::move(field));
  return static_cast<wabt::Index>(module.types.size() - 1);
}

wabt::Index VoidTypeIndex(wabt::Module& module) {
  return TypeIndex(module, {}, {});
}

base::Status ImportMemoryFromHost(wabt::Module& module, const Limits& limits, PreparedModule& out) {
  if (module.memories.empty()) return base::Ok();
  if (module.memories.size() > 1)
    return Error("modules with more than one memory are not supported");
  wabt::Limits page_limits = module.memories[0]->page_limits;
  if (page_limits.is_64) return Error("64-bit memories are not supported");
  if (page_limits.is_shared) return Error("shared memories are not supported");
  if (page_limits.initial > limits.max_memory_pages) {
    return Error("module needs " + std::to_string(page_limits.initial) +
                 " pages of memory, more than the limit of " +
                 std::to_string(limits.max_memory_pages));
  }
  std::uint64_t max = limits.max_memory_pages;
  if (page_limits.has_max) max = std::min<std::uint64_t>(max, page_limits.max);
  page_limits.max = max;
  page_limits.has_max = true;
  out.has_memory = true;
  out.memory_min_pages = static_cast<std::uint32_t>(page_limits.initial);
  out.memory_max_pages = static_cast<std::uint32_t>(max);

  if (module.num_memory_imports == 1) {
    for (wabt::Import* import : module.imports) {
      if (auto* memory = wabt::dyn_cast<wabt::MemoryImport>(import)) {
        memory->module_name = kHostModule;
        memory->field_name = kMemoryImport;
        memory->memory.page_limits = page_limits;
      }
    }
    return base::Ok();
  }
  for (auto it = module.fields.begin(); it != module.fields.end(); ++it) {
    if (it->type() == wabt::ModuleFieldType::Memory) {
      module.fields.erase(it);
      break;
    }
  }
  module.memories.clear();
  module.memory_bindings.clear();
  auto import = std::make_unique<wabt::MemoryImport>();
  import->module_name = kHostModule;
  import->field_name = kMemoryImport;
  import->memory.page_limits = page_limits;
  module.AppendField(std::make_unique<wabt::ImportModuleField>(std::move(import)));
  return base::Ok();
}

// Adds the activity import as the last function import and a countdown global, and makes every
// function the module defines count down on entry and call the import when the count runs out:
// the first entry of an instance reports at once, then one in every kActivityEvery. A call on
// every entry would cost more than many small functions do themselves.
constexpr std::int32_t kActivityEvery = 16;

// What AddActivityImport added, for AddActivityEntries.
struct ActivityHook {
  wabt::Func* import = nullptr;
  // The import's index. Function indices in the module's code are left as they were: at or above
  // this one they do not count the import yet (see RouteImportsThroughDispatch).
  wabt::Index index = 0;
  wabt::Var counter;
  // The functions the module defines, which count down on entry.
  std::vector<wabt::Func*> defined;
};

ActivityHook AddActivityImport(wabt::Module& module) {
  ActivityHook hook;
  hook.index = module.num_func_imports;
  hook.defined.assign(module.funcs.begin() + module.num_func_imports, module.funcs.end());

  auto import = std::make_unique<wabt::FuncImport>();
  import->module_name = kHostModule;
  import->field_name = kActivityImport;
  import->func.decl.has_func_type = true;
  import->func.decl.type_var = wabt::Var(VoidTypeIndex(module), wabt::Location());
  module.AppendField(std::make_unique<wabt::ImportModuleField>(std::move(import)));
  // AppendField puts the new function last; imports come first in the index space.
  hook.import = module.funcs.back();
  module.funcs.pop_back();
  module.funcs.insert(module.funcs.begin() + hook.index, hook.import);
  module.func_bindings.clear();

  auto countdown = std::make_unique<wabt::GlobalModuleField>();
  countdown->global.type = wabt::Type::I32;
  countdown->global.mutable_ = true;
  countdown->global.init_expr.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I32(1)));
  module.AppendField(std::move(countdown));
  hook.counter = wabt::Var(static_cast<wabt::Index>(module.globals.size() - 1), wabt::Location());
  return hook;
}

// Once the index spaces are final.
void AddActivityEntries(wabt::Module& module, const ActivityHook& hook) {
  const auto at = std::find(module.funcs.begin(), module.funcs.end(), hook.import);
  const wabt::Var call(static_cast<wabt::Index>(at - module.funcs.begin()), wabt::Location());
  for (wabt::Func* func : hook.defined) {
    // countdown -= 1; if (countdown == 0) { activity(); countdown = kActivityEvery; }
    std::vector<std::unique_ptr<wabt::Expr>> entry;
    entry.push_back(std::make_unique<wabt::GlobalGetExpr>(hook.counter));
    entry.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I32(1)));
    entry.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I32Sub));
    entry.push_back(std::make_unique<wabt::GlobalSetExpr>(hook.counter));
    entry.push_back(std::make_unique<wabt::GlobalGetExpr>(hook.counter));
    entry.push_back(std::make_unique<wabt::ConvertExpr>(wabt::Opcode::I32Eqz));
    auto report = std::make_unique<wabt::IfExpr>();
    report->true_.exprs.push_back(std::make_unique<wabt::CallExpr>(call));
    report->true_.exprs.push_back(
        std::make_unique<wabt::ConstExpr>(wabt::Const::I32(kActivityEvery)));
    report->true_.exprs.push_back(std::make_unique<wabt::GlobalSetExpr>(hook.counter));
    entry.push_back(std::move(report));
    for (auto it = entry.rbegin(); it != entry.rend(); ++it)
      func->exprs.push_front(std::move(*it));
  }
}

const wabt::FuncSignature& SignatureOf(const wabt::Module& module,
                                       const wabt::FuncDeclaration& decl) {
  if (decl.has_func_type) {
    if (const wabt::FuncType* type = module.GetFuncType(decl.type_var)) return type->sig;
  }
  return decl.sig;
}

bool IsNumber(wabt::Type type) {
  return KindOf(type) != ValueKind::kOther;
}

bool NumbersOnly(const wabt::FuncSignature& sig) {
  return std::all_of(sig.param_types.begin(), sig.param_types.end(), IsNumber) &&
         std::all_of(sig.result_types.begin(), sig.result_types.end(), IsNumber);
}

// Replaces the module's own function imports by functions of the module that call one host
// import per signature with the import's id (its position in PreparedModule::imports) first:
// an engine links each imported function at every instantiation, at a cost per import, and a gene
// imports a hundred host functions but has few signatures. Function indices in the code that are
// at or above `unshifted` do not count the import that the activity hook put there: they are
// moved in the same walk over the code as the others (a walk costs as much as reading the module).
void RouteImportsThroughDispatch(wabt::Module& module, wabt::Index unshifted, PreparedModule& out) {
  struct Routed {
    wabt::Index old_index;
    std::uint32_t id;
    wabt::FuncDeclaration decl;
    std::size_t dispatch;
    wabt::Func* stub = nullptr;
  };
  std::vector<Routed> routed;
  std::vector<wabt::FuncSignature> signatures;
  std::uint32_t id = 0;
  wabt::Index func_index = 0;
  for (const wabt::Import* import : module.imports) {
    const bool own = import->module_name != kHostModule;
    if (const auto* func = wabt::dyn_cast<wabt::FuncImport>(import)) {
      if (own) {
        const wabt::FuncSignature& sig = SignatureOf(module, func->func.decl);
        auto same = std::find(signatures.begin(), signatures.end(), sig);
        if (same == signatures.end()) same = signatures.insert(signatures.end(), sig);
        routed.push_back(Routed{func_index, id, func->func.decl,
                                static_cast<std::size_t>(same - signatures.begin())});
      }
      ++func_index;
    }
    if (own && import->kind() != wabt::ExternalKind::Memory) ++id;
  }
  if (routed.empty()) {
    ShiftFuncIndices(module, unshifted);
    return;
  }

  const wabt::Index old_imports = module.num_func_imports;
  const std::vector<wabt::Func*> old_funcs = module.funcs;
  const std::vector<wabt::Func*> defined(old_funcs.begin() + old_imports, old_funcs.end());
  for (auto it = module.fields.begin(); it != module.fields.end();) {
    auto* field = wabt::dyn_cast<wabt::ImportModuleField>(&*it);
    const bool drop = field != nullptr && field->import->kind() == wabt::ExternalKind::Func &&
                      field->import->module_name != kHostModule;
    it = drop ? module.fields.erase(it) : std::next(it);
  }

  // An engine compiles, with each module, a wrapper for every imported signature that a
  // JavaScript function could be linked to, though the host links the engine's dispatch module
  // there, whose functions need none (a few milliseconds of every gene's compile). A trailing
  // v128, which JavaScript cannot pass, tells it so. Only when the dispatch module can stand in
  // for every signature: it is built only then (DispatchImport).
  const bool lane_tail = std::all_of(signatures.begin(), signatures.end(), NumbersOnly);
  std::vector<wabt::Func*> dispatchers;
  for (std::size_t k = 0; k < signatures.size(); ++k) {
    wabt::TypeVector params{wabt::Type::I32};
    params.insert(params.end(), signatures[k].param_types.begin(), signatures[k].param_types.end());
    if (lane_tail) params.push_back(wabt::Type::V128);
    auto import = std::make_unique<wabt::FuncImport>();
    import->module_name = kHostModule;
    import->field_name = std::string(kDispatchPrefix) + std::to_string(k);
    import->func.decl.has_func_type = true;
    import->func.decl.type_var =
        wabt::Var(TypeIndex(module, params, signatures[k].result_types), wabt::Location());
    import->func.decl.sig.param_types = params;
    import->func.decl.sig.result_types = signatures[k].result_types;
    dispatchers.push_back(&import->func);
    module.AppendField(std::make_unique<wabt::ImportModuleField>(std::move(import)));

    DispatchImport entry{std::string(kDispatchPrefix) + std::to_string(k), {}};
    for (wabt::Type t : signatures[k].param_types)
      entry.sig.params.push_back(KindOf(t));
    for (wabt::Type t : signatures[k].result_types)
      entry.sig.results.push_back(KindOf(t));
    out.dispatch.push_back(std::move(entry));
  }
  for (Routed& r : routed) {
    auto stub = std::make_unique<wabt::FuncModuleField>();
    stub->func.decl = r.decl;
    r.stub = &stub->func;
    module.AppendField(std::move(stub));
  }

  // The index spaces again, from the fields: imports first, in their order.
  module.imports.clear();
  module.funcs.clear();
  module.func_bindings.clear();
  module.num_func_imports = 0;
  for (wabt::ModuleField& field : module.fields) {
    if (auto* import = wabt::dyn_cast<wabt::ImportModuleField>(&field)) {
      module.imports.push_back(import->import.get());
      if (auto* func = wabt::dyn_cast<wabt::FuncImport>(import->import.get())) {
        module.funcs.push_back(&func->func);
        ++module.num_func_imports;
      }
    }
  }
  for (wabt::ModuleField& field : module.fields) {
    if (auto* func = wabt::dyn_cast<wabt::FuncModuleField>(&field))
      module.funcs.push_back(&func->func);
  }
  std::unordered_map<const wabt::Func*, wabt::Index> new_index;
  for (wabt::Index i = 0; i < module.funcs.size(); ++i)
    new_index.emplace(module.funcs[i], i);
  std::vector<wabt::Index> remap(old_funcs.size());
  for (wabt::Index i = 0; i < old_funcs.size(); ++i)
    remap[i] = i < old_imports ? wabt::kInvalidIndex : new_index.at(old_funcs[i]);
  for (wabt::Index i = 0, r = 0; i < old_imports; ++i) {
    if (r < routed.size() && routed[r].old_index == i)
      remap[i] = new_index.at(routed[r++].stub);
    else
      remap[i] = new_index.at(old_funcs[i]);
  }
  RemapFuncIndices([&remap, unshifted](wabt::Index i) {
    if (i >= unshifted) ++i;
    return i < remap.size() ? remap[i] : i;
  }).Run(module, defined);

  // Each stub: (call $dispatch (i32.const id) (local.get 0) ... (local.get n-1)).
  for (const Routed& r : routed) {
    wabt::ExprList& body = r.stub->exprs;
    body.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I32(r.id)));
    const auto params = static_cast<wabt::Index>(signatures[r.dispatch].param_types.size());
    for (wabt::Index p = 0; p < params; ++p)
      body.push_back(std::make_unique<wabt::LocalGetExpr>(wabt::Var(p, wabt::Location())));
    if (lane_tail)
      body.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::V128(v128(0, 0, 0, 0))));
    body.push_back(std::make_unique<wabt::CallExpr>(
        wabt::Var(new_index.at(dispatchers[r.dispatch]), wabt::Location())));
  }
}

base::Status ExportStart(wabt::Module& module, PreparedModule& out) {
  if (module.starts.empty()) return base::Ok();
  wabt::Var start = *module.starts.front();
  for (auto it = module.fields.begin(); it != module.fields.end();) {
    it = it->type() == wabt::ModuleFieldType::Start ? module.fields.erase(it) : std::next(it);
  }
  module.starts.clear();
  auto field = std::make_unique<wabt::ExportModuleField>();
  field->export_.name = kStartExport;
  field->export_.kind = wabt::ExternalKind::Func;
  field->export_.var = start;
  module.AppendField(std::move(field));
  out.has_start = true;
  return base::Ok();
}

base::Status CapTables(wabt::Module& module, const Limits& limits) {
  for (std::size_t i = module.num_table_imports; i < module.tables.size(); ++i) {
    wabt::Limits& table = module.tables[i]->elem_limits;
    if (table.initial > limits.max_table_elements) {
      return Error("module needs a table of " + std::to_string(table.initial) +
                   " elements, more than the limit of " +
                   std::to_string(limits.max_table_elements));
    }
    table.max = table.has_max ? std::min<std::uint64_t>(table.max, limits.max_table_elements)
                              : limits.max_table_elements;
    table.has_max = true;
  }
  return base::Ok();
}

bool AllI32(const FuncSig& sig) {
  return sig.results.size() <= 1 &&
         std::all_of(sig.params.begin(), sig.params.end(),
                     [](ValueKind k) { return k == ValueKind::kI32; }) &&
         std::all_of(sig.results.begin(), sig.results.end(),
                     [](ValueKind k) { return k == ValueKind::kI32; });
}

// The entry function: (slot, a0 ... a{n-1}) -> i32 calls the function of `slot` with the
// arguments it takes and answers its result (0 for none); a slot it does not serve traps.
//   (block $trap (block $w_{m-1} ... (block $w_0 (block $c_0
//       (br_table $c_0 ... (local.get $slot)))
//     case 0: (return (call $f_0 (local.get 1) ...)))
//     ... case m-1) (unreachable)
// The branch to depth j lands right after the block of depth j, where case j's code sits.
void AddCallEntry(wabt::Module& module, const std::vector<std::pair<wabt::Var, FuncSig>>& slots,
                  PreparedModule& out) {
  std::vector<std::uint32_t> cases;  // slots the entry serves, in case order
  std::uint32_t arity = 0;
  out.entry_slots.assign(slots.size(), false);
  for (std::uint32_t slot = 0; slot < slots.size(); ++slot) {
    if (!AllI32(slots[slot].second)) continue;
    out.entry_slots[slot] = true;
    cases.push_back(slot);
    arity = std::max(arity, static_cast<std::uint32_t>(slots[slot].second.params.size()));
  }
  out.entry_params = arity;
  const auto depth_of_trap = static_cast<wabt::Index>(cases.size());

  auto table = std::make_unique<wabt::BrTableExpr>();
  std::vector<wabt::Index> depth(slots.size(), depth_of_trap);
  for (std::uint32_t j = 0; j < cases.size(); ++j)
    depth[cases[j]] = j;
  for (wabt::Index d : depth)
    table->targets.push_back(wabt::Var(d, wabt::Location()));
  table->default_target = wabt::Var(depth_of_trap, wabt::Location());

  auto block = std::make_unique<wabt::BlockExpr>();
  block->block.exprs.push_back(
      std::make_unique<wabt::LocalGetExpr>(wabt::Var(0, wabt::Location())));
  block->block.exprs.push_back(std::move(table));
  for (std::uint32_t slot : cases) {
    auto outer = std::make_unique<wabt::BlockExpr>();
    outer->block.exprs.push_back(std::move(block));
    const FuncSig& sig = slots[slot].second;
    for (wabt::Index p = 0; p < sig.params.size(); ++p)
      outer->block.exprs.push_back(
          std::make_unique<wabt::LocalGetExpr>(wabt::Var(p + 1, wabt::Location())));
    outer->block.exprs.push_back(std::make_unique<wabt::CallExpr>(slots[slot].first));
    if (sig.results.empty())
      outer->block.exprs.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I32(0)));
    outer->block.exprs.push_back(std::make_unique<wabt::ReturnExpr>());
    block = std::move(outer);
  }

  auto entry = std::make_unique<wabt::FuncModuleField>();
  wabt::TypeVector params(arity + 1, wabt::Type::I32);
  entry->func.decl.has_func_type = true;
  entry->func.decl.type_var =
      wabt::Var(TypeIndex(module, params, {wabt::Type::I32}), wabt::Location());
  entry->func.decl.sig.param_types = params;
  entry->func.decl.sig.result_types = {wabt::Type::I32};
  entry->func.exprs.push_back(std::move(block));
  entry->func.exprs.push_back(std::make_unique<wabt::UnreachableExpr>());
  module.AppendField(std::move(entry));
  const wabt::Var entry_var(static_cast<wabt::Index>(module.funcs.size() - 1), wabt::Location());

  auto exp = std::make_unique<wabt::ExportModuleField>();
  exp->export_.name = kCallExport;
  exp->export_.kind = wabt::ExternalKind::Func;
  exp->export_.var = entry_var;
  module.AppendField(std::move(exp));
}

// Replaces every function export, and every numeric global export (as a function that returns
// the global's value), by a slot of the entry function (AddCallEntry). The functions whose types
// the entry does not take also go into one passive segment, whose entries the fill function
// copies, one at a time, into the single element of a new exported table, from which the host
// takes the function. A table of all exports filled from an active segment would have the engine
// set up every entry, and a table per instance as large as the exports, at each instantiation,
// while a call uses a few.
void ExportFunctionsThroughEntry(wabt::Module& module, PreparedModule& out) {
  std::vector<std::pair<std::string, wabt::Var>> functions;
  std::vector<std::pair<std::string, wabt::Var>> getters;
  for (auto it = module.fields.begin(); it != module.fields.end();) {
    auto* field = wabt::dyn_cast<wabt::ExportModuleField>(&*it);
    const wabt::Global* global =
        field != nullptr && field->export_.kind == wabt::ExternalKind::Global
            ? module.GetGlobal(field->export_.var)
            : nullptr;
    if (field != nullptr && field->export_.kind == wabt::ExternalKind::Func) {
      functions.emplace_back(field->export_.name, field->export_.var);
      it = module.fields.erase(it);
    } else if (global != nullptr && KindOf(global->type) != ValueKind::kOther) {
      // (func (result T) (global.get $global))
      auto getter = std::make_unique<wabt::FuncModuleField>();
      getter->func.decl.has_func_type = true;
      getter->func.decl.type_var =
          wabt::Var(TypeIndex(module, {}, {global->type}), wabt::Location());
      getter->func.decl.sig.result_types = {global->type};
      getter->func.exprs.push_back(std::make_unique<wabt::GlobalGetExpr>(field->export_.var));
      getters.emplace_back(field->export_.name, wabt::Var(0, wabt::Location()));
      it = module.fields.erase(it);
      module.AppendField(std::move(getter));
      getters.back().second.set_index(static_cast<wabt::Index>(module.funcs.size() - 1));
    } else {
      ++it;
    }
  }
  module.exports.clear();
  module.export_bindings.clear();
  for (wabt::ModuleField& field : module.fields) {
    if (auto* exp = wabt::dyn_cast<wabt::ExportModuleField>(&field)) {
      module.export_bindings.emplace(
          exp->export_.name,
          wabt::Binding(exp->loc, static_cast<wabt::Index>(module.exports.size())));
      module.exports.push_back(&exp->export_);
    }
  }
  if (functions.empty() && getters.empty()) return;

  const auto count = static_cast<std::uint32_t>(functions.size() + getters.size());
  auto table = std::make_unique<wabt::TableModuleField>();
  table->table.elem_limits = wabt::Limits(1, 1);
  table->table.elem_type = wabt::Type::FuncRef;
  module.AppendField(std::move(table));
  const wabt::Var table_var(static_cast<wabt::Index>(module.tables.size() - 1), wabt::Location());

  std::vector<std::pair<wabt::Var, FuncSig>> slots;
  auto elems = std::make_unique<wabt::ElemSegmentModuleField>();
  wabt::ElemSegment& segment = elems->elem_segment;
  segment.kind = wabt::SegmentKind::Passive;
  segment.elem_type = wabt::Type::FuncRef;
  for (std::uint32_t slot = 0; slot < count; ++slot) {
    const bool getter = slot >= functions.size();
    const auto& [name, var] = getter ? getters[slot - functions.size()] : functions[slot];
    wabt::ExprList expr;
    expr.push_back(std::make_unique<wabt::RefFuncExpr>(var));
    segment.elem_exprs.push_back(std::move(expr));
    (getter ? out.global_slots : out.function_slots).insert_or_assign(name, slot);
    slots.emplace_back(var, SigOf(module, module.GetFunc(var)->decl));
  }
  module.AppendField(std::move(elems));
  const wabt::Var segment_var(static_cast<wabt::Index>(module.elem_segments.size() - 1),
                              wabt::Location());

  // (func (param $slot i32) (table.init $table $segment (i32.const 0) (local.get $slot)
  //   (i32.const 1)))
  auto fill = std::make_unique<wabt::FuncModuleField>();
  fill->func.decl.has_func_type = true;
  fill->func.decl.type_var = wabt::Var(TypeIndex(module, {wabt::Type::I32}, {}), wabt::Location());
  fill->func.decl.sig.param_types = {wabt::Type::I32};
  const wabt::Var slot_param(0, wabt::Location());
  fill->func.exprs.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I32(0)));
  fill->func.exprs.push_back(std::make_unique<wabt::LocalGetExpr>(slot_param));
  fill->func.exprs.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I32(1)));
  fill->func.exprs.push_back(std::make_unique<wabt::TableInitExpr>(segment_var, table_var));
  module.AppendField(std::move(fill));
  const wabt::Var fill_var(static_cast<wabt::Index>(module.funcs.size() - 1), wabt::Location());
  out.fill_slot = count;
  slots.emplace_back(fill_var, FuncSig{{ValueKind::kI32}, {}});
  AddCallEntry(module, slots, out);

  auto exp = std::make_unique<wabt::ExportModuleField>();
  exp->export_.name = kExportsTable;
  exp->export_.kind = wabt::ExternalKind::Table;
  exp->export_.var = table_var;
  module.AppendField(std::move(exp));
}

// Joins the module's data segments that lie close together into one: the engine sets up and
// copies each segment at every instantiation, and a compiler emits one per constant (the
// template gene has 915 of a few bytes). Only when the joined module sets the same bytes: every
// segment active at a constant offset inside the initial memory, none overlapping another, and
// no instruction naming a segment (`code`, read before the rewrite, which adds none before this).
// The bytes between two joined segments are zero, as they are in the fresh memory.
void JoinDataSegments(wabt::Module& module, const OwnCode& code, const PreparedModule& out) {
  constexpr std::uint64_t kMaxGap = 64;
  if (!out.has_memory || module.data_segments.size() < 2) return;
  struct Piece {
    std::uint64_t offset;
    const wabt::DataSegment* segment;
  };
  std::vector<Piece> pieces;
  const std::uint64_t memory_bytes = std::uint64_t{out.memory_min_pages} * 65536;
  for (const wabt::DataSegment* segment : module.data_segments) {
    if (segment->kind != wabt::SegmentKind::Active ||
        module.GetMemoryIndex(segment->memory_var) != 0 || segment->offset.size() != 1)
      return;
    const auto* offset = wabt::dyn_cast<wabt::ConstExpr>(&segment->offset.front());
    if (offset == nullptr || offset->const_.type() != wabt::Type::I32) return;
    const std::uint64_t start = offset->const_.u32();
    if (start + segment->data.size() > memory_bytes) return;
    pieces.push_back(Piece{start, segment});
  }
  if (code.Uses({wabt::ExprType::MemoryInit, wabt::ExprType::DataDrop})) return;
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (pieces[i - 1].offset + pieces[i - 1].segment->data.size() > pieces[i].offset) return;
  }

  std::vector<std::unique_ptr<wabt::DataSegmentModuleField>> joined;
  for (const Piece& piece : pieces) {
    if (!joined.empty()) {
      wabt::DataSegment& last = joined.back()->data_segment;
      const std::uint64_t last_start =
          wabt::cast<wabt::ConstExpr>(&last.offset.front())->const_.u32();
      const std::uint64_t last_end = last_start + last.data.size();
      if (piece.offset - last_end <= kMaxGap) {
        last.data.resize(piece.offset - last_start, 0);
        last.data.insert(last.data.end(), piece.segment->data.begin(), piece.segment->data.end());
        continue;
      }
    }
    auto field = std::make_unique<wabt::DataSegmentModuleField>();
    field->data_segment.kind = wabt::SegmentKind::Active;
    field->data_segment.memory_var = wabt::Var(0, wabt::Location());
    field->data_segment.offset.push_back(std::make_unique<wabt::ConstExpr>(
        wabt::Const::I32(static_cast<std::uint32_t>(piece.offset))));
    field->data_segment.data = piece.segment->data;
    joined.push_back(std::move(field));
  }
  for (auto it = module.fields.begin(); it != module.fields.end();) {
    it = it->type() == wabt::ModuleFieldType::DataSegment ? module.fields.erase(it) : std::next(it);
  }
  module.data_segments.clear();
  module.data_segment_bindings.clear();
  for (auto& field : joined)
    module.AppendField(std::move(field));
}

// A copy of a constant expression of one instruction of the kinds that a reset can repeat;
// nothing for others.
std::unique_ptr<wabt::Expr> CopyConstant(const wabt::ExprList& expr) {
  if (expr.size() != 1) return nullptr;
  const wabt::Expr& e = expr.front();
  if (const auto* c = wabt::dyn_cast<wabt::ConstExpr>(&e))
    return std::make_unique<wabt::ConstExpr>(c->const_);
  if (const auto* g = wabt::dyn_cast<wabt::GlobalGetExpr>(&e))
    return std::make_unique<wabt::GlobalGetExpr>(g->var);
  if (const auto* r = wabt::dyn_cast<wabt::RefNullExpr>(&e))
    return std::make_unique<wabt::RefNullExpr>(r->type);
  if (const auto* f = wabt::dyn_cast<wabt::RefFuncExpr>(&e))
    return std::make_unique<wabt::RefFuncExpr>(f->var);
  return nullptr;
}

// Whether an instance of the module can be put back as a fresh one would start (see AddReset):
// its own code drops no segment, and every initial value and segment offset is a constant the
// reset can repeat. Checked on the module as it came, before the rewrite adds code of its own.
bool CanReset(wabt::Module& module, const OwnCode& code) {
  for (const wabt::Global* global : module.globals) {
    if (global->mutable_ && CopyConstant(global->init_expr) == nullptr) return false;
  }
  for (const wabt::DataSegment* segment : module.data_segments) {
    if (segment->kind == wabt::SegmentKind::Active && CopyConstant(segment->offset) == nullptr)
      return false;
  }
  for (const wabt::ElemSegment* segment : module.elem_segments) {
    if (segment->kind == wabt::SegmentKind::Active && CopyConstant(segment->offset) == nullptr)
      return false;
  }
  // A dropped segment stays dropped, which no reset can undo.
  return !code.Uses({wabt::ExprType::DataDrop, wabt::ExprType::ElemDrop});
}

// Appends `func` to the module and exports it as `name`.
void AddExportedFunc(wabt::Module& module, std::unique_ptr<wabt::FuncModuleField> func,
                     std::string_view name) {
  module.AppendField(std::move(func));
  auto exp = std::make_unique<wabt::ExportModuleField>();
  exp->export_.name = name;
  exp->export_.kind = wabt::ExternalKind::Func;
  exp->export_.var = wabt::Var(static_cast<wabt::Index>(module.funcs.size() - 1), wabt::Location());
  module.AppendField(std::move(exp));
}

// Whether the module's own tables hold, for the life of an instance, what instantiation put into
// them: no instruction of its code writes a table, and none is exported. Checked on the module as
// it came, before the rewrite adds code of its own.
bool TablesStayAsFilled(wabt::Module& module, const OwnCode& code) {
  for (const wabt::Export* exp : module.exports) {
    if (exp->kind == wabt::ExternalKind::Table) return false;
  }
  return !code.Uses({wabt::ExprType::TableSet, wabt::ExprType::TableFill, wabt::ExprType::TableCopy,
                     wabt::ExprType::TableInit, wabt::ExprType::TableGrow});
}

// Adds kResetExport: () -> i32, which puts an instance whose memory the host has zeroed back into
// the state instantiation leaves it in (before the start function): every mutable global at its
// initial value, every table empty at its initial size and then filled from its segments, the
// data segments written. Active segments become passive for this, so instantiation itself writes
// nothing and the host resets every instance, new or reused, before its start code. It answers 1,
// doing nothing, when a table grew: a table cannot shrink, so that instance is not reused.
// The first `fixed_tables` tables, which no code writes (TablesStayAsFilled), keep their active
// segments and are left alone: the engine sets up every element of a table it fills, a cost the
// size of the table at each reset, for nothing when the table cannot have changed.
void AddReset(wabt::Module& module, std::size_t fixed_tables, PreparedModule& out) {
  auto reset = std::make_unique<wabt::FuncModuleField>();
  wabt::ExprList& body = reset->func.exprs;
  auto i32 = [](std::uint32_t v) { return std::make_unique<wabt::ConstExpr>(wabt::Const::I32(v)); };
  auto var = [](std::size_t i) { return wabt::Var(static_cast<wabt::Index>(i), wabt::Location()); };
  const std::size_t first_table = std::max<std::size_t>(module.num_table_imports, fixed_tables);
  for (std::size_t t = first_table; t < module.tables.size(); ++t) {
    const auto initial = static_cast<std::uint32_t>(module.tables[t]->elem_limits.initial);
    body.push_back(std::make_unique<wabt::TableSizeExpr>(var(t)));
    body.push_back(i32(initial));
    body.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I32Ne));
    auto grew = std::make_unique<wabt::IfExpr>();
    grew->true_.exprs.push_back(i32(1));
    grew->true_.exprs.push_back(std::make_unique<wabt::ReturnExpr>());
    body.push_back(std::move(grew));
  }
  for (std::size_t t = first_table; t < module.tables.size(); ++t) {
    body.push_back(i32(0));
    body.push_back(std::make_unique<wabt::RefNullExpr>(module.tables[t]->elem_type));
    body.push_back(i32(static_cast<std::uint32_t>(module.tables[t]->elem_limits.initial)));
    body.push_back(std::make_unique<wabt::TableFillExpr>(var(t)));
  }
  for (std::size_t g = module.num_global_imports; g < module.globals.size(); ++g) {
    if (!module.globals[g]->mutable_) continue;
    body.push_back(CopyConstant(module.globals[g]->init_expr));
    body.push_back(std::make_unique<wabt::GlobalSetExpr>(var(g)));
  }
  for (std::size_t d = 0; d < module.data_segments.size(); ++d) {
    wabt::DataSegment& segment = *module.data_segments[d];
    if (segment.kind != wabt::SegmentKind::Active) continue;
    body.push_back(CopyConstant(segment.offset));
    body.push_back(i32(0));
    body.push_back(i32(static_cast<std::uint32_t>(segment.data.size())));
    body.push_back(std::make_unique<wabt::MemoryInitExpr>(var(d), segment.memory_var));
    segment.kind = wabt::SegmentKind::Passive;
    segment.offset.clear();
  }
  for (std::size_t e = 0; e < module.elem_segments.size(); ++e) {
    wabt::ElemSegment& segment = *module.elem_segments[e];
    if (segment.kind != wabt::SegmentKind::Active) continue;
    if (module.GetTableIndex(segment.table_var) < fixed_tables) continue;
    body.push_back(CopyConstant(segment.offset));
    body.push_back(i32(0));
    body.push_back(i32(static_cast<std::uint32_t>(segment.elem_exprs.size())));
    body.push_back(std::make_unique<wabt::TableInitExpr>(var(e), segment.table_var));
    segment.kind = wabt::SegmentKind::Passive;
    segment.offset.clear();
  }
  body.push_back(i32(0));
  reset->func.decl.has_func_type = true;
  reset->func.decl.type_var = wabt::Var(TypeIndex(module, {}, {wabt::Type::I32}), wabt::Location());
  reset->func.decl.sig.result_types = {wabt::Type::I32};
  AddExportedFunc(module, std::move(reset), kResetExport);
  out.resettable = true;
}

// Adds kSaveExport and kRestoreExport: the first copies every mutable global of the module into a
// global of its own that no other code touches, the second copies them back. Only for numeric
// globals; a module with others gets neither.
void AddSaveRestore(wabt::Module& module, PreparedModule& out) {
  auto var = [](std::size_t i) { return wabt::Var(static_cast<wabt::Index>(i), wabt::Location()); };
  std::vector<std::size_t> kept;
  for (std::size_t g = module.num_global_imports; g < module.globals.size(); ++g) {
    const wabt::Global& global = *module.globals[g];
    if (!global.mutable_) continue;
    if (!IsNumber(global.type)) return;
    kept.push_back(g);
  }
  auto save = std::make_unique<wabt::FuncModuleField>();
  auto restore = std::make_unique<wabt::FuncModuleField>();
  for (std::size_t g : kept) {
    const wabt::Type type = module.globals[g]->type;
    auto shadow = std::make_unique<wabt::GlobalModuleField>();
    shadow->global.type = type;
    shadow->global.mutable_ = true;
    const wabt::Const zero = type == wabt::Type::I32   ? wabt::Const::I32(0)
                             : type == wabt::Type::I64 ? wabt::Const::I64(0)
                             : type == wabt::Type::F32 ? wabt::Const::F32(0)
                                                       : wabt::Const::F64(0);
    shadow->global.init_expr.push_back(std::make_unique<wabt::ConstExpr>(zero));
    module.AppendField(std::move(shadow));
    const std::size_t copy = module.globals.size() - 1;
    save->func.exprs.push_back(std::make_unique<wabt::GlobalGetExpr>(var(g)));
    save->func.exprs.push_back(std::make_unique<wabt::GlobalSetExpr>(var(copy)));
    restore->func.exprs.push_back(std::make_unique<wabt::GlobalGetExpr>(var(copy)));
    restore->func.exprs.push_back(std::make_unique<wabt::GlobalSetExpr>(var(g)));
  }
  for (auto* field : {&save, &restore}) {
    (*field)->func.decl.has_func_type = true;
    (*field)->func.decl.type_var = wabt::Var(VoidTypeIndex(module), wabt::Location());
  }
  AddExportedFunc(module, std::move(save), kSaveExport);
  AddExportedFunc(module, std::move(restore), kRestoreExport);
  out.snapshots = true;
}

void Describe(const wabt::Module& module, PreparedModule& out) {
  for (const wabt::Import* import : module.imports) {
    if (import->kind() == wabt::ExternalKind::Memory) continue;
    Import entry{import->module_name, import->field_name, ExternOf(import->kind()), {}};
    if (const auto* func = wabt::dyn_cast<wabt::FuncImport>(import))
      entry.sig = SigOf(module, func->func.decl);
    out.imports.push_back(std::move(entry));
  }
  for (const wabt::Export* exp : module.exports) {
    Export entry{exp->name, ExternOf(exp->kind), {}, ValueKind::kOther};
    if (exp->kind == wabt::ExternalKind::Func) {
      if (const wabt::Func* func = module.GetFunc(exp->var)) entry.sig = SigOf(module, func->decl);
    } else if (exp->kind == wabt::ExternalKind::Global) {
      if (const wabt::Global* global = module.GetGlobal(exp->var)) {
        entry.global_type = KindOf(global->type);
        entry.global_mutable = global->mutable_;
      }
    }
    out.exports.push_back(std::move(entry));
  }
}

// Fills in Export::imports_reached; on the module as it came, before the rewrite adds calls.
void DescribeReach(const wabt::Module& module, const OwnCode& code, PreparedModule& out) {
  std::vector<std::uint32_t> positions;  // by function import index
  std::uint32_t position = 0;
  for (const wabt::Import* import : module.imports) {
    if (import->kind() == wabt::ExternalKind::Memory) continue;
    if (import->kind() == wabt::ExternalKind::Func) positions.push_back(position);
    ++position;
  }
  auto reached = ImportsReachedByExports(module, code, positions);
  for (std::size_t i = 0; i < reached.size() && i < out.exports.size(); ++i)
    out.exports[i].imports_reached = std::move(reached[i]);
}

// What the engine may accept. Proposals it does not run are read as well, so that such a module is
// refused by the engine or by a precise message here rather than as unreadable.
wabt::Features ReadableFeatures() {
  wabt::Features features;
  features.enable_exceptions();
  features.enable_threads();
  features.enable_tail_call();
  features.enable_memory64();
  features.enable_multi_memory();
  features.enable_extended_const();
  return features;
}

}  // namespace

base::Result<PreparedModule> Prepare(std::span<const std::uint8_t> wasm, const Limits& limits,
                                     bool engine_validated) {
  const wabt::Features features = ReadableFeatures();
  wabt::Errors errors;
  wabt::Module module;
  wabt::ReadBinaryOptions read_options(features, nullptr, /*read_debug_names=*/false,
                                       /*stop_on_first_error=*/true,
                                       /*fail_on_custom_section_error=*/false);
  if (wabt::Failed(
          wabt::ReadBinaryIr("module", wasm.data(), wasm.size(), read_options, &errors, &module))) {
    return Error("invalid module: " + FirstError(errors, "unreadable"));
  }
  // Checked before rewriting, so that the rewrite can trust every index it meets.
  if (!engine_validated &&
      wabt::Failed(wabt::ValidateModule(&module, &errors, wabt::ValidateOptions(features)))) {
    return Error("invalid module: " + FirstError(errors, "does not validate"));
  }
  for (const wabt::Import* import : module.imports) {
    if (import->module_name == kHostModule) {
      return Error("module imports from the reserved module " + std::string(kHostModule));
    }
  }
  for (std::string_view reserved :
       {kStartExport, kExportsTable, kCallExport, kResetExport, kSaveExport, kRestoreExport}) {
    if (module.GetExport(reserved) != nullptr) {
      return Error("module exports the reserved name " + std::string(reserved));
    }
  }

  PreparedModule out;
  Describe(module, out);
  const OwnCode code = ReadOwnCode(module);
  DescribeReach(module, code, out);
  const bool can_reset = CanReset(module, code);
  const bool tables_fixed = TablesStayAsFilled(module, code);
  const std::size_t fixed_tables = tables_fixed ? module.tables.size() : 0;
  TRY(ImportMemoryFromHost(module, limits, out));
  TRY(CapTables(module, limits));
  const ActivityHook hook = AddActivityImport(module);
  RouteImportsThroughDispatch(module, hook.index, out);
  AddActivityEntries(module, hook);
  TRY(ExportStart(module, out));
  ExportFunctionsThroughEntry(module, out);
  JoinDataSegments(module, code, out);
  if (can_reset) AddReset(module, fixed_tables, out);
  if (can_reset && tables_fixed) AddSaveRestore(module, out);

  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write_options(features, /*canonicalize_lebs=*/true,
                                         /*relocatable=*/false,
                                         /*write_debug_names=*/false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, &module, write_options))) {
    return Error("rewriting module failed");
  }
  out.bytes = std::move(stream.output_buffer().data);
  return out;
}

}  // namespace platform::wasm::rewrite
