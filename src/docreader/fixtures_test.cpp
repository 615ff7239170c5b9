// Every fixture made by make-fixtures against the Markdown checked for it.
#include <gtest/gtest.h>

#include <filesystem>

#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

TEST(DocReaderFixtures, EachFixtureGivesItsExpectedMarkdown) {
  const std::filesystem::path expected = testing::Fixture("expected");
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(expected)) {
    const std::string fixture = entry.path().stem().string();  // sample.pdf.md -> sample.pdf
    std::string want = testing::ReadFixture("expected/" + entry.path().filename().string());
    // Only one newline is dropped, so further blank lines at the end of an expected file still
    // count in the comparison.
    if (want.ends_with('\n')) want.pop_back();
    auto md = Convert(base::Background(), testing::Fixture(fixture));
    // ASSERT stops here because the next line reads the value; a mere mismatch lets the loop go
    // on.
    ASSERT_TRUE(md.ok()) << fixture << ": " << md.error().message();
    EXPECT_EQ(*md, want) << fixture;
    ++seen;
  }
  // Pins the count, so an incomplete directory cannot pass unnoticed.
  EXPECT_EQ(seen, 33);
}

}  // namespace
}  // namespace docreader
