// The file group's edge cases, called as the engine calls host functions but
// on a fake instance.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <stdexcept>

#include "base/descriptors.h"
#include "base/json.h"
#include "genemanager/call_context.h"
#include "genemanager/debug_trace.h"
#include "genemanager/host/file_call.h"
#include "genemanager/host/halves.h"
#include "genemanager/session/host_memory.h"
#include "genemanager/testing/fake_call_test.h"
#include "genemanager/testing/temp_dir_test.h"

namespace genemanager {
namespace {

using testing::Exists;
using testing::FileText;
using testing::PutFile;
using testing::TempDir;

// Calls the registered functions by name on a fake instance and checks three things: the answer,
// the files on disk and the debug lines. Functions without a result, such as writeFile, can be
// judged by the last two alone.
class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { Use("space"); }

  // A fresh call of a gene whose data space is `space` (and whose memory can
  // grow to `memory_bound` bytes, when given).
  void Use(const std::string& space, std::optional<std::uint64_t> memory_bound = std::nullopt) {
    // A new trace with each use, so LogHas cannot match a line left by an earlier call context.
    trace_ = std::make_shared<DebugObject>();
    auto ctx = WithTextValue(base::Background(), kDataSpaceKey, space);
    if (memory_bound) ctx = WithGuestMemoryBound(ctx, *memory_bound);
    ctx = WithTextValue(ctx, kGeneNameKey, std::string("g"));
    ctx = WithTextValue(ctx, kDebuggerKey, trace_);
    // Replaces the previous fake call, so pointers obtained from it must not be used afterwards.
    call_.emplace(ctx);
    // Only the expected path is noted; the folder is not made here, which lets tests start without
    // a data space.
    space_ = tmp_ / ("Data/Gene/" + space);
  }

  // Runs `name` with string arguments; numbers pass as they are.
  std::int64_t Run(std::string_view name, std::vector<std::string> texts,
                   std::vector<std::uint32_t> numbers = {}) {
    std::vector<std::uint32_t> args;
    // Strings come first and numbers after them, which fits the functions tested through here;
    // convertToMarkdown takes a buffer first and is invoked directly.
    for (const std::string& t : texts)
      args.push_back(call_->Str(t));
    args.insert(args.end(), numbers.begin(), numbers.end());
    return call_->Invoke(*modules_, name, args);
  }
  // The text a text-answering function gave.
  std::string Text(std::string_view name, std::vector<std::string> texts,
                   std::vector<std::uint32_t> numbers = {}) {
    // A result of 0 comes back as "<0>", which keeps a failure apart from an empty text.
    return call_->Text(static_cast<std::uint32_t>(Run(name, std::move(texts), std::move(numbers))));
  }
  // Searches for a part of the log, so a test can give just the stable beginning of a line.
  bool LogHas(const std::string& line) { return trace_->Log().find(line) != std::string::npos; }
  std::string In(const std::string& rel) { return space_ + "/" + rel; }

