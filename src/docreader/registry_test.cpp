/*
 * Checks how a file name leads to a reader: lookup by extension, replacement of a registration,
 * and conversion of files on disk. The tests share the registry of the process, so one that
 * replaces a built-in reader must put it back before it ends. The conversion tests write their
 * input to a directory of their own, and compare error messages in full.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "docreader/docreader.h"
#include "docreader/readers.h"
#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

std::string NameOf(std::string_view ext) {
  const Reader* reader = Lookup(ext);
  return reader == nullptr ? "none" : reader->Info().display_name;
}

TEST(DocReaderRegistry, LooksUpByExtensionWithOrWithoutDotInAnyCase) {
  // Lookup adds a dot only where the first character is not one: "TXT" becomes ".txt", while
  // "..txt" is looked up as it stands and finds nothing.
  const struct {
    const char* ext;
    const char* want;
  } cases[] = {
      {"TXT", "Plain Text"}, {".txt", "Plain Text"}, {".Txt", "Plain Text"}, {".log", "Plain Text"},
      {"pdf", "PDF"},        {".PDF", "PDF"},        {".csv", "CSV"},        {".tab", "TSV"},
      {".tsv", "TSV"},       {".htm", "HTML"},       {".html", "HTML"},      {".epub", "EPUB"},
      {".mkd", "Markdown"},  {".mdown", "Markdown"}, {"", "none"},           {".doc", "none"},
      {"..txt", "none"},     {".", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NameOf(c.ext), c.want) << c.ext;
}

TEST(DocReaderRegistry, EveryReaderDescribesItself) {
  for (const Reader* reader : BuiltinReaders()) {
    const ReaderInfo info = reader->Info();
    EXPECT_FALSE(info.extensions.empty());
    EXPECT_FALSE(info.mime_types.empty());
    EXPECT_FALSE(info.description.empty());
    // Compares addresses, so two built-in readers claiming one extension would fail here: the
    // later registration takes the entry.
    for (const std::string& ext : info.extensions)
      EXPECT_EQ(Lookup(ext), reader) << ext;
  }
}

class Swapped final : public Reader {
 public:
  ReaderInfo Info() const override { return {{".TAB", ".zzz"}, {"x/y"}, "Swapped", "test"}; }
  base::Result<std::string> ReadToMarkdown(std::istream&) const override {
    return std::string("swapped");
  }
};

TEST(DocReaderRegistry, ALaterRegistrationReplacesOnlyItsOwnExtensions) {
  // Static because the registry still points at it for ".zzz" after the test ends.
  static const Swapped swapped;
  Register(swapped);
  EXPECT_EQ(NameOf(".tab"), "Swapped") << "stored lower-cased";
  EXPECT_EQ(NameOf("zzz"), "Swapped");
  EXPECT_EQ(NameOf(".tsv"), "TSV");
  // Gives ".tab" back to the built-in reader, which the other tests expect.
  Register(TsvReader());
  EXPECT_EQ(NameOf(".tab"), "TSV");
}

class DocReaderConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs side by side out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("docreader-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Put(const std::string& name, const std::string& data) {
    const std::string path = dir_ / name;
    // The temporary stream closes at the end of this statement, so the data is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(DocReaderConvert, ChoosesTheReaderByTheLastExtensionOfTheName) {
  const std::string pdf = Put("Report.PDF", testing::ReadFixture("sample.pdf"));
  auto md = Convert(base::Background(), pdf);
  ASSERT_TRUE(md.ok()) << md.error().message();
  EXPECT_NE(md->find("# Harbour survey"), std::string::npos);

  const std::string csv = Put("notes.v2.CSV", "a,b\n1,2\n");
  EXPECT_EQ(Convert(base::Background(), csv).value_or("?"),
            "| a   | b   |\n| --- | --- |\n| 1   | 2   |");
}

TEST_F(DocReaderConvert, NamesTheExtensionOrThePathItCouldNotUse) {
  // Neither file exists: a path without a reader is never opened.
  const std::string tar = (dir_ / "archive.tar").string();
  const std::string readme = (dir_ / "README").string();
  // The dot belongs to the directory; the name after the last slash has none, so the extension is
  // empty.
  const std::string dotted = (dir_ / "old.files/readme").string();
  EXPECT_EQ(Convert(base::Background(), tar).error().message(),
            "docreader: no reader registered for extension \".tar\"");
  EXPECT_EQ(Convert(base::Background(), readme).error().message(),
            "docreader: no reader registered for extension \"\"");
  EXPECT_EQ(Convert(base::Background(), dotted).error().message(),
            "docreader: no reader registered for extension \"\"");
  // ".csv" has a reader, so this path gets as far as the failed open.
  const std::string missing = (dir_ / "missing.csv").string();
  EXPECT_EQ(Convert(base::Background(), missing).error().message(),
            "docreader: opening " + missing + ": open " + missing + ": No such file or directory");
}

}  // namespace
}  // namespace docreader
