/*
 * Drives the backup, archive and restore operations through Call on a throwaway data folder, then
 * checks both the answers and what is left on disk. The fixture builds the same data space before
 * every test, and Shell brings in outside tools, so that zips written here are read by unzip, and
 * zips made by zip or Python are read by restore. Answers are compared partly as parsed JSON and
 * partly as raw text, where the order of keys counts too. Hooks and limits that a test changes are
 * shared by the process, so the test puts them back before it ends.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "coreTools/dataspace/entries.h"
#include "coreTools/dataspace/fsops.h"
#include "coreTools/dataspace/restore_limits.h"
#include "coreTools/dataspace/testing/test_tree_test.h"

namespace dataspace {
namespace {

// Closes most of the refusals expected in RestoreRefusals, so it has to match the operation's own
// text byte for byte.
constexpr const char* kRestoreFormat =
    R"(Expected data format: {"backupPath":"<backup_zip_filename>","overwrite":false})";

// Runs a shell command; its exit status and output.
std::pair<int, std::string> Shell(const std::string& command) {
  // The redirection binds to the last command of a chain: in "cd x && zip ..." it covers zip, not
  // cd.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  // fread gives a short count on the last block and 0 after it, which ends the loop; the count is
  // passed to append, so output holding null bytes is kept whole.
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe))
    out.append(buf, n);
  // pclose waits for the shell and returns a wait status, not an exit code; a shell ended by a
  // signal has no exit code and is reported as -1.
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Returns bare names of the top level only, folders included. A directory iterator promises no
// order, so they are sorted before tests compare them with a fixed list.
std::vector<std::string> Listed(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Leaves a data space with three files to back up (4, 5000 and 2 bytes), an empty folder, a link
// pointing outside and one item in the trash. Tests rely on these exact sizes and counts.
class Backups : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.MakeSpace("ds");
    folder_.Write("ds", "a.txt", 3);
    folder_.Write("ds", "docs/b.txt", 5000);
    folder_.Write("ds", "docs/deep/.trash/kept.txt", 2);
    std::filesystem::create_directories(Path("empty/folder"));
    std::filesystem::create_symlink("/etc/hostname", Path("outward"));
    // Deleting the 3-byte a.txt fills the space's own .trash, which a backup must leave out. The
    // 4-byte file written next can then be told from the trashed one by its length. A failed
    // ASSERT here keeps the test body from running.
    ASSERT_TRUE(Call("delete_files", "ds", {{"files", {"a.txt"}}}).type == 0);
    folder_.Write("ds", "a.txt", 4);
  }
  std::string Path(const std::string& rel) const { return folder_.Space("ds") + "/" + rel; }
  std::string Data(const std::string& name) const { return folder_.root() + "/" + name; }
  DataFolder folder_;
};

TEST_F(Backups, BackupIsAVerifiedZipThatInfoZipAccepts) {
  const Answer a = Call("backup", "ds");
  ASSERT_EQ(a.type, 0) << a.text;
  const base::Json got = a.json();
  const std::string name = got["backupPath"];
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{14}_ds\.zip)"))) << name;
  EXPECT_EQ(got["dataspace"], "ds");
  // Counts a.txt, docs/b.txt and docs/deep/.trash/kept.txt; the empty folder, the link and the
  // trash at the top of the space add nothing.
  EXPECT_EQ(got["fileCount"], 3);
  EXPECT_EQ(got["size"], std::filesystem::file_size(Data(name)));
  EXPECT_EQ(got["sizeHuman"], HumanReadableSize(got["size"].get<std::int64_t>()));
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest of the text.
  EXPECT_EQ(a.text.rfind(R"({"dataspace":"ds","backupPath":")", 0), 0u) << a.text;

  const auto [tested, report] = Shell("unzip -t " + Data(name));
  EXPECT_EQ(tested, 0) << report;
  const auto [listed, names] = Shell("unzip -Z1 " + Data(name));
  // Only the .trash at the top of the space is left out; the one below docs/deep is an ordinary
  // folder and its file must be in the zip.
  EXPECT_EQ(names, "a.txt\ndocs/b.txt\ndocs/deep/.trash/kept.txt\n") << "walk order, no trash";
  const auto [verbose, details] = Shell("unzip -v " + Data(name));
  // unzip prints Defl:X for entries deflated at maximum compression.
  EXPECT_NE(details.find("Defl:X"), std::string::npos) << details;
  // The zip's name starts with a digit and so sorts before "Gene". Any leftover temporary file
  // would show up as a third name.
  EXPECT_EQ(Listed(folder_.root()), (std::vector<std::string>{name, "Gene"}))
      << "no partial file stays behind";

  // A link to a folder cannot be read as a file: no backup, and nothing left behind.
  std::filesystem::create_directory_symlink(Path("docs"), Path("docs-link"));
  const Answer failed = Call("backup", "ds");
  EXPECT_EQ(failed.text, "failed to create backup: read " + Path("docs-link") + ": is a directory");
  EXPECT_EQ(Listed(folder_.root()), (std::vector<std::string>{name, "Gene"}));

  EXPECT_EQ(Call("backup", "").text, "parameter (dataspace name) is required for backup.");
  EXPECT_EQ(Call("backup", "nope").text, "Dataspace \"nope\" does not exist.");
  EXPECT_EQ(Call("archive", "").text, "parameter (dataspace name) is required for archive.");
  EXPECT_EQ(Call("archive", "nope").text, "Dataspace \"nope\" does not exist.");
}

TEST_F(Backups, NamesStayUniqueWithinOneSecond) {
  // Names of the coming seconds are taken already; the backup must not replace them.
  const time_t now = time(nullptr);
  // Two minutes of names are taken, so the three backups below find the plain name in use even if
  // they run slowly. The stamps are in UTC, as in the names the backup gives.
  for (time_t t = now; t < now + 120; ++t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    ASSERT_TRUE(base::WriteFile(Data(std::string(stamp) + "_ds.zip"), "taken", 0644).ok());
  }
  // A set drops repeats, so three members prove that three different names were given.
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    const Answer a = Call("backup", "ds");
    ASSERT_EQ(a.type, 0) << a.text;
    names.insert(a.json()["backupPath"].get<std::string>());
  }
  EXPECT_EQ(names.size(), 3u);
  for (const std::string& n : names) {
    EXPECT_TRUE(std::regex_match(n, std::regex(R"(\d{14}_ds_\d\.zip)"))) << n;
    EXPECT_EQ(Shell("unzip -tq " + Data(n)).first, 0) << n;
  }
  // The suffixed names do not match this pattern, so only the files planted above are looked at,
  // and each must still hold its first content.
  for (const auto& e : std::filesystem::directory_iterator(folder_.root())) {
    if (std::regex_match(e.path().filename().string(), std::regex(R"(\d{14}_ds\.zip)"))) {
      EXPECT_EQ(ReadText(e.path()), "taken");
    }
  }
}

TEST_F(Backups, ArchiveThenRestoreBringsTheFilesBack) {
  const Answer archived = Call("archive", "ds");
  ASSERT_EQ(archived.type, 0) << archived.text;
  EXPECT_EQ(archived.json()["deleted"], true);
  EXPECT_FALSE(std::filesystem::exists(folder_.Space("ds")));
  const std::string zip = archived.json()["backupPath"];
  // Restore does not create the data space: after the archive removed it, it has to be made again
  // before the zip can be unpacked.
  EXPECT_EQ(Call("restore", "ds", {{"backupPath", zip}}).text, "Dataspace \"ds\" does not exist.");

  folder_.MakeSpace("ds");
  // One byte here against four in the zip shows which copy of a.txt is on disk after each restore.
  folder_.Write("ds", "a.txt", 1);
  folder_.Write("ds", "mine.txt", 1);
  // The name is sent with blanks around it, and the answer below must show it trimmed.
  const Answer kept = Call("restore", "ds", {{"backupPath", " " + zip + " "}});
  ASSERT_EQ(kept.type, 0) << kept.text;
  // Without overwrite an existing file is left alone and listed as skipped, while the missing ones
  // are restored.
  EXPECT_EQ(kept.text, R"({"dataspace":"ds","backup":")" + zip +
                           R"(","restored":["docs/b.txt","docs/deep/.trash/kept.txt"],)"
                           R"("skipped":["a.txt"],"errors":[]})");
  EXPECT_EQ(ReadText(Path("a.txt")), "x");
  EXPECT_EQ(ReadText(Path("docs/b.txt")), std::string(5000, 'x'));
  // With overwrite all three files come from the zip, so a.txt goes from "x" to "xxxx"; mine.txt
  // is not in the zip and stays.
  const Answer over = Call("restore", "ds", {{"backupPath", zip}, {"overwrite", true}});
  EXPECT_EQ(over.json()["restored"].size(), 3u);
  EXPECT_EQ(ReadText(Path("a.txt")), "xxxx");
  EXPECT_EQ(ReadText(Path("mine.txt")), "x");

  // A folder link makes the backup fail, so the archive deletes nothing.
  std::filesystem::create_directory_symlink(Path("docs"), Path("docs-link"));
  EXPECT_EQ(Call("archive", "ds").type, 4);
  EXPECT_EQ(ReadText(Path("docs/b.txt")), std::string(5000, 'x'));
}

TEST_F(Backups, ArchiveKeepsWhatChangedAfterTheBackup) {
  // Between the checked zip and the deletion, a gene rewrites a file and adds another.
  SetCrashPointHook(
      [this] { ASSERT_TRUE(base::WriteFile(Path("docs/b.txt"), "rewritten", 0644).ok()); });
  const Answer changed = Call("archive", "ds");
  // The hook captures this test object and would go on rewriting the file in later operations, so
  // it is removed right after the call.
  SetCrashPointHook(nullptr);
  EXPECT_EQ(changed.type, 4);
  EXPECT_TRUE(std::regex_match(
      changed.text, std::regex(R"(Backup succeeded \(\d{14}_ds\.zip\) but failed to )"
                               R"(delete dataspace: docs/b\.txt changed after the backup)")))
      << changed.text;
  EXPECT_EQ(ReadText(Path("docs/b.txt")), "rewritten");
  EXPECT_EQ(ReadText(Path("a.txt")), "xxxx") << "nothing is deleted when one file changed";

  // This time no file in the zip changes, so deletion starts: docs/b.txt is removed, but rmdir
  // then finds docs/new.txt, which the backup never saw, and the archive stops with that file
  // kept.
  SetCrashPointHook([this] { folder_.Write("ds", "docs/new.txt", 3); });
  const Answer added = Call("archive", "ds");
  SetCrashPointHook(nullptr);
  EXPECT_EQ(added.type, 4);
  EXPECT_NE(added.text.find("failed to delete dataspace: rmdir " + Path("docs") +
                            ": Directory not empty"),
            std::string::npos)
      << added.text;
  EXPECT_EQ(ReadText(Path("docs/new.txt")), "xxx");
  EXPECT_FALSE(std::filesystem::exists(Path("docs/b.txt"))) << "it is in the zip";
}

TEST_F(Backups, RestoresAnInfoZipArchiveWithFolderEntries) {
  const std::string source = folder_.root() + "/made-by-zip";
  std::filesystem::create_directories(source + "/sub/empty");
  ASSERT_TRUE(base::WriteFile(source + "/sub/n.txt", "info-zip", 0644).ok());
  ASSERT_TRUE(base::WriteFile(source + "/top.txt", "top", 0644).ok());
  // With -r, zip also writes entries for the folders themselves, such as "sub/empty/". The
  // upper-case extension checks that restore accepts .ZIP as well.
  const auto [status, out] =
      Shell("cd " + source + " && zip -q -r -X " + folder_.root() + "/InfoZip.ZIP .");
  ASSERT_EQ(status, 0) << out;
  const Answer a = Call("restore", "ds", {{"backupPath", "InfoZip.ZIP"}});
  ASSERT_EQ(a.type, 0) << a.text;
  // Folder entries are created on disk but not listed as restored; the empty folder is checked
  // separately below.
  EXPECT_EQ(a.json()["restored"], base::Json({"sub/n.txt", "top.txt"}));
  EXPECT_EQ(a.json()["errors"], base::Json::array());
  EXPECT_EQ(ReadText(Path("sub/n.txt")), "info-zip");
  EXPECT_TRUE(std::filesystem::is_directory(Path("sub/empty")));
}

TEST_F(Backups, RestoreRefusals) {
  ASSERT_TRUE(base::WriteFile(Data("junk.zip"), "not a zip", 0644).ok());
  struct Case {
    const char* parameter;
    base::Json data;
    std::string want;  // a prefix when it ends in "…"
  };
  // A backupPath that is not text counts as missing, so {"backupPath":7,"zip":"x.zip"} gets the
  // hint to rename "zip". Two dots are refused even inside a plain name such as "x..zip".
  // MISSING.ZIP passes every name check and fails only when opened, as does junk.zip, which exists
  // but is not a zip.
  const std::vector<Case> cases = {
      {"", base::Json::object(), "parameter (dataspace name) is required for restore."},
      {"nope", base::Json::object(), "Dataspace \"nope\" does not exist."},
      {"ds", "[]", "Invalid data: …"},
      {"ds", base::Json::object(),
       std::string("Missing required field \"backupPath\".\n") + kRestoreFormat},
      {"ds",
       {{"backupPath", 7}, {"zip", "x.zip"}},
       std::string("Missing required field \"backupPath\". You sent \"zip\"; rename it to "
                   "\"backupPath\".\n") +
           kRestoreFormat},
      {"ds",
       {{"backupPath", "x..zip"}},
       std::string("Invalid data.backupPath: backup path must be a relative filename under the "
                   "Data directory\n") +
           kRestoreFormat},
      {"ds",
       {{"backupPath", "/x.zip"}},
       std::string("Invalid data.backupPath: backup path must be a relative filename under the "
                   "Data directory\n") +
           kRestoreFormat},
      {"ds",
       {{"backupPath", "Gene/x.zip"}},
       std::string("Invalid data.backupPath: backup path must be a filename, not a nested path\n") +
           kRestoreFormat},
      {"ds",
       {{"backupPath", "x.tar"}},
       std::string("Invalid data.backupPath: backup path must end with .zip\n") + kRestoreFormat},
      {"ds", {{"backupPath", "MISSING.ZIP"}}, "Failed to open backup zip: open …"},
      {"ds", {{"backupPath", "junk.zip"}}, "Failed to open backup zip: open …"},
  };
  for (const Case& c : cases) {
    const Answer a = Call("restore", c.parameter, c.data);
    EXPECT_EQ(a.type, 4) << c.data.dump();
    if (c.want.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so cutting three bytes leaves the prefix:
      // "Invalid data: …" is 17 bytes and 14 are compared.
      EXPECT_EQ(a.text.rfind(c.want.substr(0, c.want.size() - 3), 0), 0u) << a.text;
    } else {
      EXPECT_EQ(a.text, c.want) << c.data.dump();
    }
  }
}

// A zip made by Python's zipfile with every entry a hostile archive might carry; big.bin
// declares 10^9 bytes in both of its headers while holding 64.
constexpr const char* kHostileZip = R"(
import struct, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('ok.txt', 'fine')
    z.writestr('../x', 'up')
    z.writestr('/abs', 'absolute')
    z.writestr('a/../b', 'climbs and comes back')
    z.writestr('.trash/x', 'trash')
    z.writestr('out/escape.txt', 'through a link')
    link = zipfile.ZipInfo('link')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, 'ok.txt')
    z.writestr('big.bin', b'x' * 64)
data = bytearray(open(path, 'rb').read())
local = data.find(b'big.bin') - 30
central = data.rfind(b'big.bin') - 46
struct.pack_into('<I', data, local + 22, 10**9)
struct.pack_into('<I', data, central + 24, 10**9)
open(path, 'wb').write(data)
)";

TEST_F(Backups, HostileEntriesAreRefused) {
  const std::string outside = folder_.root() + "/outside";
  std::filesystem::create_directories(outside);
  // A link inside the data space to a folder outside it; restoring out/escape.txt through it would
  // write to that folder.
  std::filesystem::create_directory_symlink(outside, Path("out"));
  ASSERT_TRUE(base::WriteFile(Data("hostile.py"), kHostileZip, 0644).ok());
  // Debian's own interpreter where there is one: version-manager shims start slowly.
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const auto [made, out] = Shell(python + " " + Data("hostile.py") + " " + Data("hostile.zip"));
  ASSERT_EQ(made, 0) << out;

  const Answer a = Call("restore", "ds", {{"backupPath", "hostile.zip"}, {"overwrite", true}});
  ASSERT_EQ(a.type, 0) << a.text;
  const base::Json got = a.json();
  EXPECT_EQ(got["restored"], base::Json({"ok.txt"}));
  // The end of this message is not fixed here, so the actual text is put into the expected list
  // and its start is checked on its own. Errors are sorted, which places big.bin fifth.
  const std::string big = got["errors"][4];
  EXPECT_EQ(got["errors"], base::Json({
                               "../x: invalid path in zip: path contains directory traversal",
                               ".trash/x: internal trash paths are not restored from backups",
                               "/abs: invalid path in zip: path must be relative, not absolute",
                               "a/../b: invalid path in zip: path contains directory traversal",
                               big,
                               "link: symlink entries are not supported",
                               "out/escape.txt: path escapes destination dataspace",
                           }));
  EXPECT_EQ(big.rfind("big.bin: declared size 1000000000 is implausible for ", 0), 0u) << big;
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  // Where "../x" would land if it were joined to the data space without a check; "a/../b" would
  // land in b at its top.
  EXPECT_FALSE(std::filesystem::exists(folder_.root() + "/Gene/x"));
  EXPECT_FALSE(std::filesystem::exists(Path("b")));
  // The one item is what the fixture deleted; a restored .trash/x would make it two.
  EXPECT_EQ(Listed(Path(".trash")).size(), 1u) << "the trash is not written";

  // Bounds on the whole zip, checked before anything is written.
  RestoreLimits& limits = CurrentRestoreLimits();
  // The limits are a reference to state that outlives the test, so a copy is kept and written back
  // after each change.
  const RestoreLimits saved = limits;
  limits.max_entries = 7;
  EXPECT_EQ(Call("restore", "ds", {{"backupPath", "hostile.zip"}}).text,
            "Backup zip holds 8 entries; at most 7 are restored.");
  limits = saved;
  // The declared sizes are added up, not the stored ones: 4+2+8+21+5+14+6 makes 60 for the seven
  // small entries, and big.bin claims 1000000000 more. The entry limit was put back first, or it
  // would refuse the zip before this one.
  limits.max_bytes = 1000;
  EXPECT_EQ(Call("restore", "ds", {{"backupPath", "hostile.zip"}}).text,
            "Backup zip declares 1000000060 bytes; at most 1000 are restored.");
  limits = saved;
}

}  // namespace
}  // namespace dataspace