  TempDir tmp_;
  // Initialized from `tmp_`, so it has to stay declared after it.
  std::shared_ptr<platform::wasm::HostModules> modules_ = testing::HostModulesFor(tmp_.path());
  std::shared_ptr<DebugObject> trace_;
  std::optional<testing::FakeCall> call_;
  std::string space_;
};

TEST_F(HostFilesTest, WholeFilesAreWrittenAppendedAndReadWithTheirRecords) {
  // Reading must not create the data space: the listing right after this still fails because the
  // folder is missing.
  EXPECT_EQ(Text("readFile", {"a.txt"}), "<0>") << "nothing before the data space exists";
  EXPECT_EQ(Text("readDir", {""}), "<0>");
  EXPECT_TRUE(LogHas("(readdir) error: failed to read directory '" + space_ + "': open " + space_ +
                     ": no such file or directory"))
      << trace_->Log();

  // Neither the folders nor the data space exist yet, so this one write has to make them all.
  Run("writeFile", {"notes/deep/new.txt", "Grüße"});
  EXPECT_EQ(FileText(In("notes/deep/new.txt")), "Grüße");
  // The umask is taken off the expected bits, so the test holds under whatever umask it is run
  // with.
  EXPECT_EQ(testing::ModeOf(In("notes/deep/new.txt")), 0600u & ~testing::Umask());
  EXPECT_EQ(testing::ModeOf(In("notes/deep")), 0750u & ~testing::Umask());
  EXPECT_EQ(testing::ModeOf(space_), 0750u & ~testing::Umask());
  Run("writeFile", {"notes/deep/new.txt", ""});
  EXPECT_EQ(FileText(In("notes/deep/new.txt")), "") << "an empty text empties the file";

  Run("appendFile", {"log.txt", "ab"});
  Run("appendFile", {"log.txt", "cd"});
  EXPECT_EQ(Text("readFile", {"log.txt"}), "abcd");
  // The gene paths ../../x, /x and x name the same file.
  EXPECT_EQ(Text("readFile", {"../../log.txt"}), "abcd");
  EXPECT_EQ(Text("readFile", {"/log.txt"}), "abcd");

  // The literal is split because a hex escape takes all hex digits that follow: "\xFFb" would be
  // read as one escape.
  PutFile(In("bytes.bin"),
          "a\xFF"
          "b");
  // The byte FF is not valid UTF-8, so the gene gets U+FFFD in its place, which is three bytes in
  // UTF-8.
  EXPECT_EQ(Text("readFile", {"bytes.bin"}),
            "a\xEF\xBF\xBD"
            "b");
  // The debug line, in contrast, shows the file's own byte.
  EXPECT_TRUE(
      LogHas("(readfile) data (first 100 octets): bytes.bin: a\xFF"
             "b\n"));

  std::vector<std::string> records;
  for (const auto& r : trace_->FileIOCalls())
    records.push_back(r.op + " " + r.path + " " + std::to_string(r.bytes));
  // The whole list is compared, so it also proves that the two failed reads at the start left no
  // record. bytes.bin counts 3, the bytes in the file, though the text handed out has 5.
  EXPECT_EQ(records, (std::vector<std::string>{
                         "write notes/deep/new.txt 7", "write notes/deep/new.txt 0",
                         "append log.txt 2", "append log.txt 2", "read log.txt 4",
                         "read ../../log.txt 4", "read /log.txt 4", "read bytes.bin 3"}));
  EXPECT_TRUE(LogHas("(writefile) call end: notes/deep/new.txt (wrote 7 bytes)"));
  EXPECT_TRUE(LogHas("(appendfile) call end: log.txt (appended 2 bytes)"));
}

TEST_F(HostFilesTest, FoldersAreListedByNameAndStatedWithTheirModeBits) {
  // Created out of order on purpose; byte order puts "C" (0x43) before "a" (0x61).
  PutFile(In("dir/b"), "bb");
  PutFile(In("dir/a"), "a");
  PutFile(In("dir/C"), "ccc");
  ::mkdir(In("empty").c_str(), 0700);
  ASSERT_EQ(::symlink("dir", In("link").c_str()), 0);
  EXPECT_EQ(Text("readDir", {"dir"}),
            R"([{"name":"C","size":3,"isDir":false},{"name":"a","size":1,"isDir":false},)"
            R"({"name":"b","size":2,"isDir":false}])");
  EXPECT_EQ(Text("readDir", {"empty"}), "[]");
  // Three spellings of the data space itself.
  for (const char* root : {"", "/", "."}) {
    auto listing = base::ParseJson(Text("readDir", {root}));
    ASSERT_TRUE(listing.ok()) << root;
    std::vector<std::string> names;
    for (const auto& e : *listing)
      names.push_back(e["name"].get<std::string>() + (e["isDir"].get<bool>() ? "/" : ""));
    // The slash is added for isDir, so "link" without one shows that the link was not followed.
    EXPECT_EQ(names, (std::vector<std::string>{"dir/", "empty/", "link"}))
        << "a link to a folder is no folder itself";
  }

  ::mkdir(In("d750").c_str(), 0750);
  ::chmod(In("d750").c_str(), 0750);
  // The ordered parser keeps the keys as they were written, which the comparison of `keys` needs.
  auto stat = base::ParseOrderedJson(Text("statFile", {"d750"}));
  ASSERT_TRUE(stat.ok());
  std::vector<std::string> keys;
  for (const auto& [key, value] : stat->items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"size", "isDirectory", "isFile", "mode", "mtime",
                                            "atime", "ctime", "nlink", "uid", "gid"}));
  EXPECT_TRUE((*stat)["isDirectory"].get<bool>());
  EXPECT_FALSE((*stat)["isFile"].get<bool>());
  // The chmod above restores bits the umask may have taken at mkdir, so the mode can be compared
  // exactly.
  EXPECT_EQ((*stat)["mode"].get<std::uint32_t>(), (1u << 31) | 0750u);
  EXPECT_EQ((*stat)["atime"], (*stat)["mtime"]);
  EXPECT_EQ((*stat)["ctime"], (*stat)["mtime"]);
  EXPECT_EQ((*stat)["nlink"].get<int>(), 1);
  const std::string mtime = (*stat)["mtime"];
  // 10 for the date, 1 for the T, 8 for the time, 4 for the milliseconds with their dot and 1 for
  // the Z.
  EXPECT_EQ(mtime.size(), 24u) << mtime;  // 2025-03-07T09:05:01.042Z
  EXPECT_EQ(mtime.substr(mtime.size() - 1), "Z");

  // Here the link is a step on the way to a file, and it is followed.
  auto file = base::ParseJson(Text("statFile", {"link/C"}));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ((*file)["size"].get<int>(), 3);
  EXPECT_TRUE((*file)["isFile"].get<bool>());
  EXPECT_EQ(Text("statFile", {"missing"}), "<0>");
  EXPECT_TRUE(LogHas("(statfile) error: stat failed for '" + In("missing") + "'"));
}

