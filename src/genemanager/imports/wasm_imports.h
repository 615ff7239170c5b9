// Which host functions a gene's module can really reach, read from the module's bytes without
// compiling or running it: the function imports, the direct-call graph, the functions placed in
// tables, the function types that indirect calls use, and function names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace genemanager {

// One function import.
struct WASMImport {
  std::string Module;
  std::string Name;
  std::uint32_t Index = 0;    // its position among the function imports
  std::uint32_t TypeIdx = 0;  // its type index

  bool operator==(const WASMImport&) const = default;
};

struct WASMCallGraph {
  std::vector<WASMImport> Imports;  // function imports, in import order
  std::set<std::uint32_t> CalledImports;
  // Callee -> calling functions, one entry per call site.
  std::map<std::uint32_t, std::vector<std::uint32_t>> ImportCallers;
  std::map<std::uint32_t, std::vector<std::uint32_t>> InternalCallers;
  bool HasIndirect = false;
  std::set<std::uint32_t> IndirectTypeIndices;
  std::set<std::uint32_t> TableFunctionIndices;  // in any element segment
  std::set<std::uint32_t> PotentialIndirect;     // imports an indirect call may reach
  std::uint32_t ImportCount = 0;                 // defined functions are numbered from here
  std::map<std::uint32_t, std::string> FunctionNames;
  std::set<std::uint32_t> ExportedFunctions;
  // The start section's function, which runs at every instantiation.
  std::optional<std::uint32_t> StartFunction;
  // The largest size in 64 KiB pages the module's memory (imported or its
  // own) declares it may grow to; none without a memory or a declared maximum.
  std::optional<std::uint32_t> MemoryMaxPages;

  // Whether an exported function reaches `index` through direct calls. Only the callers of
  // `index` and theirs count; whether `index` itself is exported does not.
  bool IsReachableFromExports(std::uint32_t index) const;
  std::vector<std::uint32_t> GetCallersOf(std::uint32_t index) const;
  // In no fixed order.
  std::vector<WASMImport> GetCalledImportNames() const;
  std::vector<WASMImport> GetPotentialIndirectImports() const;
  // In import order: neither called directly nor potentially indirect.
  std::vector<WASMImport> GetUnusedImportNames() const;
};

// Reads a module in the WebAssembly binary format (version 1). Only the header and the section
// framing fail; inside a section, what cannot be read counts as zero or ends the section.
base::Result<WASMCallGraph> AnalyzeWASMImports(std::span<const std::uint8_t> wasm);

}  // namespace genemanager
