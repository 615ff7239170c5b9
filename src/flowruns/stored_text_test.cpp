/*
 * Checks that texts survive BrotliCompress and BrotliDecompress, which marker byte they get on
 * either side of the 128-byte limit, and what comes back when the stored bytes are damaged.
 */
#include "flowruns/stored_text.h"

#include <gtest/gtest.h>

#include <string>

namespace flowruns {
namespace {

TEST(StoredText, ShortTextsStayRawLongerOnesAreCompressed) {
  const struct {
    std::string text;
    char marker;  // '\xff' for no bytes at all
  } cases[] = {
      {"", '\xff'},
      {"a", '\x00'},
      {std::string(127, 'x'), '\x00'},
      {std::string(128, 'x'), '\x01'},
      {"Grüße 😀 " + std::string(200, 'y'), '\x01'},
  };
  for (const auto& c : cases) {
    const std::string stored = BrotliCompress(c.text);
    if (c.marker == '\xff') {
      EXPECT_TRUE(stored.empty());
    } else {
      ASSERT_FALSE(stored.empty());
      EXPECT_EQ(stored[0], c.marker) << c.text.size();
    }
    if (c.marker == '\x00') EXPECT_EQ(stored.substr(1), c.text);
    // Even 128 equal letters, the shortest text that is compressed here, must shrink with the
    // marker byte counted in.
    if (c.marker == '\x01') EXPECT_LT(stored.size(), c.text.size());
    EXPECT_EQ(BrotliDecompress(stored), c.text) << c.text.size();
  }
}

TEST(StoredText, ADamagedStreamReadsAsItsRawBytes) {
  std::string stored = BrotliCompress(std::string(300, 'z'));
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string("\x01") + "not brotli at all"},
      {"cut short", stored.substr(0, stored.size() / 2)},
      {"trailing bytes", stored + "tail"},
      {"unknown marker", std::string("\x07") + "abc"},
  };
  for (const auto& c : cases) {
    // The whole remainder is expected, so "tail" behind an intact stream spoils the decode and the
    // compressed bytes come back, not the 300 letters.
    EXPECT_EQ(BrotliDecompress(c.bytes), c.bytes.substr(1)) << c.name;
  }
}

}  // namespace
}  // namespace flowruns
