// What a project's files may cost the process: operations on a file of any size keep to a
// bound, and a project stops growing at its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/json.h"
#include "base/path.h"
#include "base/timers.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"
#include "coreTools/genebuilder/project.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"

namespace genebuilder {
namespace {

using testing::TempDir;

// Reads one "Key:   1234 kB" line; stoll skips the blanks and stops at the unit. A key that isn't
// found gives -1.
std::int64_t StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + ":")) return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

// How far this process's resident peak rose above where it stood while `run` ran.
std::int64_t PeakGrowthKiB(const std::function<void()>& run) {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5" << std::flush;  // the peak starts again from now
  // Without the reset, an earlier and higher peak would be charged to `run`.
  EXPECT_TRUE(clear.good()) << "the resident peak can't be reset";
  // Taken after the reset and before `run`, so memory the process already held is subtracted from
  // the new peak.
  const std::int64_t before = StatusKiB("VmRSS");
  run();
  return StatusKiB("VmHWM") - before;
}

// Gives the file its length without writing data, so it reads as NUL bytes and takes next to no
// disk space. A failed ASSERT here leaves only this helper, not the test that called it.
void Sparse(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(FileBounds, OperationsOnATwoGiBFileStayWithinAHundredMiB) {
  TempDir dir;
  dir.Put("p/manifest.json", "{}");
  // 2 << 30 is 2147483648 bytes, the number the expected answers below repeat.
  Sparse(dir["p/huge.bin"], off_t{2} << 30);
  base::ManualTimers timers;
  Sessions sessions(timers);
  GeneProject p(dir["p"], timers.Now());
  const OpEnv env{dir[""], "s", sessions, base::Background()};

  // The file is all NUL bytes with no newline, which decides the answers: grep finds no "x",
  // "^\x00" matches at the very start, and wc counts 0 lines and 1 word. The byte count has ten
  // digits and overflows its eight-wide column, so it touches the 1 before it. For awk the whole
  // file would be a single record, and an execution error is the expected end.
  const struct {
    const char* op;
    std::function<std::string()> run;
    std::string want;  // the start of the answer
  } cases[] = {
      {"read", [&] { return FileRead(env, p, "huge.bin", {}); },
       "Call failed. File huge.bin holds 2147483648 bytes, more than the 2 MiB that 'read' "
       "answers whole.\nAssistant: read it in parts with data.start and data.size"},
      {"read range",
       [&] {
         return FileRead(env, p, "huge.bin", {{"start", "5"}, {"size", "2147483648"}});
       },
       "{\"data\":\"\\u0000"},
      {"readast", [&] { return ReadAST(env, p, "huge.bin", {}); },
       "Call failed. Failed to read file huge.bin: read " + dir["p/huge.bin"] +
           ": the file is larger than 2 MiB"},
      {"grep",
       [&] {
         return Grep(p, "x", {{"paths", "huge.bin"}});
       },
       "(no matches)"},
      {"grep -l",
       [&] {
         return Grep(p, "^\\x00", {{"paths", "huge.bin"}, {"flags", "-l"}});
       },
       "huge.bin"},
      {"wc",
       [&] {
         return Wc(p, "", {{"files", "huge.bin"}});
       },
       "       0       1" + std::string("2147483648 huge.bin")},
      {"awk",
       [&] {
         return Awk(p, "{ n += length($0) } END { print n }", {{"files", "huge.bin"}});
       },
       "awk: execution error: "},
  };
  for (const auto& c : cases) {
    std::string answer;
    // The answer is built inside the measured call, so its own memory counts towards the growth.
    const std::int64_t growth = PeakGrowthKiB([&] { answer = c.run(); });
    // The growth is in KiB, so 100 * 1024 stands for 100 MiB, a small part of the file's 2 GiB.
    EXPECT_LT(growth, 100 * 1024) << c.op;
    EXPECT_TRUE(answer.starts_with(c.want)) << c.op << ": " << answer.substr(0, 300);
  }
  // The range is cut at the bound and says so in its counts.
  const std::string range = FileRead(env, p, "huge.bin", {{"start", "5"}, {"size", "2147483648"}});
  // The request was for 2147483648 bytes from offset 5. Both "returned" and "size" must give
  // 2097152, the 2 MiB bound, while "file_size" still gives the full length.
  EXPECT_TRUE(range.ends_with(
      "\"file\":\"huge.bin\",\"file_size\":2147483648,\"returned\":2097152,\"size\":2097152,"
      "\"start\":5}"))
      << range.substr(range.size() - 200);
}

TEST(ProjectBounds, AWritePastTheProjectsSizeOrEntriesIsRefused) {
  TempDir dir;
  dir.Put("p/manifest.json", "{}");
  // These 1000 bytes must be missing from the usage checked below, which is only the two bytes of
  // "{}".
  dir.Put("p/assemblyscript/node_modules/pkg/big.js", std::string(1000, 'x'));
  base::ManualTimers timers;
  GeneProject p(dir["p"], timers.Now());
  const auto usage = MeasureProject(dir["p"]);
  ASSERT_TRUE(usage.ok());
  // manifest.json, assemblyscript: the installed packages do not count.
  EXPECT_EQ(usage->bytes, 2u);
  EXPECT_EQ(usage->entries, 2u);

  // What was deleted stays in the trash, and counts.
  std::filesystem::create_directories(dir["p/_Trash"]);
  // With the manifest's 2 bytes this leaves 10 free. The ten digits written to a.txt fill the
  // project exactly to 268435456, so one more byte for b.txt gives the 268435457 in the refusal.
  Sparse(dir["p/_Trash/20260101000000_big.bin"], static_cast<off_t>(kMaxProjectBytes) - 12);
  const std::string written =
      "File a.txt written successfully. \n\nThe currently opened project is: " + p.dir();
  EXPECT_EQ(FileWrite(p, "a.txt", {{"content", "0123456789"}}), written);
  const std::string refused = FileWrite(p, "b.txt", {{"content", "x"}});
  EXPECT_EQ(refused.substr(0, refused.find('\n')),
            "Call failed. Writing b.txt would make the project hold 268435457 bytes, more than "
            "its bound of 256 MiB (its _Trash included).");
  // The refusal has to come before the file is created, so not even an empty b.txt may be left.
  EXPECT_FALSE(std::filesystem::exists(dir["p/b.txt"]));
  // Replacing a file counts only what it grows by.
  EXPECT_EQ(FileWrite(p, "a.txt", {{"content", "short"}}), written);
  // a.txt now holds 5 bytes and 5 are free. Twenty bytes would grow it by 15, so replacing a file
  // is refused too once the growth doesn't fit.
  EXPECT_TRUE(FileWrite(p, "a.txt", {{"content", std::string(20, 'x')}})
                  .starts_with("Call failed. Writing a.txt"));
  // Frees the bytes again, so that the next refusal can only come from the number of entries.
  std::filesystem::remove(dir["p/_Trash/20260101000000_big.bin"]);

  std::filesystem::create_directories(dir["p/_Trash/many"]);
  // Measured after the folder "many" exists, so the loop adds just enough empty files to reach the
  // bound of 20000 and c.txt would be number 20001.
  const auto now = MeasureProject(dir["p"]);
  ASSERT_TRUE(now.ok());
  for (std::uint64_t i = now->entries; i < kMaxProjectEntries; ++i) {
    const std::string path = dir["p/_Trash/many/" + std::to_string(i)];
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  EXPECT_TRUE(FileWrite(p, "c.txt", {{"content", "x"}})
                  .starts_with("Call failed. Writing c.txt would make the project hold 20001 "
                               "files and folders, more than its bound of 20000"));
  // Replacing a.txt adds no entry, so it still passes with the project full.
  EXPECT_EQ(FileWrite(p, "a.txt", {{"content", "again"}}), written);
}

// Writes asked together: a file they replace counts no more, each folder they make counts, and
// of two writes to one file the later counts.
TEST(ProjectBounds, WritesAskedTogetherCountWhatTheyReplaceAndMake) {
  TempDir dir;
  dir.Put("p/a.txt", std::string(100, 'x'));
  auto root = base::RootedDir::Open(dir["p"], false);
  ASSERT_TRUE(root.ok());
  std::filesystem::create_directories(dir["p/_Trash/many"]);
  // Room for 50 bytes and 2 entries.
  Sparse(dir["p/_Trash/20260101000000_big.bin"], static_cast<off_t>(kMaxProjectBytes) - 150);
  const auto usage = MeasureProject(dir["p"]);
  ASSERT_TRUE(usage.ok());
  // Stops two short of the bound. The files are empty, so the 50 free bytes are untouched.
  for (std::uint64_t i = usage->entries; i < kMaxProjectEntries - 2; ++i) {
    const std::string path = dir["p/_Trash/many/" + std::to_string(i)];
    ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  // a.txt holds 100 bytes, so 150 uses up the 50 free and 151 is one too many. New files of 30 and
  // 30 need 60. "b.txt" and "./b.txt" are one file, and its later size of 20 fits. "n/f" takes
  // both free entries, the folder and the file, while "n/m/f" needs three. A refusal names the
  // files in sorted order, so a.txt comes before n/m/f although it was asked second.
  const struct {
    std::vector<PlannedWrite> writes;
    const char* refusal;  // the text up to " would make"; nullptr: fits
  } cases[] = {
      {{{"a.txt", 150}}, nullptr},
      {{{"a.txt", 151}}, "Writing a.txt"},
      {{{"b.txt", 30}, {"c.txt", 30}}, "Writing b.txt and c.txt"},
      {{{"b.txt", 60}, {"./b.txt", 20}}, nullptr},
      {{{"n/f", 1}}, nullptr},
      {{{"n/m/f", 1}, {"a.txt", 1}}, "Writing a.txt and n/m/f"},
      {{{"b.txt", 1}, {"c.txt", 1}, {"d.txt", 1}}, "Writing b.txt, c.txt and d.txt"},
  };
  // The planned files aren't written between cases, so each case is judged against the same 50
  // bytes and 2 entries.
  for (const auto& c : cases) {
    const base::Status checked = CheckProjectBounds(*root, c.writes);
    const std::string text = checked.ok() ? "" : checked.error().message();
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked.ok()) << text;
    } else {
      EXPECT_TRUE(text.starts_with(std::string(c.refusal) + " would make the project hold "))
          << text;
    }
  }
}

// The syntax-tree operations write the project's files too, and keep to the same bound.
TEST(ProjectBounds, SyntaxTreeWritesKeepToTheProjectsBound) {
  TempDir dir;
  dir.Put("p/manifest.json", "{}");
  base::ManualTimers timers;
  GeneProject p(dir["p"], timers.Now());
  const auto data = [](base::Json fields) { return base::ToJsonText(fields); };
  // These 20 bytes are what a refused edit must leave in place. The last source in this test has
  // 11, so that replacement shrinks the project.
  const std::string small = "export const a = 1;\n";
  ASSERT_FALSE(ASTTool(p, "setSource", data({{"file", "a.ts"}, {"source", small}}))
                   .starts_with("Call failed"));

  // Fill the project to a few bytes below its bound.
  const auto usage = MeasureProject(dir["p"]);
  ASSERT_TRUE(usage.ok());
  std::filesystem::create_directories(dir["p/_Trash"]);
  // The usage was measured with a.ts in it, so exactly 4 bytes stay free.
  Sparse(dir["p/_Trash/20260101000000_big.bin"],
         static_cast<off_t>(kMaxProjectBytes - usage->bytes) - 4);
  // Long enough that each case below grows the project by more than the 4 free bytes.
  const std::string big(64, 'x');
  // Covers a new file, an existing file replaced whole, and a snippet inserted into an existing
  // file.
  const struct {
    const char* activity;
    base::Json data;
    std::string file;  // the file refused
  } cases[] = {
      {"setSource", {{"file", "b.ts"}, {"source", "export const b = \"" + big + "\";\n"}}, "b.ts"},
      {"setSource", {{"file", "a.ts"}, {"source", "export const a = \"" + big + "\";\n"}}, "a.ts"},
      {"create",
       {{"file", "a.ts"}, {"kind", "raw"}, {"snippet", "export const c = \"" + big + "\";"}},
       "a.ts"},
  };
  for (const auto& c : cases) {
    const std::string answer = ASTTool(p, c.activity, data(c.data));
    // ASTTool puts a colon after "Call failed", where FileWrite's refusals have a full stop.
    EXPECT_TRUE(answer.starts_with("Call failed: ")) << c.activity << ": " << answer;
    EXPECT_NE(answer.find("Writing " + c.file + " would make the project hold "), std::string::npos)
        << c.activity << ": " << answer;
    EXPECT_NE(answer.find("more than its bound of 256 MiB (its _Trash included)."),
              std::string::npos)
        << answer;
  }
  EXPECT_FALSE(std::filesystem::exists(dir["p/b.ts"]));
  // The refused setSource and create calls on a.ts must leave its first text byte for byte.
  EXPECT_EQ(*base::ReadFile(dir["p/a.ts"]), small);
  // The refused edit left the cached tree with the file.
  const std::string read = ASTTool(p, "read", data({{"file", "a.ts"}}));
  EXPECT_FALSE(read.starts_with("Call failed")) << read;
  // A short run of x is enough to show that any of the refused snippets stayed in the tree.
  EXPECT_EQ(read.find("xxxxxxxx"), std::string::npos) << read;
  // What does not grow the project still goes.
  EXPECT_FALSE(ASTTool(p, "setSource", data({{"file", "a.ts"}, {"source", "let a = 2;\n"}}))
                   .starts_with("Call failed"));
}

// The packed gene is a write of the builder too.
TEST(ProjectBounds, APackedGenePastTheBoundDoesNotStay) {
  TempDir dir;
  dir.Put("p/manifest.json", R"({"name":"g","version":"1.0"})");
  // The explicit length of 8 is needed because the literal holds NUL bytes and would otherwise end
  // at the first. The bytes are the WebAssembly magic and version, a module with no sections.
  dir.Put("p/assemblyscript/build/release.wasm", std::string("\0asm\1\0\0\0", 8));
  base::ManualTimers timers;
  GeneProject p(dir["p"], timers.Now());
  const auto usage = MeasureProject(dir["p"]);
  ASSERT_TRUE(usage.ok());
  std::filesystem::create_directories(dir["p/_Trash"]);
  // Leaves 16 bytes free, fewer than the packed gene takes.
  Sparse(dir["p/_Trash/20260101000000_big.bin"],
         static_cast<off_t>(kMaxProjectBytes - usage->bytes) - 16);
  const std::string refused = ProjectMake(p);
  EXPECT_TRUE(refused.starts_with(
      "Failed to create gene file: Writing output.orlune.gene would make the project hold "))
      << refused;
  // ProjectMake measures the gene after packing it, so this checks that the file already written
  // was removed again.
  EXPECT_FALSE(std::filesystem::exists(dir["p/output.orlune.gene"]));
  std::filesystem::remove(dir["p/_Trash/20260101000000_big.bin"]);
  // The streamed call runs only if the expectation fails; it then packs a second time to show the
  // answer.
  EXPECT_TRUE(ProjectMake(p).starts_with("Gene file created successfully: ")) << ProjectMake(p);
}

// Each project holds its own installed packages, so `new` stops at a number of projects; the
// reference folder and the builder's own folders are no projects.
TEST(ProjectBounds, NewStopsAtTheNumberOfProjects) {
  TempDir dir;
  base::ManualTimers timers;
  Sessions sessions(timers);
  const OpEnv env{dir["GeneBuilder"], "s", sessions, base::Background()};
  // With these two folders there are 102 beside each other but only 100 projects. Counting them
  // would change the number in the refusal.
  std::filesystem::create_directories(dir["GeneBuilder/reference"]);
  std::filesystem::create_directories(dir["GeneBuilder/.deployed"]);
  // Starting at 1000 gives the names p1000 to p1099 equal length, so their text order is their
  // number order and p1000 is listed first.
  for (std::size_t i = 0; i < kMaxProjects; ++i)
    std::filesystem::create_directories(dir["GeneBuilder/p" + std::to_string(1000 + i)]);
  EXPECT_EQ(ProjectNew(env, "one-more", {{"name", "one-more"}}),
            "Call failed. new: refused: the gene builder folder already holds 100 projects, its "
            "bound of 100.\nAssistant: work in an existing project ('list' projects, then 'open' "
            "one), or ask the user to remove projects they no longer need.");
  // The refusal must come before the project's folder is made.
  EXPECT_FALSE(std::filesystem::exists(dir["GeneBuilder/one-more"]));
  const std::string listed = ProjectList(env);
  EXPECT_TRUE(listed.starts_with("Gene projects found: [\"p1000\",")) << listed.substr(0, 80);
  EXPECT_EQ(listed.find("reference"), std::string::npos);
  EXPECT_EQ(listed.find(".deployed"), std::string::npos);
}

}  // namespace
}  // namespace genebuilder