TEST_F(HostFilesTest, DeleteRenameExistsMkdirRmdirAndCopyAnswerAsTheirTablesSay) {
  PutFile(In("full/x"), "x");
  ::mkdir(In("empty").c_str(), 0750);
  PutFile(In("file.txt"), "content");
  // A link whose target is missing, for the existsFile row below.
  ASSERT_EQ(::symlink("nowhere", In("dangling").c_str()), 0);

  Run("deleteFile", {"empty"});
  EXPECT_FALSE(Exists(In("empty"))) << "an empty folder goes";
  Run("deleteFile", {"full"});
  EXPECT_TRUE(Exists(In("full/x"))) << "a folder with content stays";
  EXPECT_TRUE(LogHas("(deletefile) error: delete failed for '" + In("full") + "'"));

  // The target's folder is missing; the rename must fail without making it and without losing the
  // source.
  Run("renameFile", {"file.txt", "missing/file.txt"});
  EXPECT_TRUE(Exists(In("file.txt")));
  EXPECT_FALSE(Exists(In("missing")));
  Run("renameFile", {"file.txt", "renamed.txt"});
  EXPECT_EQ(FileText(In("renamed.txt")), "content");

  // The rows run from top to bottom and build on each other: "a/b/c" fails without the recursive
  // flag, is made with it, then keeps "a" from being removed until the recursive rmdir.
  // renamed.txt has to exist for the first row and is removed by a later one.
  const struct {
    const char* fn;
    std::vector<std::string> args;
    std::vector<std::uint32_t> flags;
    std::int64_t want;
  } cases[] = {
      {"existsFile", {"renamed.txt"}, {}, 1},
      {"existsFile", {"file.txt"}, {}, 0},
      {"existsFile", {"dangling"}, {}, 0},
      {"mkdir", {"full"}, {0}, 0},
      {"mkdir", {"full"}, {1}, 1},
      {"mkdir", {"a/b/c"}, {0}, 0},
      {"mkdir", {"a/b/c"}, {1}, 1},
      {"rmdir", {"a"}, {0}, 0},
      {"rmdir", {"gone"}, {1}, 1},
      {"rmdir", {"a"}, {1}, 1},
      {"rmdir", {"renamed.txt"}, {0}, 1},
      {"copyFile", {"nothing", "copies/deep/x"}, {}, 0},
      {"copyFile", {"full/x", "full/x"}, {}, 1},
      {"copyFile", {"full/x", "copies/y"}, {}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Run(c.fn, c.args, c.flags), c.want) << c.fn << " " << c.args[0];
  EXPECT_FALSE(Exists(In("a")));
  EXPECT_FALSE(Exists(In("renamed.txt"))) << "rmdir without recursive removes a file";
  // The folders come from the row that copies "nothing", which itself answered 0.
  EXPECT_TRUE(std::filesystem::is_directory(In("copies/deep")))
      << "copyFile makes the destination's folders before it reads the source";
  // The copy of full/x onto itself answered 1 and must not have emptied the file.
  EXPECT_EQ(FileText(In("full/x")), "x");
  EXPECT_EQ(FileText(In("copies/y")), "x");

  // Recursive removal of the empty path takes the data space with all that the rows above left in
  // it.
  EXPECT_EQ(Run("rmdir", {""}, {1}), 1);
  EXPECT_FALSE(Exists(space_)) << "the empty path names the data space itself";
  EXPECT_EQ(Run("rmdir", {""}, {1}), 1) << "nothing to remove counts as removed";
}

TEST_F(HostFilesTest, ADataSpaceThatIsNoFolderBelowTheGeneFolderFailsEveryFunction) {
  // Taken from Data/Gene, these names lead to that folder itself or out of it; "a/../.." comes to
  // the same as "..".
  for (const char* space : {".", "", "..", "../elsewhere", "a/../.."}) {
    Use(space);
    // There is no answer to check, so the log line at the end of the loop stands for this call.
    Run("writeFile", {"x", "data"});
    EXPECT_EQ(Run("mkdir", {"d"}, {1}), 0) << space;
    EXPECT_EQ(Run("existsFile", {"x"}), 0) << space;
    EXPECT_EQ(Text("readDir", {""}), "<0>") << space;
    EXPECT_EQ(Text("readFileAt", {"x"}, {0, 0, 1, 0}), "<0>") << space;
    EXPECT_TRUE(LogHas("(writefile) error: data space ")) << space << trace_->Log();
  }
  // The places where a write or a new folder would have landed had the names been followed: "."
  // leads to Data/Gene/x, ".." to Data/x and "../elsewhere" to Data/elsewhere.
  EXPECT_FALSE(Exists(tmp_ / "Data/Gene/x"));
  EXPECT_FALSE(Exists(tmp_ / "Data/x"));
  EXPECT_FALSE(Exists(tmp_ / "Data/elsewhere"));
}

TEST_F(HostFilesTest, FailuresAreEmptyResultsWithOneLineNeverAnEndedCall) {
  // An argument that cannot be read: the pointer 0 has no header below it.
  EXPECT_EQ(call_->Invoke(*modules_, "readFile", {0}), 0);
  EXPECT_TRUE(
      LogHas("(readfile) error: failed to decode filename: failed to read "
             "AssemblyScript header at 0"));
  // The name decodes and the data does not, which must be noticed before the file is created.
  EXPECT_EQ(call_->Invoke(*modules_, "writeFile", {call_->Str("x"), 0}), 0);
  EXPECT_TRUE(LogHas("(writefile) error: failed to decode data"));
  EXPECT_FALSE(Exists(In("x")));

  // No root folder.
  auto no_root = testing::HostModulesFor("");
  // The argument is good, so the failure can come from the empty root folder alone.
  EXPECT_EQ(call_->Invoke(*no_root, "existsFile", {call_->Str("x")}), 0);
  EXPECT_TRUE(LogHas("(existsfile) error: rootDir is empty"));

  // A gene without "__new" gets 0 for a text, though the read itself went well.
  PutFile(In("t.txt"), "text");
  // AssemblyScript code exports "__new" to allocate its objects; without it the host has nowhere
  // to put a string.
  call_->fake().RemoveExport("__new");
  EXPECT_EQ(Run("readFile", {"t.txt"}), 0);
  // The line reports 4 bytes although the gene got 0, so this failure came after the file had been
  // read.
  EXPECT_TRUE(LogHas("(readfile) call end: t.txt (read 4 bytes)"));

  // Without a trace the answers are the same and nothing is written.
  testing::FakeCall quiet(WithTextValue(base::Background(), kDataSpaceKey, std::string("space")));
  // A separate fake instance, which still has its "__new", so the text arrives here.
  EXPECT_EQ(quiet.Text(static_cast<std::uint32_t>(
                quiet.Invoke(*modules_, "readFile", {quiet.Str("t.txt")}))),
            "text");
  EXPECT_EQ(quiet.Invoke(*modules_, "existsFile", {quiet.Str("missing")}), 0);
}

TEST_F(HostFilesTest, ReadsOfManyCallsTogetherStayWithinTheHostsMemoryBound) {
  PutFile(In("big.txt"), std::string(4096, 'b'));
  PutFile(In("small.txt"), "s");
  base::MemoryBudget& host = HostMemory();
  // The bound belongs to the whole process, so it is kept and put back for the tests that follow.
  const std::uint64_t limit = host.limit();
  // Other calls hold all but 1000 bytes of the bound.
  host.SetLimit(host.used() + 1000);
  EXPECT_EQ(Text("readFile", {"big.txt"}), "<0>");
  EXPECT_TRUE(LogHas("host memory bound reached: read " + In("big.txt") + " needs 4096 more bytes"))
      << trace_->Log();
  EXPECT_EQ(Text("readFile", {"small.txt"}), "s") << "what fits is read";
  host.SetLimit(limit);
  // The same file is read once the bound is back, so nothing but the bound had refused it.
  EXPECT_EQ(Text("readFile", {"big.txt"}), std::string(4096, 'b'));
}

TEST_F(HostFilesTest, ACallThatFindsNoDescriptorFailsAloneAndGivesBackWhatItHeld) {
  PutFile(In("dir/a"), "a");
  // The level each case must return to, whether its call succeeded or failed.
  const std::size_t before = base::DescriptorsInUse();
  // `room` is the number of descriptors left to the call; `line` is null where the call is
  // expected to succeed.
  struct Case {
    std::size_t room;
    const char* function;
    const char* answer;
    const char* line;  // of the failure, when it fails
  };
  // The cases sit on both sides of each threshold: readFile fails with 2 and works with 3, readDir
  // fails with 3 and works with 4.
  for (const Case& c : {
           Case{2, "readFile", "<0>", "no file descriptor left"},
           Case{3, "readFile", "a", nullptr},
           Case{3, "readDir", "<0>", "failed to read directory"},
           Case{4, "readDir", R"([{"name":"a","size":1,"isDir":false}])", nullptr},
       }) {
    // A new trace per case, so a failure line from the case before cannot satisfy this one.
    Use("space");
    base::testing::SetOutboundDescriptorRoom(c.room);
    const std::string path = std::string(c.function) == "readFile" ? "dir/a" : "dir";
    EXPECT_EQ(Text(c.function, {path}), c.answer) << c.function << " with room " << c.room;
    if (c.line != nullptr) {
      EXPECT_TRUE(LogHas(c.line)) << trace_->Log();
    }
    base::testing::SetDescriptorBudget(0);
    // Checked while the fake call still exists: the file function itself has to give its
    // descriptors back when it ends.
    EXPECT_EQ(base::DescriptorsInUse(), before);
  }
}

// A fault inside a file function (here thrown by its body while it holds a path lock) is
// the function's empty result and one "panic recovered" line; the lock goes with it.
TEST_F(HostFilesTest, AFaultInsideAFunctionIsItsEmptyResultAndOneLine) {
  const std::string path = In("held.txt");
  // Built directly rather than through a registered function, so that the body can be made to
  // throw.
  host::FileCall file(*call_, tmp_.path(), "readfile");
  const std::uint32_t answer = file.Run(std::uint32_t{0}, [&]() -> std::uint32_t {
    host::PathLock held(path, host::PathLock::kExclusive);
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(answer, 0u);
  EXPECT_TRUE(LogHas("(readfile) error: panic recovered: boom")) << trace_->Log();

  // Tells a body that ran and threw from one that was never entered. This is the form of Run
  // without a result, and it has to contain a failed allocation as well.
  bool ran = false;
  file.Run([&] {
    ran = true;
    throw std::bad_alloc();
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(LogHas("(readfile) error: panic recovered: std::bad_alloc")) << trace_->Log();

  // Taking the lock again does not wait: the fault released it.
  host::PathLock again(path, host::PathLock::kExclusive);
}

TEST(HostFileHalves, JoinLowThenHighAsSigned) {
  // The high half counts in steps of 2^32: 4294967296 + 5.
  EXPECT_EQ(host::JoinHalves(5, 1), 4294967301);
  // With all 64 bits set the value is -1, which is how genes pass it in the ranged calls below.
  EXPECT_EQ(host::JoinHalves(0xFFFFFFFF, 0xFFFFFFFF), -1);
  EXPECT_EQ(host::JoinHalves(0, 0x80000000), INT64_MIN);
  // The low half is not sign-extended; otherwise this would be -1 too.
  EXPECT_EQ(host::JoinHalves(0xFFFFFFFF, 0), 4294967295);
}

TEST_F(HostFilesTest, RangedReadsWritesAndTruncationFollowTheirTables) {
  // The length is given because the content starts with a zero byte, at which a plain C string
  // would end.
  PutFile(In("four.bin"), std::string("\x00\x01\x02\x03", 4));
  PutFile(In("empty.bin"), "");
  const std::uint32_t kNeg = 0xFFFFFFFF;  // both halves of -1
  // The answers hold Base64: "AQID" is the bytes 1, 2, 3. A position at or past the end, such as 5
  // + 2^32, gives an empty result and no error. Length -1 reads to the end, so from 2 it gives the
  // last two bytes; position -1 here gives the first two. A length of 100 is cut to the 4 bytes
  // there are.
  const struct {
    const char* file;
    std::vector<std::uint32_t> halves;  // position low, high, length low, high
    const char* want;
  } reads[] = {
      {"four.bin", {1, 0, 3, 0}, R"({"bytesRead":3,"data":"AQID"})"},
      {"four.bin", {0, 0, 0, 0}, R"({"bytesRead":0,"data":""})"},
      {"four.bin", {4, 0, 1, 0}, R"({"bytesRead":0,"data":""})"},
      {"four.bin", {5, 1, 1, 0}, R"({"bytesRead":0,"data":""})"},
      {"empty.bin", {0, 0, 8, 0}, R"({"bytesRead":0,"data":""})"},
      {"four.bin", {2, 0, kNeg, kNeg}, R"({"bytesRead":2,"data":"AgM="})"},
      {"four.bin", {kNeg, kNeg, 2, 0}, R"({"bytesRead":2,"data":"AAE="})"},
      {"four.bin", {0, 0, 100, 0}, R"({"bytesRead":4,"data":"AAECAw=="})"},
      {"missing.bin", {0, 0, 1, 0}, "<0>"},
  };
  for (const auto& r : reads)
    EXPECT_EQ(Text("readFileAt", {r.file}, r.halves), r.want) << r.file << " " << r.halves[0];
  // The line shows the joined number, not its halves.
  EXPECT_TRUE(LogHas("(readfileat) call: four.bin (pos=4294967301, len=1)"));

  PutFile(In("w.bin"), "abcd");
  // For a write, position -1 means the end of the file.
  EXPECT_EQ(Run("writeFileAt", {"w.bin", "WFk="}, {kNeg, kNeg}), 2);  // "XY" appended
  EXPECT_EQ(FileText(In("w.bin")), "abcdXY");
  // Overwrites one byte in place; the rest of the file must stay, so nothing may be truncated.
  EXPECT_EQ(Run("writeFileAt", {"w.bin", "eg=="}, {0, 0}), 1);  // "z" over the start
  EXPECT_EQ(FileText(In("w.bin")), "zbcdXY");
  PutFile(In("gap.bin"), "abcd");
  // Position 10 in a file of 4 bytes leaves six zero bytes before "XY", 12 bytes in all. The line
  // break after the Base64 text is accepted.
  EXPECT_EQ(Run("writeFileAt", {"gap.bin", "WFk=\r\n"}, {10, 0}), 2);
  EXPECT_EQ(FileText(In("gap.bin")), std::string("abcd\0\0\0\0\0\0XY", 12));
  EXPECT_EQ(Run("writeFileAt", {"new/deep.bin", "AQ=="}, {0, 0}), 1);
  EXPECT_EQ(FileText(In("new/deep.bin")), "\x01");
  // The text is decoded before the file is opened, so a bad one must not leave an empty file.
  EXPECT_EQ(Run("writeFileAt", {"bad.bin", "not base64!"}, {0, 0}), 0);
  EXPECT_FALSE(Exists(In("bad.bin")));
  EXPECT_TRUE(LogHas("(writefileat) error: base64 decode failed"));

  EXPECT_EQ(Run("truncateFile", {"gap.bin"}, {0, 0}), 1);
  EXPECT_EQ(FileText(In("gap.bin")), "");
  // The file is empty at this point, so this call makes it longer, filled with zero bytes.
  EXPECT_EQ(Run("truncateFile", {"gap.bin"}, {3, 0}), 1);
  EXPECT_EQ(FileText(In("gap.bin")), std::string(3, '\0'));
  // Truncating does not create a missing file, even to length 0.
  EXPECT_EQ(Run("truncateFile", {"none.bin"}, {0, 0}), 0);
  EXPECT_FALSE(Exists(In("none.bin")));
  // A negative length is refused here; -1 has no special meaning as it has for reads and writes.
  EXPECT_EQ(Run("truncateFile", {"w.bin"}, {kNeg, kNeg}), 0);
  EXPECT_EQ(Run("truncateFile", {"new"}, {0, 0}), 0) << "a folder";
  EXPECT_TRUE(LogHas("(truncatefile) error: truncate failed for '" + In("none.bin") + "'"));
}

TEST_F(HostFilesTest, DocumentsAreReadWithTheReaderOfTheirExtension) {
  const std::string table = "| a   | b   |\n| --- | --- |\n| 1   | 2   |";
  // The extension is in capitals to show that its case does not matter when the reader is chosen.
  PutFile(In("t.CSV"), "a,b\n1,2\n");
  EXPECT_EQ(Text("readAsMarkdown", {"t.CSV"}), table);
  // Three lines of 13 characters and two line breaks make 41.
  EXPECT_TRUE(LogHas("(readAsMarkdown) call end: t.CSV (markdown 41 bytes)")) << trace_->Log();

  // Has the beginning of a PDF and nothing more, so a reader is found and then fails on the
  // content.
  PutFile(In("report.PDF"), "%PDF-1.4");
  EXPECT_EQ(Text("readAsMarkdown", {"report.PDF"}), "<0>");
  EXPECT_TRUE(LogHas("(readAsMarkdown) error: convert failed for '" + In("report.PDF") +
                     "': pdf reader: parsing PDF: the file is damaged or not a PDF document"))
      << trace_->Log();
  EXPECT_EQ(Text("readAsMarkdown", {"missing"}), "<0>");
  // The complaint is about the extension, not about a missing file, so the reader is looked up
  // first.
  EXPECT_TRUE(LogHas("no reader registered for extension \"\"")) << "not opened: no such file";

  // The extension may come with or without its dot and in either case.
  for (const char* ext : {"csv", ".csv", "CSV"}) {
    const std::uint32_t data = call_->Buffer("a,b\n1,2\n");
    EXPECT_EQ(call_->Text(static_cast<std::uint32_t>(
                  call_->Invoke(*modules_, "convertToMarkdown", {data, call_->Str(ext)}))),
              table)
        << ext;
  }
  const std::uint32_t data = call_->Buffer("a,b\n1,2\n");
  EXPECT_EQ(call_->Invoke(*modules_, "convertToMarkdown", {data, call_->Str("")}), 0);
  // Written by the first pass of the loop above, as the trace is shared by all calls of this test;
  // 8 is the length of "a,b\n1,2\n".
  EXPECT_TRUE(LogHas("(convertToMarkdown) call: ext=csv dataLen=8"));
  EXPECT_TRUE(LogHas("(convertToMarkdown) error: no reader for extension \"\"\n"));
}

}  // namespace
}  // namespace genemanager

namespace genemanager {
namespace {

// Opening a named pipe waits for its other end, so a function that did would
// hang this test rather than fail it: every answer here comes without anyone
// ever opening the pipe's other side.
TEST_F(HostFilesTest, PipesSocketsAndDevicesAreRefusedWithoutWaiting) {
  PutFile(In("keep.txt"), "kept");
  ASSERT_EQ(::mkfifo(In("pipe").c_str(), 0600), 0);
  // Has an extension that a reader handles, so readAsMarkdown gets as far as opening it.
  ASSERT_EQ(::mkfifo(In("pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("pipe", In("to-pipe").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = In("sock");
  // The path field of a socket address is short and fixed. This check keeps the copy below within
  // it and leaves at least one zero of `addr` as the end mark.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // "to-pipe" shows that a link does not get around the refusal.
  for (const char* name : {"pipe", "to-pipe", "sock"}) {
    EXPECT_EQ(Text("readFile", {name}), "<0>") << name;
    EXPECT_EQ(Text("readFileAt", {name}, {0, 0, 1, 0}), "<0>") << name;
    EXPECT_EQ(Run("writeFileAt", {name, "AQ=="}, {0, 0}), 0) << name;
    EXPECT_EQ(Run("truncateFile", {name}, {0, 0}), 0) << name;
    // The name is tried as source and, in the next line, as destination, since the two are opened
    // with different flags.
    EXPECT_EQ(Run("copyFile", {name, "copy"}, {}), 0) << name;
    EXPECT_EQ(Run("copyFile", {"keep.txt", name}, {}), 0) << name;
    Run("writeFile", {name, "x"});
    Run("appendFile", {name, "x"});
  }
  EXPECT_EQ(Text("readAsMarkdown", {"pipe.txt"}), "<0>");
  // The source was refused before the destination was created.
  EXPECT_FALSE(Exists(In("copy")));
  EXPECT_EQ(FileText(In("keep.txt")), "kept");
  EXPECT_TRUE(LogHas("(readfile) error: read failed for '" + In("pipe") + "': open " + In("pipe") +
                     " (named pipe): not a regular file or folder"))
      << trace_->Log();
  EXPECT_TRUE(LogHas("open " + In("sock") + " (socket): not a regular file or folder"));
  EXPECT_TRUE(LogHas("(writefile) error: write failed for '" + In("pipe") + "': open " +
                     In("pipe") + " (named pipe)"));
  EXPECT_TRUE(LogHas("(readAsMarkdown) error: convert failed for '" + In("pipe.txt") + "'"));

  // Looking at one, or removing it, opens nothing and still works.
  auto stat = base::ParseJson(Text("statFile", {"pipe"}));
  ASSERT_TRUE(stat.ok());
  EXPECT_EQ((*stat)["isFile"], false);
  EXPECT_NE((*stat)["mode"].get<std::uint32_t>() & (1u << 25), 0u) << "the named pipe bit";
  EXPECT_EQ(Run("existsFile", {"pipe"}), 1);
  Run("deleteFile", {"pipe"});
  EXPECT_FALSE(Exists(In("pipe")));
  ::close(sock);
}

// A gene whose memory can grow to 64 KiB: what it could never hold is refused
// before anything is read, a sparse file's holes included.
TEST_F(HostFilesTest, ReadsBeyondWhatTheGenesMemoryCanHoldFailAtOnce) {
  // 65536 bytes. Text may take two bytes per byte read, so files of up to 32768 bytes may be read.
  constexpr std::uint64_t kBound = 64 << 10;
  Use("space", kBound);
  PutFile(In("small.txt"), std::string(kBound / 2, 'a'));
  // One byte over the limit.
  PutFile(In("big.txt"), std::string(kBound / 2 + 1, 'a'));
  PutFile(In("sparse.bin"), "");
  // 5 GiB in size without being written, so a read that did start would be noticed.
  ASSERT_EQ(::truncate(In("sparse.bin").c_str(), std::int64_t{5} << 30), 0);

  EXPECT_EQ(Text("readFile", {"small.txt"}).size(), kBound / 2) << "up to two bytes per byte fit";
  EXPECT_EQ(Text("readFile", {"big.txt"}), "<0>");
  EXPECT_TRUE(LogHas("(readfile) error: read failed for '" + In("big.txt") + "': read " +
                     In("big.txt") +
                     ": 32769 bytes, of at most 32768: more than the gene's "
                     "memory can hold"))
      << trace_->Log();
  EXPECT_EQ(Text("readFile", {"sparse.bin"}), "<0>");
  // Length -1 asks for all 5 GiB, so the limit has to apply to what is really there, not to the
  // number given.
  EXPECT_EQ(Text("readFileAt", {"sparse.bin"}, {0, 0, 0xFFFFFFFF, 0xFFFFFFFF}), "<0>");
  EXPECT_TRUE(LogHas("(readfileat) error: read failed for '" + In("sparse.bin") + "'"));
  // A range whose Base64 answer fits is read; one byte more per three is not.
  const std::uint32_t most = (kBound / 2 - 64) / 4 * 3;
  // The halves {0, 1} are position 4 GiB, still inside the file, so the full length can be read.
  // The expected size is the bare JSON, the digits of the count and the Base64 text.
  EXPECT_EQ(Text("readFileAt", {"sparse.bin"}, {0, 1, most, 0}).size(),
            std::string(R"({"bytesRead":,"data":""})").size() + std::to_string(most).size() +
                most / 3 * 4);
  // Three more bytes are four more characters, which goes over the limit.
  EXPECT_EQ(Text("readFileAt", {"sparse.bin"}, {0, 1, most + 3, 0}), "<0>");
  PutFile(In("sparse.txt"), "");
  ASSERT_EQ(::truncate(In("sparse.txt").c_str(), kBound + 1), 0);
  EXPECT_EQ(Text("readAsMarkdown", {"sparse.txt"}), "<0>");
  EXPECT_TRUE(LogHas("more than the gene's memory can hold")) << trace_->Log();

  // Copying holds nothing in memory, and a sparse file stays sparse.
  PutFile(In("hole.bin"), "head");
  ASSERT_EQ(::truncate(In("hole.bin").c_str(), 64 << 20), 0);
  EXPECT_EQ(Run("copyFile", {"hole.bin", "copy.bin"}), 1);
  // Five bytes are compared: the head and the first zero of the hole.
  EXPECT_EQ(FileText(In("copy.bin")).substr(0, 5), std::string("head\0", 5));
  struct stat from {
  }, to{};
  ASSERT_EQ(::stat(In("hole.bin").c_str(), &from), 0);
  ASSERT_EQ(::stat(In("copy.bin").c_str(), &to), 0);
  EXPECT_EQ(to.st_size, from.st_size);
  // st_blocks counts units of 512 bytes, so 8 allows 4096 bytes of difference; writing out the 64
  // MiB would take 131072 of them.
  EXPECT_LE(to.st_blocks, from.st_blocks + 8) << "holes are not written out";
  EXPECT_TRUE(LogHas("(copyfile) call end: hole.bin -> copy.bin (copied 67108864 bytes)"));
  // Onto itself, through a link too, the file stays as it was.
  ASSERT_EQ(::symlink("small.txt", In("same").c_str()), 0);
  // small.txt and the link share one inode, at which CopyOnto stops before it truncates.
  EXPECT_EQ(Run("copyFile", {"small.txt", "same"}), 1);
  EXPECT_EQ(FileText(In("small.txt")), std::string(kBound / 2, 'a'));
}

}  // namespace
}  // namespace genemanager
