/*
 * Checks the analysis on modules assembled byte by byte and on fixture files. Small builders
 * encode numbers, names and counted lists and nest into sections that Module puts behind the
 * header; MustAnalyze then yields a graph whose fields and queries are compared. Function numbers
 * in the expectations count the function imports first, then the bodies given to Code. The
 * hand-built modules have no type or function section, which the analysis does not read. The last
 * tests take their files from a directory named by an environment variable, and one compares the
 * graph with what wasm-objdump prints.
 */
#include "genemanager/imports/wasm_imports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

namespace genemanager {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Bytes = std::vector<std::uint8_t>;

// Module builders --------------------------------------------------------------------------------

Bytes Leb(std::uint32_t v) {
  Bytes out;
  // The body runs once even for 0, which has to be encoded as one zero byte. 300 becomes 0xAC
  // 0x02: the low seven bits with the continuation bit, then 300 >> 7 = 2.
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Name(std::string_view s) {
  return Cat({Leb(static_cast<std::uint32_t>(s.size())), Bytes(s.begin(), s.end())});
}

Bytes Section(std::uint8_t id, const Bytes& content) {
  // The length covers the content alone, not the id or the length field, which is how the analysis
  // cuts sections apart.
  return Cat({{id}, Leb(static_cast<std::uint32_t>(content.size())), content});
}

Bytes Vec(const std::vector<Bytes>& items) {
  // The prefix is the number of items, not of bytes, so each item must arrive fully encoded with
  // any length it needs of its own.
  Bytes out = Leb(static_cast<std::uint32_t>(items.size()));
  for (const Bytes& i : items)
    out.insert(out.end(), i.begin(), i.end());
  return out;
}

Bytes Module(std::initializer_list<Bytes> sections) {
  Bytes out = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};
  for (const Bytes& s : sections)
    out.insert(out.end(), s.begin(), s.end());
  return out;
}

Bytes FuncImport(std::string_view module, std::string_view name, std::uint32_t type) {
  // The 0x00 is the import kind for a function; the type index follows it.
  return Cat({Name(module), Name(name), {0x00}, Leb(type)});
}
Bytes Imports(const std::vector<Bytes>& imports) {
  return Section(2, Vec(imports));
}
Bytes FuncExport(std::string_view name, std::uint32_t index) {
  return Cat({Name(name), {0x00}, Leb(index)});
}
Bytes Exports(const std::vector<Bytes>& exports) {
  return Section(7, Vec(exports));
}
Bytes Body(const Bytes& code) {
  // The leading 0x00 is the count of local groups and 0x0B is the final end. Body(Call(5)) comes
  // out as 04 00 10 05 0B, the 4 being the size of what follows.
  Bytes body = Cat({{0x00}, code, {0x0B}});  // no locals
  return Cat({Leb(static_cast<std::uint32_t>(body.size())), body});
}
Bytes Code(const std::vector<Bytes>& bodies) {
  return Section(10, Vec(bodies));
}
Bytes Call(std::uint32_t f) {
  return Cat({{0x10}, Leb(f)});
}
Bytes CallIndirect(std::uint32_t type) {
  // An i32.const 0 supplies the table slot that the call takes from the stack; after 0x11 come the
  // type index and a zero byte for the table.
  return Cat({{0x41, 0x00, 0x11}, Leb(type), {0x00}});
}
// An active element segment for table 0 at offset 0.
Bytes Elem(const std::vector<std::uint32_t>& functions) {
  std::vector<Bytes> items;
  for (auto f : functions)
    items.push_back(Leb(f));
  // The segment starts with flag 0 and the offset expression i32.const 0, end. Elem({6}) therefore
  // has the section content 01 00 41 00 0B 01 06.
  return Section(9, Vec({Cat({{0x00, 0x41, 0x00, 0x0B}, Vec(items)})}));
}

WASMCallGraph MustAnalyze(const Bytes& module) {
  auto g = AnalyzeWASMImports(module);
  // A function that returns a value cannot use ASSERT, so a failure is recorded here and the
  // caller goes on with an empty graph.
  EXPECT_TRUE(g.ok()) << g.error().message();
  return g.ok() ? std::move(g).value() : WASMCallGraph{};
}

std::vector<std::string> NamesOf(const std::vector<WASMImport>& imports) {
  std::vector<std::string> out;
  for (const auto& i : imports)
    out.push_back(i.Module + "." + i.Name);
  return out;
}

// Header and framing ----------------------------------------------------------------------------

TEST(AnalyzeWASMImports, HeaderAndSectionFramingErrors) {
  Bytes sections_10000 = Module({});
  // Each pair is a custom section of length 0, whose name reads as empty and is ignored. This
  // makes the section limit testable with small input: 10000 pass and one more fails.
  for (int i = 0; i < 10000; ++i)
    sections_10000.insert(sections_10000.end(), {0x00, 0x00});
  Bytes sections_10001 = sections_10000;
  sections_10001.insert(sections_10001.end(), {0x00, 0x00});
  EXPECT_TRUE(AnalyzeWASMImports(sections_10000).ok());

  struct Case {
    Bytes bytes;
    const char* error;
  };
  // The bad lengths differ in kind: none at all, five bytes that each ask for another, and a
  // length of 5 with two bytes present.
  const Case cases[] = {
      {{0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00}, "invalid WASM: too short (7 bytes)"},
      {{}, "invalid WASM: too short (0 bytes)"},
      {{0x00, 0x61, 0x73, 0x6E, 0x01, 0x00, 0x00, 0x00}, "invalid WASM: bad magic number"},
      {{0x00, 0x61, 0x73, 0x6D, 0x02, 0x00, 0x00, 0x00}, "invalid WASM: unsupported version"},
      {sections_10001, "too many sections, possible malformed WASM"},
      {Cat({Module({}), {0x02}}), "error reading section length: unexpected end of input"},
      {Cat({Module({}), {0x02, 0x80, 0x80, 0x80, 0x80, 0x80}}),
       "error reading section length: LEB128 overflow"},
      {Cat({Module({}), {0x02, 0x05, 0x01, 0x00}}),
       "error reading section data: unexpected end of input"},
  };
  for (const Case& c : cases) {
    auto r = AnalyzeWASMImports(c.bytes);
    // Must stop the test on success, because the next line reads the error.
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(AnalyzeWASMImports, ImportsAndExportsWithoutCode) {
  // The memory, table and global stand between the two functions, so http.fetch is found as
  // function 1 only if their descriptors are skipped to the exact byte and take no function
  // number. The exported index 5 has no body here; the analysis records it without a check.
  auto g = MustAnalyze(Module({
      Imports({FuncImport("fileio", "readFile", 3),
               Cat({Name("env"), Name("memory"), {0x02, 0x01, 0x01, 0x02}}),
               Cat({Name("env"), Name("table"), {0x01, 0x70, 0x00, 0x01}}),
               Cat({Name("env"), Name("g"), {0x03, 0x7F, 0x00}}), FuncImport("http", "fetch", 1)}),
      Exports({FuncExport("run", 5), Cat({Name("memory"), {0x02}, Leb(0)})}),
  }));
  EXPECT_EQ(g.ImportCount, 2u);
  EXPECT_THAT(g.Imports, ElementsAre(WASMImport{"fileio", "readFile", 0, 3},
                                     WASMImport{"http", "fetch", 1, 1}));
  // The memory export has kind 2, so its index 0 must not show up as an exported function.
  EXPECT_THAT(g.ExportedFunctions, ElementsAre(5u));
  EXPECT_EQ(g.FunctionNames.at(5), "run");
  EXPECT_TRUE(g.ImportCallers.empty());
  EXPECT_TRUE(g.InternalCallers.empty());
  // Without a code section no import has a call, so both count as unused.
  EXPECT_THAT(NamesOf(g.GetUnusedImportNames()), ElementsAre("fileio.readFile", "http.fetch"));
}

TEST(AnalyzeWASMImports, MemoryMaximumFromTheImportOrTheMemorySection) {
  // After the names come kind 2 for a memory, flag 1 for a maximum, initial size 1 and maximum 2.
  // The open variant below has flag 0 and ends after its initial size.
  const Bytes memory_import_max = Cat({Name("env"), Name("memory"), {0x02, 0x01, 0x01, 0x02}});
  const Bytes memory_import_open = Cat({Name("env"), Name("memory"), {0x02, 0x00, 0x01}});
  struct Case {
    const char* name;
    Bytes module;
    std::optional<std::uint32_t> max;
  } cases[] = {
      {"imported with maximum", Module({Imports({memory_import_max})}), 2},
      {"imported without maximum", Module({Imports({memory_import_open})}), std::nullopt},
      {"own memory 1..300 pages", Module({Section(5, Cat({Leb(1), {0x01, 0x01}, Leb(300)}))}), 300},
      {"own memory without maximum", Module({Section(5, Cat({Leb(1), {0x00, 0x10}}))}),
       std::nullopt},
      {"no memory", Module({Imports({FuncImport("env", "abort", 0)})}), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MustAnalyze(c.module).MemoryMaxPages, c.max) << c.name;
  }
}

// Calls and reachability ------------------------------------------------------------------------

TEST(AnalyzeWASMImports, ReachabilityFollowsDirectCallsFromExportsOnly) {
  // Imports 0..3; defined: 4 = exported run -> 5; 5 -> import 3; 6 (in a table) -> import 1;
  // 7 calls import 0 twice; 8 = exported, reaches 6 only through call_indirect.
  auto g = MustAnalyze(Module({
      Imports({FuncImport("m", "a", 0), FuncImport("m", "b", 0), FuncImport("m", "c", 0),
               FuncImport("m", "d", 0)}),
      Exports({FuncExport("run", 4), FuncExport("dispatch", 8)}),
      Elem({6}),
      Code({Body(Call(5)), Body(Call(3)), Body(Call(1)), Body(Cat({Call(0), Call(0)})),
            Body(CallIndirect(9))}),
  }));
  // The walk goes backwards: 3 is called by 5, 5 by 4, and 4 is exported.
  EXPECT_TRUE(g.IsReachableFromExports(3));
  EXPECT_TRUE(g.IsReachableFromExports(5));
  // Function 1 is called by 6, but 6 has no recorded caller: the call_indirect in 8 stores a type,
  // not a callee.
  EXPECT_FALSE(g.IsReachableFromExports(1)) << "a function reached only through a table is no root";
  EXPECT_FALSE(g.IsReachableFromExports(0));
  EXPECT_FALSE(g.IsReachableFromExports(4)) << "its own export status does not count";
  EXPECT_FALSE(g.IsReachableFromExports(2));
  // Function 7 appears twice because the graph keeps an entry for each call site.
  EXPECT_THAT(g.GetCallersOf(0), ElementsAre(7u, 7u));
  EXPECT_THAT(g.GetCallersOf(5), ElementsAre(4u));
  EXPECT_THAT(g.GetCallersOf(2), ElementsAre());
  EXPECT_THAT(g.GetCallersOf(6), ElementsAre());
  EXPECT_THAT(g.CalledImports, ElementsAre(0u, 1u, 3u));
  EXPECT_TRUE(g.HasIndirect);
  EXPECT_THAT(g.IndirectTypeIndices, ElementsAre(9u));
  // Being called is a weaker claim than being reachable: m.a and m.b are listed although no export
  // leads to them.
  EXPECT_THAT(NamesOf(g.GetCalledImportNames()), UnorderedElementsAre("m.a", "m.b", "m.d"));
  EXPECT_THAT(NamesOf(g.GetUnusedImportNames()), ElementsAre("m.c"));
}

TEST(AnalyzeWASMImports, CyclesEndTheWalk) {
  // 2 <-> 3 call each other and import 0; nothing is exported.
  auto g = MustAnalyze(Module({
      Imports({FuncImport("m", "a", 0), FuncImport("m", "b", 0)}),
      Code({Body(Cat({Call(3), Call(0)})), Body(Call(2))}),
  }));
  // From 0 the walk visits 2, then 3, then meets 2 again and drops it. Without the visited set the
  // queue would never empty.
  EXPECT_FALSE(g.IsReachableFromExports(0));
}

TEST(AnalyzeWASMImports, ImportsInTablesWithAMatchingIndirectTypeArePotentialIndirect) {
  struct Case {
    std::uint32_t indirect_type;
    std::vector<std::string> potential;
  };
  // Import 0 has type 1, import 1 type 2 (same signature as 1 in a real module: only the number
  // counts), import 2 type 1 but is not in the table.
  for (const Case& c : {Case{1, {"m.a"}}, Case{2, {"m.b"}}, Case{3, {}}}) {
    // With three imports, run is function 3. It sits in the table too, yet it is not an import, so
    // it must not appear among the potential indirect ones.
    auto g = MustAnalyze(Module({
        Imports({FuncImport("m", "a", 1), FuncImport("m", "b", 2), FuncImport("m", "c", 1)}),
        Exports({FuncExport("run", 3)}),
        Elem({0, 1, 3}),
        Code({Body(CallIndirect(c.indirect_type))}),
    }));
    // For type 1, m.a matches by type and table entry, while m.c has the type but no table entry.
    // Type 3 belongs to no import and gives an empty list.
    EXPECT_THAT(NamesOf(g.GetPotentialIndirectImports()), ::testing::ContainerEq(c.potential));
    EXPECT_THAT(g.TableFunctionIndices, ElementsAre(0u, 1u, 3u));
    std::vector<std::string> unused = {"m.a", "m.b", "m.c"};
    // The module has no direct call, so the unused imports are exactly those that are not
    // potentially indirect.
    std::erase_if(unused, [&](const std::string& n) {
      return std::count(c.potential.begin(), c.potential.end(), n);
    });
    EXPECT_THAT(NamesOf(g.GetUnusedImportNames()), ::testing::ContainerEq(unused));
  }
}

TEST(AnalyzeWASMImports, EveryElementSegmentFormNamesItsFunctions) {
  // This is i32.const 0 followed by end, the offset that active segments carry.
  const Bytes offset = {0x41, 0x00, 0x0B};
  const Bytes ref = Cat({{0xD2}, Leb(0), {0x0B}});
  const Bytes ref2 = Cat({{0xD2}, Leb(2), {0x0B}});
  // A null reference, ref.null with its type byte and end, fills a table slot without naming a
  // function.
  const Bytes null_ref = {0xD0, 0x70, 0x0B};
  // Each known form contributes an index that no other segment uses, so a number missing from the
  // result points to the form that was misread.
  auto g = MustAnalyze(Module({
      Imports({FuncImport("m", "a", 0), FuncImport("m", "b", 0), FuncImport("m", "c", 0)}),
      Section(9, Vec({
                     Cat({Leb(1), {0x00}, Vec({Leb(10)})}),                  // passive, indices
                     Cat({Leb(2), Leb(0), offset, {0x00}, Vec({Leb(11)})}),  // active with table
                     Cat({Leb(3), {0x00}, Vec({Leb(12)})}),                  // declarative
                     Cat({Leb(4), offset, Vec({ref, null_ref})}),            // active, expressions
                     Cat({Leb(5), {0x70}, Vec({ref2})}),                     // passive, expressions
                     Cat({Leb(6), Leb(0), offset, {0x70}, Vec({Cat({{0xD2}, Leb(13), {0x0B}})})}),
                     Cat({Leb(7), {0x70}, Vec({Cat({{0xD2}, Leb(14), {0x0B}})})}),  // declarative
                     Cat({Leb(8)}),  // unknown: nothing
                     Cat({Leb(0), offset, Vec({Leb(1)})}),
                 })),
  }));
  // Index 1 comes from the segment after the unknown flag 8, which shows that reading goes on
  // there. The null reference adds nothing.
  EXPECT_THAT(g.TableFunctionIndices, ElementsAre(0u, 1u, 2u, 10u, 11u, 12u, 13u, 14u));
}

TEST(AnalyzeWASMImports, ExportNamesWinOverTheNameSection) {
  // Builds a name section with one subsection: id 1, its size in bytes, then the map from function
  // index to name.
  Bytes names = Cat({Name("name"), {0x01}, [] {
                       Bytes map = Vec({Cat({Leb(1), Name("main")}), Cat({Leb(2), Name("first")}),
                                        Cat({Leb(2), Name("second")}), Cat({Leb(0), Name("imp")})});
                       return Cat({Leb(static_cast<std::uint32_t>(map.size())), map});
                     }()});
  auto g = MustAnalyze(Module({
      Imports({FuncImport("m", "a", 0)}),
      Exports({FuncExport("run", 1), FuncExport("start", 2), FuncExport("again", 2)}),
      Code({Body({}), Body({})}),
      Section(0, names),
      Section(0, Cat({Name("other"), {0x01, 0x02, 0x01, 0x05}})),
  }));
  EXPECT_EQ(g.FunctionNames.at(1), "run");
  // Function 2 is exported twice and also named twice in the name section; the later export
  // overwrites the earlier one, and neither section name replaces it.
  EXPECT_EQ(g.FunctionNames.at(2), "again") << "the last export name";
  EXPECT_EQ(g.FunctionNames.at(0), "imp");
  // The section called other holds bytes shaped like a subsection, which must not add a fourth
  // entry.
  EXPECT_EQ(g.FunctionNames.size(), 3u);
}

TEST(AnalyzeWASMImports, ImmediatesAreSkippedSoCallsAfterThemAreSeen) {
  // Each instruction is followed by a call of import 0; a wrong skip would lose or invent calls.
  const std::vector<Bytes> instructions = {
      {0x02, 0x40},
      {0x02, 0x7F},
      {0x03, 0x85, 0x01},
      {0x0C, 0x81, 0x01},
      {0x0E, 0x02, 0x00, 0x01, 0x02},
      {0x1C, 0x01, 0x7F},
      {0x20, 0x90, 0x01},
      {0x23, 0x00},
      {0x25, 0x00},
      {0x28, 0x02, 0x80, 0x01},
      {0x3E, 0x03, 0x00},
      {0x3F, 0x00},
      {0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
      {0x42, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
      {0x43, 0x10, 0x10, 0x10, 0x10},
      {0x44, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
      {0xD0, 0x70},
      {0xD2, 0x00},
      {0xFC, 0x08, 0x00, 0x00},
      {0xFC, 0x0A, 0x00, 0x00},
      {0xFC, 0x0B, 0x00},
      {0xFC, 0x0C, 0x00, 0x00},
      {0xFC, 0x0E, 0x00, 0x00},
      {0xFC, 0x0F, 0x00},
      {0xFC, 0x02},
      {0xFD, 0x0C},
      {0x0B},
      {0x6A},
  };
  for (const Bytes& instruction : instructions) {
    // One import makes the single body function 1, so the expected caller list is the same for
    // each instruction.
    auto g = MustAnalyze(Module({
        Imports({FuncImport("m", "a", 0)}),
        Code({Body(Cat({instruction, Call(0)}))}),
    }));
    // An empty list means the skip went too far and swallowed the call; a second entry means an
    // immediate was taken for one. The float constants are filled with 0x10, the call opcode, to
    // bring out the latter.
    EXPECT_THAT(g.GetCallersOf(0), ElementsAre(1u)) << "after opcode " << int(instruction[0]);
  }
}

TEST(AnalyzeWASMImports, ATargetInSixLebBytesIsSkippedAndTheRestStillRead) {
  // The first five target bytes each have the continuation bit, so the read fails there. The
  // sixth, 0x00, is then taken as an opcode without operands, and the next call is read in step.
  // Counting the failed target as 0 would add import 0 to the set.
  auto g = MustAnalyze(Module({
      Imports({FuncImport("m", "a", 0), FuncImport("m", "b", 0)}),
      Code({Body(Cat({{0x10, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00}, Call(1)}))}),
  }));
  EXPECT_THAT(g.CalledImports, ElementsAre(1u));
}

TEST(AnalyzeWASMImports, HostileCountsAndLengthsStopAtTheSectionEnd) {
  // This encodes 0xFFFFFFFF, the largest count or length the reader can return.
  const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  auto g = MustAnalyze(Module({
      Section(2, Cat({huge, Name("m"), huge})),  // a name longer than its section
      Section(7, Cat({huge})),
      Section(9, Cat({huge, {0x00, 0x41}})),
      Section(10, Cat({Leb(2), huge, {0x10, 0x00}})),          // a body longer than its section
      Section(10, Cat({Leb(1), Leb(3), {0x00, 0x0E}, huge})),  // br_table with a huge count
      Section(0, Cat({Name("name"), {0x01}, huge})),
  }));
  // The one import read takes the rest of its section as its name and reads its kind past the
  // end as 0, a function of type 0; every other loop gives up at its section's end.
  ASSERT_EQ(g.ImportCount, 1u);
  EXPECT_EQ(g.Imports[0].Module, "m");
  EXPECT_TRUE(g.ExportedFunctions.empty());
  // The overlong body is cut to 0x10 0x00, where 0x10 is its count of local groups and not a call.
  EXPECT_THAT(g.ImportCallers, ::testing::IsEmpty());
}

TEST(AnalyzeWASMImports, ALaterImportSectionReplacesAnEarlierOne) {
  auto g = MustAnalyze(Module({
      Imports({FuncImport("m", "a", 0), FuncImport("m", "b", 0)}),
      Imports({FuncImport("n", "c", 4)}),
      Code({Body(Call(0)), Body(Call(1))}),
  }));
  EXPECT_THAT(g.Imports, ElementsAre(WASMImport{"n", "c", 0, 4}));
  // With one import left, the first body is function 1 and the second is function 2.
  EXPECT_THAT(g.GetCallersOf(0), ElementsAre(1u));
  // Index 1 was an import in the first section but is now a defined function, so this call is
  // filed under the internal callers.
  EXPECT_THAT(g.GetCallersOf(1), ElementsAre(2u)) << "numbered from the import count then known";
}

// Agreement with wasm-objdump ---------------------------------------------------------------------

std::string Run(const std::string& command) {
  std::string out;
  // The pipe is closed on each way out of the function; a null pipe from a failed popen is not
  // passed to pclose.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  // A read of 0 bytes ends the loop. The exit status is not looked at, so a tool that fails to
  // start shows up as empty output.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
    out.append(buffer.data(), n);
  return out;
}

struct Objdump {
  std::vector<WASMImport> imports;
  std::set<std::uint32_t> exported;
  std::set<std::uint32_t> table;
  std::map<std::uint32_t, std::string> names;  // defined functions' names as objdump shows them
  std::map<std::uint32_t, std::vector<std::uint32_t>> callers;  // callee -> callers, per site
  bool has_indirect = false;
};

// Runs the tool twice, first with -x for the section listings and then with -d for the
// disassembly, and matches both line by line. WASM_OBJDUMP can name the program to run; otherwise
// it is looked up as wasm-objdump.
Objdump ReadObjdump(const std::string& path) {
  const char* tool = std::getenv("WASM_OBJDUMP");
  std::string objdump = tool ? tool : "wasm-objdump";
  Objdump o;
  std::istringstream details(Run(objdump + " -x " + path));
  // The groups are index, type, module and name. The module ends at the first dot, so a.b.c is
  // read as module a and name b.c.
  const std::regex import_re(R"(^ - func\[(\d+)\] sig=(\d+) <[^>]*> <- ([^.]+)\.(.+)$)");
  const std::regex export_re(R"(^ - func\[(\d+)\] <[^>]*> -> ".*"$)");
  const std::regex elem_re(R"(^  - elem\[\d+\] = (?:ref\.)?func\[(\d+)\])");
  const std::regex func_re(R"(^ - func\[(\d+)\] sig=\d+ <([^>]*)>$)");
  std::string line, section;
  std::smatch m;
  while (std::getline(details, line)) {
    // An unindented line starts a new section, and its title is kept up to the bracket: Import[5]:
    // becomes Import. The title matters because func lines appear in several sections.
    if (!line.empty() && line[0] != ' ') section = line.substr(0, line.find('['));
    if (section == "Import" && std::regex_match(line, m, import_re)) {
      o.imports.push_back(WASMImport{m[3], m[4], static_cast<std::uint32_t>(std::stoul(m[1])),
                                     static_cast<std::uint32_t>(std::stoul(m[2]))});
    } else if (section == "Export" && std::regex_match(line, m, export_re)) {
      o.exported.insert(static_cast<std::uint32_t>(std::stoul(m[1])));
    } else if (section == "Elem" && std::regex_search(line, m, elem_re)) {
      o.table.insert(static_cast<std::uint32_t>(std::stoul(m[1])));
    } else if (section == "Function" && std::regex_match(line, m, func_re)) {
      o.names[static_cast<std::uint32_t>(std::stoul(m[1]))] = m[2];
    }
  }
  std::istringstream code(Run(objdump + " -d " + path));
  const std::regex header_re(R"(^[0-9a-f]+ func\[(\d+)\])");
  // The space after call keeps call_indirect from matching.
  const std::regex call_re(R"(\|\s+call (\d+))");
  const std::regex indirect_re(R"(\|\s+call_indirect )");
  std::uint32_t current = 0;
  while (std::getline(code, line)) {
    // Has to be tested before the calls, since each call is credited to the function whose header
    // was seen last.
    if (std::regex_search(line, m, header_re))
      current = static_cast<std::uint32_t>(std::stoul(m[1]));
    if (std::regex_search(line, m, call_re))
      o.callers[static_cast<std::uint32_t>(std::stoul(m[1]))].push_back(current);
    if (std::regex_search(line, indirect_re)) o.has_indirect = true;
  }
  return o;
}

TEST(AnalyzeWASMImports, AgreesWithWasmObjdumpOnTheFixtures) {
  const char* dir = std::getenv("ORLUNE_IMPORTS_FIXTURES");
  ASSERT_NE(dir, nullptr);
  for (const char* name : {"graph.wasm", "reach.wasm"}) {
    SCOPED_TRACE(name);
    std::string path = std::string(dir) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good());
    Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    auto g = MustAnalyze(bytes);
    Objdump o = ReadObjdump(path);
    // Stops when the tool gave no usable output, so a failed run is reported as such and not as a
    // string of mismatches.
    ASSERT_FALSE(o.imports.empty());
    EXPECT_EQ(g.Imports, o.imports);
    EXPECT_EQ(g.ImportCount, o.imports.size());
    EXPECT_EQ(g.ExportedFunctions, o.exported);
    EXPECT_EQ(g.TableFunctionIndices, o.table);
    EXPECT_EQ(g.HasIndirect, o.has_indirect);
    std::map<std::uint32_t, std::vector<std::uint32_t>> callers = g.ImportCallers;
    // Import callees lie below ImportCount and internal ones at or above it, so the two maps share
    // no key and the merge loses nothing.
    callers.insert(g.InternalCallers.begin(), g.InternalCallers.end());
    EXPECT_EQ(callers, o.callers);
    for (const auto& [index, shown] : o.names) {
      // Exported functions are left out because the graph gives them their last export name, which
      // may differ from the name the tool shows.
      if (!g.ExportedFunctions.contains(index)) {
        // A missing name becomes an empty string through operator[], so it fails the comparison
        // instead of throwing.
        EXPECT_EQ(g.FunctionNames[index], shown) << index;
      }
    }
  }
}

TEST(AnalyzeWASMImports, TheTextFixtureReachesWhatItsExportsCall) {
  std::ifstream in(std::string(std::getenv("ORLUNE_IMPORTS_FIXTURES")) + "/graph.wasm",
                   std::ios::binary);
  auto g = MustAnalyze(Bytes{std::istreambuf_iterator<char>(in), {}});
  // readFile: run -> helper -> readFile. fetch: only from unexported or table-only functions.
  EXPECT_TRUE(g.IsReachableFromExports(0));
  EXPECT_FALSE(g.IsReachableFromExports(1));
  // Function 7 calls 5 from two places, and both call sites are kept.
  EXPECT_THAT(g.GetCallersOf(5), ElementsAre(7u, 7u));
  // hash has the type of the indirect call and sits in the table; query has an equal signature
  // under another type index.
  EXPECT_THAT(NamesOf(g.GetPotentialIndirectImports()), ElementsAre("crypto.hash"));
  // An import in the table still counts as unused when its type number is not one that an indirect
  // call uses.
  EXPECT_THAT(NamesOf(g.GetUnusedImportNames()), ElementsAre("env.abort", "sql.query"));
  EXPECT_EQ(g.FunctionNames.at(7), "run");
  EXPECT_EQ(g.FunctionNames.at(5), "helper");
}

}  // namespace
}  // namespace genemanager
