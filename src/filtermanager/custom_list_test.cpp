/*
 * Tests word lists against real files in a temporary folder: how a list is parsed and matched,
 * when the cache is used or dropped, and which paths are refused. The lists lie in a subfolder of
 * the test's root, so that files can also be placed outside the allowed folder. Since the cache
 * outlives a single filter and goes by path and modification time, the tests set file times
 * explicitly instead of relying on the clock.
 */
#include "filtermanager/custom_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace filtermanager {
namespace {

namespace fs = std::filesystem;

class CustomListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side from sharing a folder.
    root_ = fs::temp_directory_path() /
            ("orlune-lists-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, since TearDown is skipped
    // when a process dies.
    fs::remove_all(root_);
    fs::create_directories(base());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path base() const { return root_ / "lists"; }
  void Write(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // Writes the list, loads it and returns the hits as start, end and text, checking label and
  // confidence on the way.
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> Find(std::string_view list,
                                                                      std::string_view text) {
    Write(base() / "list.txt", list);
    // A fresh time per call: the cache must not hand back an earlier content.
    fs::last_write_time(base() / "list.txt",
                        fs::file_time_type::clock::now() + std::chrono::seconds(++ticks_));
    auto filter = CustomListFilter::New(base(), "list.txt", "secret");
    EXPECT_TRUE(filter.has_value());
    std::vector<std::tuple<std::size_t, std::size_t, std::string>> out;
    // EXPECT_TRUE lets the function go on, so a missing filter has to be caught here before it is
    // dereferenced.
    if (!filter) return out;
    auto policy = std::make_shared<Policy>();
    FilterContext ctx("c", policy);
    const std::vector<Span> spans = filter->Filter(ctx, text).value();
    for (const Span& s : spans) {
      EXPECT_EQ(s.filter_type, "secret");
      EXPECT_EQ(s.confidence, 0.9);
      out.emplace_back(s.start, s.end, s.text);
    }
    return out;
  }

  fs::path root_;
  // Grows with each Find, so that two calls within one clock tick still give the rewritten list
  // different times.
  int ticks_ = 0;
};

using Found = std::vector<std::tuple<std::size_t, std::size_t, std::string>>;

TEST_F(CustomListTest, FileFormatAndMatching) {
  Write(base() / "format.txt", "# a comment\n\n   Acme Corp \r\n");
  auto filter = CustomListFilter::New(base(), "format.txt", "company");
  ASSERT_TRUE(filter.has_value());
  // The comment and the blank line are dropped, and the blanks and carriage return around the
  // entry are trimmed; its letter case is kept.
  EXPECT_EQ(filter->entries(), std::vector<std::string>{"Acme Corp"});

  // The comma and the hyphen end a word, but the "s" of "Acmes" and the underscore of "acme_x"
  // continue it, so just two hits remain.
  EXPECT_EQ(Find("acme\n", "ACME, Acme- Acmes acme_x"), (Found{{0, 4, "ACME"}, {6, 10, "Acme"}}));
  // "York" alone, at 4 to 8, lies inside the longer hit and is dropped.
  EXPECT_EQ(Find("new york\nyork\n", "New York"), (Found{{0, 8, "New York"}}));
  EXPECT_EQ(Find("a b\nb c d\n", "a b c d"), (Found{{2, 7, "b c d"}}));
  EXPECT_EQ(Find("a.\n.b\n", "a..b"), (Found{{0, 2, "a."}, {2, 4, ".b"}}));
  // Lower-casing that changes the byte length: offsets stay those of the input.
  EXPECT_EQ(Find("ok\n", "x O\u212A y"), (Found{{2, 6, "O\u212A"}}));
  // An empty file is a valid list without entries, not a load error.
  EXPECT_EQ(Find("", "anything"), (Found{}));
}

TEST_F(CustomListTest, ReloadsOnNewTimeAndForgetsDeletedFiles) {
  const fs::path list = base() / "people.txt";
  Write(list, "alice\n");
  const auto t0 = fs::last_write_time(list);
  auto first = CustomListFilter::New(base(), "people.txt", "p");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->entries(), std::vector<std::string>{"alice"});

  // Same time, new content: the cached list stands.
  Write(list, "bob\n");
  // Writing gave the file a new time; putting the old one back makes the change invisible to the
  // cache.
  fs::last_write_time(list, t0);
  EXPECT_EQ(CustomListFilter::New(base(), "people.txt", "p")->entries(),
            std::vector<std::string>{"alice"});
  // A new time: read again.
  fs::last_write_time(list, t0 + std::chrono::seconds(5));
  EXPECT_EQ(CustomListFilter::New(base(), "people.txt", "p")->entries(),
            std::vector<std::string>{"bob"});
  // Filters made earlier keep their lists.
  EXPECT_EQ(first->entries(), std::vector<std::string>{"alice"});

  fs::remove(list);
  // The failed load also removes the cached entry, on which the next step depends.
  EXPECT_FALSE(CustomListFilter::New(base(), "people.txt", "p").has_value());
  // Written again with the very time of the dropped entry: nothing stale comes back.
  Write(list, "carol\n");
  // This is the time "bob" was cached under. Had the entry survived the deletion, "bob" would come
  // back instead of "carol".
  fs::last_write_time(list, t0 + std::chrono::seconds(5));
  EXPECT_EQ(CustomListFilter::New(base(), "people.txt", "p")->entries(),
            std::vector<std::string>{"carol"});
}

TEST_F(CustomListTest, PathsThatLeaveTheFolderAreRefused) {
  Write(root_ / "secret.txt", "top secret\n");
  Write(base() / "ok.txt", "fine\n");
  fs::create_directories(base() / "sub");
  // As written, "link.txt" and "sub/up/secret.txt" stay inside the folder; only resolving the
  // links shows that both lead to the file outside.
  fs::create_symlink(root_ / "secret.txt", base() / "link.txt");
  fs::create_directory_symlink(root_, base() / "sub" / "up");
  for (const std::string& path : std::vector<std::string>{
           "../secret.txt", "..", "sub/../../secret.txt", "/etc/passwd",
           (root_ / "secret.txt").string(), "link.txt", "sub/up/secret.txt", "", "missing.txt"})
    EXPECT_FALSE(CustomListFilter::New(base(), path, "x").has_value()) << path;
  // These all normalize to "ok.txt": a ".." is accepted as long as it does not climb out of the
  // folder.
  for (const char* path : {"ok.txt", "./ok.txt", "sub/../ok.txt", "sub//../ok.txt"})
    EXPECT_TRUE(CustomListFilter::New(base(), path, "x").has_value()) << path;
  // A link that stays inside the folder is fine.
  fs::create_symlink(base() / "ok.txt", base() / "sub" / "inner.txt");
  EXPECT_TRUE(CustomListFilter::New(base(), "sub/inner.txt", "x").has_value());

  // Load says why.
  const struct {
    std::string path;
    std::string error;
  } refusals[] = {
      {"../secret.txt", "custom list ../secret.txt lies outside its folder"},
      {"link.txt", "custom list link.txt lies outside its folder"},
      {"", "custom list path is empty"},
      {"missing.txt", "read custom list " + (base() / "missing.txt").string() + ": "},
  };
  for (const auto& r : refusals) {
    auto loaded = CustomListFilter::Load(base(), r.path, "x");
    ASSERT_FALSE(loaded.ok()) << r.path;
    // Only the beginning is compared, because for the missing file the system's own wording
    // follows.
    EXPECT_TRUE(loaded.error().message().starts_with(r.error)) << loaded.error().message();
  }
  EXPECT_EQ(CustomListFilter::Load(base(), "ok.txt", "x")->entries(),
            std::vector<std::string>{"fine"});
}

TEST_F(CustomListTest, TenThousandEntriesOverALongText) {
  std::string list, text;
  for (int i = 0; i < 10000; ++i)
    list += "entry" + std::to_string(i) + " word\n";
  // Each repetition holds two hits. "entry1 wordy" fails at the "y" after "word", and "ÉNTRY7"
  // does not start with a plain "e", so neither counts.
  while (text.size() < 200 * 1024)
    text += "Entry42 Word and entry9999 word, entry1 wordy ÉNTRY7 WORD; ";
  const Found found = Find(list, text);
  ASSERT_FALSE(found.empty());
  std::size_t hits = 0;
  for (const auto& [start, end, t] : found)
    hits += t == "Entry42 Word" || t == "entry9999 word";
  // Equal counts mean nothing but the two expected phrases was found; the even total below fits
  // one of each per repetition.
  EXPECT_EQ(hits, found.size());
  EXPECT_EQ(found.size() % 2, 0u);
}

}  // namespace
}  // namespace filtermanager
