// Compile-time rewriting of a WebAssembly module so that a fresh instance per call is cheap and
// observable:
//   - its memory is imported from the host, which owns one memory per worker thread and zeroes it
//     between instances instead of mapping a new one;
//   - its start section is dropped and the start function exported, so the host runs it after
//     instantiation, when the exports that start code reaches through host functions exist;
//   - every function it defines first calls an imported activity function, whose counter the host
//     samples to tell a module that keeps entering its functions from one stuck in a loop;
//   - its function exports are replaced by one exported entry function that calls the export the
//     host names by number: an engine makes a callable object for every export at each
//     instantiation, and for every function the host fetches, and a gene has hundreds of exports
//     of which a call uses a dozen; the entry takes and answers 32-bit integers, which is all that
//     genes exchange with the host. Exports of other types sit in a table of one element that the
//     entry fills with the export the host asks for, so that the host can fetch it alone;
//   - its numeric global exports become functions in that table that return their values;
//   - its function imports become functions of the module that call one host import per
//     signature with the import's number as first argument: an engine links each imported
//     function at every instantiation, and a gene imports a hundred host functions;
//   - its data segments that lie close together are joined, when that sets the same bytes: the
//     engine sets up and copies each segment at every instantiation;
//   - memory and table sizes are bounded;
//   - where the module allows it, an exported reset function puts an instance whose memory the
//     host zeroed back into its state after instantiation, so that an instance serves call after
//     call as a fresh one would, without the engine building a new one each time;
//   - where, besides, no code writes a table, two exported functions keep the values of the
//     mutable globals and put them back, so that the host can keep an instance's state after its
//     start code (with a copy of its memory) and return to it instead of running that code again.
// The module is read and written with wabt; nothing here runs it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform::wasm::rewrite {

// The import module that the host provides the memory and the activity function under; a module
// may not import anything of its own from it.
inline constexpr std::string_view kHostModule = "orlune.host";
inline constexpr std::string_view kMemoryImport = "memory";
inline constexpr std::string_view kActivityImport = "activity";
// The import name prefix of the host functions that the module's own function imports are routed
// through, one per signature: kDispatchPrefix + its position in PreparedModule::dispatch.
inline constexpr std::string_view kDispatchPrefix = "call.";
// The export name given to the module's former start function.
inline constexpr std::string_view kStartExport = "orlune.start";
// The table that holds the exported functions in place of their exports (see Prepare).
inline constexpr std::string_view kExportsTable = "orlune.exports";
// The exported entry function (see Prepare): (slot i32, arguments i32 ...) -> i32.
inline constexpr std::string_view kCallExport = "orlune.call";
// The exported reset function (see Prepare): () -> i32, 0 when the instance is as new.
inline constexpr std::string_view kResetExport = "orlune.reset";
// The exported functions that keep and put back the values of the mutable globals (see Prepare):
// () -> () each.
inline constexpr std::string_view kSaveExport = "orlune.save";
inline constexpr std::string_view kRestoreExport = "orlune.restore";

enum class ValueKind : std::uint8_t { kI32, kI64, kF32, kF64, kOther };
enum class ExternKind : std::uint8_t { kFunc, kTable, kMemory, kGlobal, kTag };

struct FuncSig {
  std::vector<ValueKind> params;
  std::vector<ValueKind> results;
  bool operator==(const FuncSig&) const = default;
};

struct Import {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::kFunc;
  FuncSig sig;  // functions only
  bool operator==(const Import&) const = default;
};

struct Export {
  std::string name;
  ExternKind kind = ExternKind::kFunc;
  FuncSig sig;                                // functions only
  ValueKind global_type = ValueKind::kOther;  // globals only
  bool global_mutable = false;                // globals only
  // Functions only: the positions in PreparedModule::imports of the function imports that a call
  // of it can reach through direct calls, ascending; nothing when it can reach an indirect call,
  // which could call anything.
  std::optional<std::vector<std::uint32_t>> imports_reached;
  bool operator==(const Export&) const = default;
};

// A host function the module imports from kHostModule in place of its own function imports of
// one signature: it takes the number of the import (its position in PreparedModule::imports) and
// then that signature's parameters. When every dispatch signature is of numbers only, each
// also takes a trailing v128 that carries nothing and that the dispatch module drops.
struct DispatchImport {
  std::string name;
  FuncSig sig;  // without the leading import number
  bool operator==(const DispatchImport&) const = default;
};

struct Limits {
  // A cap on the memory of one instance, in 64 KiB pages; its growth beyond fails as
  // memory.grow failing, and a module that needs more at the start is refused.
  std::uint32_t max_memory_pages = 16384;  // 1 GiB
  // A cap on the elements of each table the module defines (tables live on the engine's heap).
  std::uint32_t max_table_elements = 1u << 20;
};

struct PreparedModule {
  std::vector<std::uint8_t> bytes;  // the rewritten module
  // The module's own imports and exports, as it declared them (the host's additions left out).
  std::vector<Import> imports;
  std::vector<Export> exports;
  bool has_memory = false;
  std::uint32_t memory_min_pages = 0;
  std::uint32_t memory_max_pages = 0;  // after the cap
  bool has_start = false;              // the former start function is in the table as kStartExport
  // The host functions that calls of the module's function imports go through.
  std::vector<DispatchImport> dispatch;
  // The slot of each exported function (and of kStartExport): the number that kCallExport takes
  // to call it, or that the fill function takes to put it into kExportsTable.
  std::map<std::string, std::uint32_t, std::less<>> function_slots;
  // The slot of the function that returns the value of each exported numeric global, likewise.
  std::map<std::string, std::uint32_t, std::less<>> global_slots;
  // By slot: whether kCallExport calls it (its parameters and result are all i32). The others
  // are called through kExportsTable.
  std::vector<bool> entry_slots;
  // How many arguments kCallExport takes after the slot: the most that one of its functions has.
  std::uint32_t entry_params = 0;
  // Whether the module exports kResetExport, so that its instances can be reused; the host must
  // then call it on every instance, new ones included, before the start function.
  bool resettable = false;
  // Whether the module exports kSaveExport and kRestoreExport (resettable modules whose tables
  // no code writes): after kRestoreExport, with the memory as it was at kSaveExport, an instance
  // is in the state it had then.
  bool snapshots = false;
  // The slot of the function (param i32) that puts the function of that slot into the one
  // element of kExportsTable; called through kCallExport.
  std::uint32_t fill_slot = 0;
};

// Rewrites `wasm` as described above. Fails on bytes that are not a module, on a module with more
// than one memory, a 64-bit or shared memory, or needs beyond `limits`, and on a module that
// already uses the host's reserved names. The module is validated before the rewrite trusts its
// indices, unless `engine_validated` says that the engine that will run it found it valid
// already, which it does in a fraction of the time.
base::Result<PreparedModule> Prepare(std::span<const std::uint8_t> wasm, const Limits& limits,
                                     bool engine_validated = false);

}  // namespace platform::wasm::rewrite
