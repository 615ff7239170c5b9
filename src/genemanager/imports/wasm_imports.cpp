/*
 * Reads a WebAssembly binary in one forward pass and builds the call graph that the queries at the
 * end search. AnalyzeWASMImports checks the header and cuts the module into sections; each parser
 * gets its own bounded Reader and adds to one shared Analysis. The import section has to come
 * before the code section, because ImportCount both numbers the defined functions and tells
 * imported callees from internal ones. Imports that an indirect call may reach are worked out
 * after the last section, when table entries and indirect types have been gathered.
 */
#include "genemanager/imports/wasm_imports.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string_view>

namespace genemanager {
namespace {

using base::Error;

constexpr std::size_t kMaxSections = 10000;
constexpr std::string_view kEndOfInput = "unexpected end of input";

// A read position inside one section (or the whole module). Bytes past the end read as 0 and
// leave the position at the end, so every loop over the section stops there.
struct Reader {
  const std::uint8_t* data;
  std::size_t end;
  std::size_t pos = 0;

  bool AtEnd() const { return pos >= end; }
  std::uint8_t Byte() {
    if (pos >= end) return 0;
    return data[pos++];
  }
  void Skip(std::uint64_t n) {
    // The sum is made in 64 bits, so a position plus a 32-bit length cannot wrap round before it
    // is cut to end.
    pos = static_cast<std::size_t>(std::min<std::uint64_t>(end, pos + n));
  }
  // The bytes [pos, pos+n) cut at the end, as a sub-reader; the position moves past them.
  Reader Sub(std::uint64_t n) {
    // With end 10 and pos 7, a request for 5 bytes gives a 3-byte sub-reader and leaves pos at 10.
    std::size_t start = pos;
    Skip(n);
    return Reader{data + start, pos - start};
  }
};

// An unsigned LEB128 number of at most 5 bytes; bits beyond 32 are dropped.
base::Result<std::uint32_t> wasmReadLEB128U32(Reader& r) {
  // Low groups come first: 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
  std::uint32_t value = 0;
  for (int i = 0; i < 5; ++i) {
    if (r.AtEnd()) return Error(std::string(kEndOfInput));
    std::uint8_t b = r.Byte();
    value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  // Five bytes with bit 7 set are consumed by now, so a caller that goes on starts at the sixth.
  return Error("LEB128 overflow");
}

// Inside sections an unreadable number counts as 0.
std::uint32_t Num(Reader& r) {
  return wasmReadLEB128U32(r).value_or(0);
}

// A LEB128 number of any length (the immediates of i32.const and i64.const).
void SkipLongNumber(Reader& r) {
  // The condition itself consumes the final byte, the one with bit 7 clear, so the body stays
  // empty.
  while (!r.AtEnd() && (r.Byte() & 0x80) != 0) {
  }
}

std::string ReadName(Reader& r) {
  Reader bytes = r.Sub(Num(r));
  return std::string(reinterpret_cast<const char*>(bytes.data), bytes.end);
}

// Limits as (initial, maximum); the maximum is there when flag bit 0 is set.
std::optional<std::uint32_t> wasmReadLimits(Reader& r) {
  std::uint8_t flags = r.Byte();
  Num(r);
  if (flags & 1) return Num(r);
  return std::nullopt;
}

void wasmSkipBlockType(Reader& r) {
  std::uint8_t b = r.Byte();
  // One-byte forms have bit 7 clear; a longer type index such as 0x85 0x01 is read on to its last
  // byte.
  if (b == 0x40 || (b & 0x80) == 0) return;
  while (!r.AtEnd() && (r.Byte() & 0x80) != 0) {
  }
}

void wasmSkipFCInstruction(Reader& r) {
  std::uint32_t sub = Num(r);
  switch (sub) {
    case 8:
      Num(r);
      r.Byte();
      break;  // memory.init
    case 9:
      Num(r);
      break;  // data.drop
    case 10:
      r.Byte();
      r.Byte();
      break;  // memory.copy
    case 11:
      r.Byte();
      break;  // memory.fill
    case 12:
      Num(r);
      Num(r);
      break;  // table.init
    case 13:
      Num(r);
      break;  // elem.drop
    case 14:
      Num(r);
      Num(r);
      break;  // table.copy
    case 15:
    case 16:
    case 17:
      Num(r);
      break;  // table.grow, table.size, table.fill
    default:
      break;
  }
}

// Keeps immediates from being read as opcodes: a 0x10 inside a constant would otherwise look like
// a call. Calls in function bodies are handled by wasmScanForCalls itself, so cases 0x10 and 0x11
// here are met only in constant expressions.
void wasmSkipInstructionOperands(Reader& r, std::uint8_t op) {
  switch (op) {
    case 0x02:
    case 0x03:
    case 0x04:
      wasmSkipBlockType(r);
      break;
    case 0x0C:
    case 0x0D:
      Num(r);
      break;
    case 0x0E: {
      // The default label follows the listed ones, hence the + 1; in 64 bits a count of 0xFFFFFFFF
      // does not wrap to 0.
      std::uint64_t targets = std::uint64_t{Num(r)} + 1;
      for (std::uint64_t i = 0; i < targets && !r.AtEnd(); ++i)
        Num(r);
      break;
    }
    case 0x10:
      Num(r);
      break;
    case 0x11:
      Num(r);
      r.Byte();
      break;
    case 0x1C:
      r.Skip(Num(r));
      break;
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
      Num(r);
      break;
    case 0x3F:
    case 0x40:
      r.Byte();
      break;
    case 0x41:
    case 0x42:
      SkipLongNumber(r);
      break;
    case 0x43:
      r.Skip(4);
      break;
    case 0x44:
      r.Skip(8);
      break;
    case 0xD0:
      r.Byte();
      break;
    case 0xD2:
      Num(r);
      break;
    case 0xFC:
      wasmSkipFCInstruction(r);
      break;
    case 0xFD:
      Num(r);
      break;
    default:
      if (op >= 0x28 && op <= 0x3E) {  // loads and stores: alignment, offset
        Num(r);
        Num(r);
      }
      break;
  }
}

void wasmSkipConstExpr(Reader& r) {
  while (!r.AtEnd()) {
    std::uint8_t op = r.Byte();
    // An 0x0B inside an immediate does not end the expression: in 0x41 0x0B 0x0B the first belongs
    // to the constant.
    if (op == 0x0B) return;
    wasmSkipInstructionOperands(r, op);
  }
}

// The function an element expression names: only an exact ref.func does.
std::optional<std::uint32_t> wasmReadRefFuncExpr(Reader& r) {
  std::uint8_t op = r.Byte();
  if (op == 0xD2) {
    std::uint32_t index = Num(r);
    r.Byte();  // end
    return index;
  }
  // If the first byte was already the end, reading on would eat the next expression.
  if (op != 0x0B) {
    wasmSkipInstructionOperands(r, op);
    wasmSkipConstExpr(r);
  }
  return std::nullopt;
}

struct Analysis {
  WASMCallGraph graph;
  std::vector<std::uint32_t> import_types;  // type index of each function import
};

void wasmParseImportSection(Reader& r, Analysis& a) {
  // A later import section replaces the earlier list, so numbering starts again from 0.
  a.graph.Imports.clear();
  a.import_types.clear();
  std::uint32_t count = Num(r);
  // Counts function imports alone; tables, memories and globals have index spaces of their own.
  std::uint32_t functions = 0;
  for (std::uint32_t i = 0; i < count && !r.AtEnd(); ++i) {
    std::string module = ReadName(r);
    std::string name = ReadName(r);
    switch (r.Byte()) {
      case 0: {
        std::uint32_t type = Num(r);
        a.graph.Imports.push_back(
            WASMImport{std::move(module), std::move(name), functions++, type});
        a.import_types.push_back(type);
        break;
      }
      case 1:
        r.Byte();
        wasmReadLimits(r);
        break;
      case 2:
        a.graph.MemoryMaxPages = wasmReadLimits(r);
        break;
      case 3:
        r.Skip(2);
        break;
      default:
        break;
    }
  }
  a.graph.ImportCount = functions;
}

void wasmParseExportSection(Reader& r, Analysis& a) {
  std::uint32_t count = Num(r);
  for (std::uint32_t i = 0; i < count && !r.AtEnd(); ++i) {
    std::string name = ReadName(r);
    std::uint8_t kind = r.Byte();
    // Read before the kind is tested, so that skipping a memory or table export still moves past
    // its index.
    std::uint32_t index = Num(r);
    if (kind != 0) continue;
    a.graph.ExportedFunctions.insert(index);
    // Assignment lets the last export name win, also over one already taken from the name section.
    a.graph.FunctionNames[index] = std::move(name);
  }
}

void wasmParseElementSection(Reader& r, Analysis& a) {
  std::uint32_t count = Num(r);
  auto indices = [&] {
    std::uint32_t n = Num(r);
    for (std::uint32_t i = 0; i < n && !r.AtEnd(); ++i)
      a.graph.TableFunctionIndices.insert(Num(r));
  };
  auto expressions = [&] {
    std::uint32_t n = Num(r);
    for (std::uint32_t i = 0; i < n && !r.AtEnd(); ++i) {
      if (auto index = wasmReadRefFuncExpr(r)) a.graph.TableFunctionIndices.insert(*index);
    }
  };
  for (std::uint32_t i = 0; i < count && !r.AtEnd(); ++i) {
    // The flag selects the layout: forms 0 to 3 list function indices, 4 to 7 expressions. Forms 0
    // and 4 have no kind or type byte, and 2 and 6 name a table before the offset.
    switch (Num(r)) {
      case 0:
        wasmSkipConstExpr(r);
        indices();
        break;
      case 1:
        r.Byte();
        indices();
        break;
      case 2:
        Num(r);
        wasmSkipConstExpr(r);
        r.Byte();
        indices();
        break;
      case 3:
        r.Byte();
        indices();
        break;
      case 4:
        wasmSkipConstExpr(r);
        expressions();
        break;
      case 5:
        r.Byte();
        expressions();
        break;
      case 6:
        Num(r);
        wasmSkipConstExpr(r);
        r.Byte();
        expressions();
        break;
      case 7:
        r.Byte();
        expressions();
        break;
      default:
        break;
    }
  }
}

void wasmScanForCalls(Reader& body, std::uint32_t function, Analysis& a) {
  // Counts groups, not single locals: each group is a repeat count and one type byte.
  std::uint32_t locals = Num(body);
  for (std::uint32_t i = 0; i < locals && !body.AtEnd(); ++i) {
    Num(body);
    body.Byte();
  }
  while (!body.AtEnd()) {
    std::uint8_t op = body.Byte();
    if (op == 0x10) {
      // Num would turn an unreadable target into 0 and record a false call of function 0.
      auto target = wasmReadLEB128U32(body);
      if (!target.ok()) continue;
      if (*target < a.graph.ImportCount) {
        a.graph.CalledImports.insert(*target);
        a.graph.ImportCallers[*target].push_back(function);
      } else {
        a.graph.InternalCallers[*target].push_back(function);
      }
    } else if (op == 0x11) {
      std::uint32_t type = Num(body);
      body.Byte();
      a.graph.HasIndirect = true;
      a.graph.IndirectTypeIndices.insert(type);
    } else {
      wasmSkipInstructionOperands(body, op);
    }
  }
}

void wasmParseCodeSection(Reader& r, Analysis& a) {
  std::uint32_t count = Num(r);
  for (std::uint32_t i = 0; i < count && !r.AtEnd(); ++i) {
    // Sub moves r to the next body at once, so a misread instruction cannot disturb the bodies
    // after it.
    Reader body = r.Sub(Num(r));
    // With 2 imports, the third body (i = 2) is function 4.
    wasmScanForCalls(body, a.graph.ImportCount + i, a);
  }
}

void wasmParseNameMap(Reader& r, Analysis& a) {
  std::uint32_t count = Num(r);
  for (std::uint32_t i = 0; i < count && !r.AtEnd(); ++i) {
    std::uint32_t index = Num(r);
    std::string name = ReadName(r);
    // Keeps a name that is already there, so export names win whichever section comes first.
    a.graph.FunctionNames.try_emplace(index, std::move(name));
  }
}

void wasmParseCustomSection(Reader& r, Analysis& a) {
  if (ReadName(r) != "name") return;
  while (!r.AtEnd()) {
    std::uint8_t id = r.Byte();
    auto size = wasmReadLEB128U32(r);
    // Checked here because Sub would cut the subsection silently; names read so far are kept.
    if (!size.ok() || *size > r.end - r.pos) return;
    Reader content = r.Sub(*size);
    if (id == 1) wasmParseNameMap(content, a);
  }
}

void ComputePotentialIndirect(Analysis& a) {
  for (std::uint32_t index : a.graph.TableFunctionIndices) {
    // Function imports hold the lowest indices, so this test drops defined functions. Types match
    // by number: an equal signature under another index does not count.
    if (index < a.import_types.size() &&
        a.graph.IndirectTypeIndices.contains(a.import_types[index])) {
      a.graph.PotentialIndirect.insert(index);
    }
  }
}

std::vector<WASMImport> ImportsAt(const WASMCallGraph& g, const std::set<std::uint32_t>& indices) {
  std::vector<WASMImport> out;
  for (std::uint32_t index : indices) {
    // An index recorded before a later, shorter import section may lie past the current list.
    if (index < g.Imports.size()) out.push_back(g.Imports[index]);
  }
  return out;
}

}  // namespace

base::Result<WASMCallGraph> AnalyzeWASMImports(std::span<const std::uint8_t> wasm) {
  if (wasm.size() < 8)
    return Error("invalid WASM: too short (" + std::to_string(wasm.size()) + " bytes)");
  static constexpr std::uint8_t kMagic[] = {0x00, 0x61, 0x73, 0x6D};
  static constexpr std::uint8_t kVersion[] = {0x01, 0x00, 0x00, 0x00};
  if (!std::equal(std::begin(kMagic), std::end(kMagic), wasm.begin()))
    return Error("invalid WASM: bad magic number");
  if (!std::equal(std::begin(kVersion), std::end(kVersion), wasm.begin() + 4)) {
    return Error("invalid WASM: unsupported version");
  }

  Analysis a;
  Reader r{wasm.data(), wasm.size(), 8};
  for (std::size_t sections = 0; !r.AtEnd(); ++sections) {
    if (sections == kMaxSections) return Error("too many sections, possible malformed WASM");
    std::uint8_t id = r.Byte();
    auto length = wasmReadLEB128U32(r);
    if (!length.ok()) return Error::Wrap("error reading section length", std::move(length).error());
    // Sub would cut an overlong section without a word, so the error has to be raised before it.
    if (*length > r.end - r.pos) {
      return Error::Wrap("error reading section data", Error(std::string(kEndOfInput)));
    }
    Reader section = r.Sub(*length);
    switch (id) {
      case 0:
        wasmParseCustomSection(section, a);
        break;
      case 2:
        wasmParseImportSection(section, a);
        break;
      case 5:
        // One memory at most: a module with more is refused when it compiles.
        if (Num(section) > 0) a.graph.MemoryMaxPages = wasmReadLimits(section);
        break;
      case 7:
        wasmParseExportSection(section, a);
        break;
      case 8:
        // An unreadable index leaves StartFunction unset instead of naming function 0.
        if (auto start = wasmReadLEB128U32(section); start.ok()) a.graph.StartFunction = *start;
        break;
      case 9:
        wasmParseElementSection(section, a);
        break;
      case 10:
        wasmParseCodeSection(section, a);
        break;
      default:
        break;
    }
  }
  ComputePotentialIndirect(a);
  // The graph is a member of a local, so without the move it would be copied.
  return std::move(a.graph);
}

bool WASMCallGraph::IsReachableFromExports(std::uint32_t index) const {
  // Starting with index in the set keeps a cycle back to it from counting its own export.
  std::set<std::uint32_t> visited{index};
  std::deque<std::uint32_t> queue;
  auto enqueue_callers = [&](std::uint32_t f) {
    for (std::uint32_t caller : GetCallersOf(f))
      queue.push_back(caller);
  };
  enqueue_callers(index);
  while (!queue.empty()) {
    std::uint32_t f = queue.front();
    queue.pop_front();
    // Repeated call sites and cycles are dropped here, which ends the walk.
    if (!visited.insert(f).second) continue;
    if (ExportedFunctions.contains(f)) return true;
    enqueue_callers(f);
  }
  return false;
}

std::vector<std::uint32_t> WASMCallGraph::GetCallersOf(std::uint32_t index) const {
  const auto& callers = index < ImportCount ? ImportCallers : InternalCallers;
  auto it = callers.find(index);
  return it == callers.end() ? std::vector<std::uint32_t>{} : it->second;
}

std::vector<WASMImport> WASMCallGraph::GetCalledImportNames() const {
  return ImportsAt(*this, CalledImports);
}

std::vector<WASMImport> WASMCallGraph::GetPotentialIndirectImports() const {
  return ImportsAt(*this, PotentialIndirect);
}

std::vector<WASMImport> WASMCallGraph::GetUnusedImportNames() const {
  std::vector<WASMImport> out;
  for (const WASMImport& import : Imports) {
    if (!CalledImports.contains(import.Index) && !PotentialIndirect.contains(import.Index))
      out.push_back(import);
  }
  return out;
}

}  // namespace genemanager
