/*
 * Checks the name lists at three levels: the embedded archives and their decompression, files read
 * from a folder, and the fallback from one to the other. Tests that read files make a
 * ResourceFolder, write into it and point a NameLists at its path. A NameLists keeps what it has
 * read, so the order of writes and reads within a test matters. In the folder tests a size of 198
 * tells that the embedded first names answered.
 */
#include "filtermanager/name_lists.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "filtermanager/embedded_lists.h"

namespace filtermanager {
namespace {

namespace fs = std::filesystem;

// A resource folder of its own for each test, removed afterwards.
class ResourceFolder {
 public:
  ResourceFolder() {
    std::string tmpl = (fs::temp_directory_path() / "orlune-names-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable buffer and a name that ends in
    // them.
    dir_ = mkdtemp(tmpl.data());
  }
  ~ResourceFolder() { fs::remove_all(dir_); }
  const fs::path& path() const { return dir_; }
  // A second write replaces the file, and binary mode keeps "\r\n" as given. The stream is a
  // temporary that closes at the end of the statement, so the text is in the file before the test
  // reads it.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
  }

 private:
  fs::path dir_;
};

std::size_t CountLines(std::string_view text) {
  std::size_t n = 0;
  ForEachListLine(text, [&](std::string_view) { ++n; });
  return n;
}

TEST(NameListsTest, EveryEmbeddedListLoadsWithItsSize) {
  const std::map<std::string, std::size_t> sizes = {
      {"resources/firstnames", 198},
      {"resources/surnames", 199},
      {"resources/entities/titles_en.txt", 25},
      {"resources/entities/titles_nl.txt", 20},
      {"resources/entities/titles_de.txt", 23},
      {"resources/entities/titles_fr.txt", 24},
      {"resources/entities/titles_es.txt", 26},
      {"resources/entities/firstnames_en.txt", 4401},
      {"resources/entities/firstnames_nl.txt", 68},
      {"resources/entities/firstnames_de.txt", 1283},
      {"resources/entities/firstnames_fr.txt", 63},
      {"resources/entities/firstnames_es.txt", 62},
      {"resources/entities/surnames_common.txt", 124012},
      {"resources/entities/particles.txt", 30},
      {"resources/entities/exclusions.txt", 120},
      {"resources/entities/context_positive.txt", 22},
      {"resources/entities/context_negative.txt", 27},
  };
  for (const auto& [path, size] : sizes) {
    auto text = ReadEmbeddedList(path);
    // Stops here on an error because the next line dereferences the result; a wrong size merely
    // notes a failure and lets the other lists be checked.
    ASSERT_TRUE(text.ok()) << path << ": " << text.error().message();
    EXPECT_EQ(CountLines(*text), size) << path;
  }
  EXPECT_FALSE(ReadEmbeddedList("resources/entities/absent.txt").ok());
}

TEST(NameListsTest, GunzipRefusesCorruptAndCutArchives) {
  const auto* gz =
      base::FindEmbedded(filtermanager_name_list_files(), "resources/entities/particles.txt.gz");
  ASSERT_NE(gz, nullptr);
  EXPECT_TRUE(Gunzip(gz->data).ok());
  // A gzip stream ends in a checksum and the uncompressed length, four bytes each. Dropping four
  // bytes leaves the compressed data whole, so the short trailer alone must cause the refusal.
  EXPECT_FALSE(Gunzip(gz->data.substr(0, gz->data.size() - 4)).ok());
  std::string broken(gz->data);
  // XOR with a nonzero value changes the byte whatever it held before.
  broken[12] ^= 0x55;
  EXPECT_FALSE(Gunzip(broken).ok());
  EXPECT_FALSE(Gunzip("plain text").ok());
}

TEST(NameListsTest, WithoutAFolderTheEmbeddedListsServe) {
  NameLists lists("/nonexistent/orlune/resources");
  EXPECT_EQ(lists.GetFirstNames().size(), 198u);
  EXPECT_EQ(lists.GetSurnames().size(), 199u);
  // Equal sizes of list and set show that no two entries become the same once lower-cased.
  EXPECT_EQ(lists.GetFirstNameSet().size(), 198u);
  EXPECT_EQ(lists.GetSurnameSet().size(), 199u);
  EXPECT_FALSE(lists.LoadResourceFile("firstnames").ok());
  const NameSet set = lists.GetFirstNameSet();
  for (const std::string& name : lists.GetFirstNames()) {
    ASSERT_EQ(Capitalize(name), name);
    // Adding 32 lower-cases an ASCII capital ('A' 65 to 'a' 97), so this check expects each
    // embedded first name to begin with an ASCII letter.
    EXPECT_TRUE(set.contains(std::string(1, static_cast<char>(name[0] + 32)) + name.substr(1)));
  }
}

TEST(NameListsTest, AFileOfCommentsOnlyCountsAsEmpty) {
  ResourceFolder folder;
  folder.Write("firstnames", "# names\n\n   # more\n");
  NameLists lists(folder.path());
  ASSERT_TRUE(lists.LoadResourceFile("firstnames").ok());
  EXPECT_TRUE(lists.LoadResourceFile("firstnames")->empty());
  // Loading succeeds with no lines, yet the getters promise a non-empty result and so take the
  // embedded list instead.
  EXPECT_EQ(lists.GetFirstNames().size(), 198u);
  EXPECT_EQ(lists.GetFirstNameSet().size(), 198u);
}

TEST(NameListsTest, DiskNamesComeBackCapitalisedAndSetsLowerCase) {
  ResourceFolder folder;
  // One text covers a carriage return, padding, a blank line, a comment and capitals of two bytes,
  // which must change case as whole characters.
  folder.Write("surnames", "ÉLODIE\r\n  mcDONALD  \n\nöztürk\n# comment\n");
  NameLists lists(folder.path());
  EXPECT_EQ(lists.GetSurnames(), (std::vector<std::string>{"Élodie", "Mcdonald", "Öztürk"}));
  EXPECT_EQ(lists.GetSurnameSet(), (NameSet{"élodie", "mcdonald", "öztürk"}));
  EXPECT_EQ(lists.GetFirstNames().size(), 198u);  // the other list is still embedded
}

TEST(NameListsTest, AMissingFileIsRetriedAndALoadedOneIsKept) {
  ResourceFolder folder;
  NameLists lists(folder.path());
  EXPECT_EQ(lists.GetFirstNames().size(), 198u);
  // The failed read above was not remembered, so the new file is picked up. Once "anna" has been
  // read, the later rewrite has no effect on this object.
  folder.Write("firstnames", "anna\n");
  EXPECT_EQ(lists.GetFirstNames(), std::vector<std::string>{"Anna"});
  folder.Write("firstnames", "bert\ncarl\n");
  EXPECT_EQ(lists.GetFirstNames(), std::vector<std::string>{"Anna"});
}

TEST(NameListsTest, ALineOver64KiBMakesTheFileUnreadable) {
  ResourceFolder folder;
  // 65537 bytes are one too many and fail the whole file, "anna" included; the 65536 bytes of the
  // other file are still accepted.
  folder.Write("firstnames", "anna\n" + std::string(64 * 1024 + 1, 'x') + "\nbert\n");
  folder.Write("surnames", "smith\n" + std::string(64 * 1024, 'y') + "\n");
  NameLists lists(folder.path());
  EXPECT_FALSE(lists.LoadResourceFile("firstnames").ok());
  EXPECT_EQ(lists.GetFirstNames().size(), 198u);
  ASSERT_TRUE(lists.LoadResourceFile("surnames").ok());
  EXPECT_EQ(lists.LoadResourceFile("surnames")->size(), 2u);
}

TEST(NameListsTest, ParseEmbeddedNamesKeepsBothFormsInStep) {
  const auto [lower, capitalized] = parseEmbeddedNames("# c\n  jOHN \n\nÅsa\n");
  // Entry i of one list must be the same name as entry i of the other, with comments and blank
  // lines dropped from both.
  EXPECT_EQ(lower, (std::vector<std::string>{"john", "åsa"}));
  EXPECT_EQ(capitalized, (std::vector<std::string>{"John", "Åsa"}));
}

}  // namespace
}  // namespace filtermanager
