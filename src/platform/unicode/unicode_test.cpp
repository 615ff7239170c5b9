/*
 * Checks decoding, case mapping, character properties and column widths, mostly with tables of
 * inputs and expected results. The last test compares the width table with ICU over the whole code
 * point range.
 */
#include "platform/unicode/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace platform::unicode {
namespace {

TEST(UnicodeTest, DecodeCountsEveryBadByteAsOneReplacement) {
  struct Case {
    std::string_view text;
    char32_t value;
    std::size_t size;
  };
  const Case cases[] = {
      {"", kReplacementCharacter, 0},
      {"a", U'a', 1},
      {"\xC3\xA9", U'é', 2},
      {"\xF0\x9F\x98\x80", U'😀', 4},
      {"\xFF", kReplacementCharacter, 1},
      {"\xC3", kReplacementCharacter, 1},          // cut
      {"\xE2\x82x", kReplacementCharacter, 1},     // a cut sequence is one bad byte at a time
      {"\xC0\xAF", kReplacementCharacter, 1},      // overlong
      {"\xED\xA0\x80", kReplacementCharacter, 1},  // surrogate
  };
  // A bad byte must still report size 1, or a loop that advances by size would never end; only the
  // empty text gives 0.
  for (const auto& c : cases) {
    const CodePoint cp = DecodeFirst(c.text);
    EXPECT_EQ(cp.value, c.value) << c.text;
    EXPECT_EQ(cp.size, c.size) << c.text;
  }
}

TEST(UnicodeTest, CaseMappings) {
  struct Case {
    std::string_view text, lower, upper, upper_full;
  };
  // The literals around the bad byte are split because a hex escape would take the following b as
  // another digit. That byte grows to the three bytes of U+FFFD.
  const Case cases[] = {
      {"Hello World", "hello world", "HELLO WORLD", "HELLO WORLD"},
      {"\u212A", "k", "\u212A", "\u212A"},  // Kelvin sign
      {"\u0130stanbul", "istanbul", "\u0130STANBUL", "\u0130STANBUL"},
      {"stra\u00DFe", "stra\u00DFe", "STRA\u00DFE", "STRASSE"},
      {"\u00C9T\u00C9", "\u00E9t\u00E9", "\u00C9T\u00C9", "\u00C9T\u00C9"},
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b",
       "A\uFFFD"
       "B",
       "A\uFFFD"
       "B"},
      {"\U0001F600x", "\U0001F600x", "\U0001F600X", "\U0001F600X"},
      {"\u01C5", "\u01C6", "\u01C4", "\u01C4"},  // title case letter
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToLower(c.text), c.lower) << c.text;
    EXPECT_EQ(ToUpper(c.text), c.upper) << c.text;
    EXPECT_EQ(ToUpperFull(c.text), c.upper_full) << c.text;
  }
  // Both mappings lead from a non-ASCII character to an ASCII letter.
  EXPECT_EQ(ToLower(U'\u212A'), U'k');
  EXPECT_EQ(ToUpper(U'\u017F'), U'S');  // long s
}

TEST(UnicodeTest, Properties) {
  for (char32_t cp : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u2003',
                      U'\u2028', U'\u3000'})
    EXPECT_TRUE(IsWhiteSpace(cp)) << static_cast<unsigned>(cp);
  // U+200B and U+FEFF are format characters despite their names, without the White_Space property.
  for (char32_t cp : {U'a', U'\u200B', U'\uFEFF', kReplacementCharacter})
    EXPECT_FALSE(IsWhiteSpace(cp)) << static_cast<unsigned>(cp);

  for (char32_t cp : {U'-', U'\'', U'.', U',', U'(', U'_', U'\u00AB', U'\u2019', U'\u3002'})
    EXPECT_TRUE(IsPunctuation(cp)) << static_cast<unsigned>(cp);
  // Plus and dollar are symbols in Unicode, not punctuation.
  for (char32_t cp : {U'+', U'$', U'a', U'1', U' ', U'\U0001F600'})
    EXPECT_FALSE(IsPunctuation(cp)) << static_cast<unsigned>(cp);

  for (char32_t cp : {U'A', U'\u00C9', U'\u0130', U'\u212A'})
    EXPECT_TRUE(IsUpper(cp)) << static_cast<unsigned>(cp);
  // U+01C5 is title case, a category of its own beside Lu.
  for (char32_t cp : {U'a', U'1', U'\u01C5', U'\u00DF'})
    EXPECT_FALSE(IsUpper(cp)) << static_cast<unsigned>(cp);
}

TEST(UnicodeTest, ColumnWidths) {
  struct Case {
    char32_t cp;
    int width;
  };
  // U+FF61 is a halfwidth form, so it takes one column although its block also holds fullwidth
  // ones such as U+FF21.
  for (const Case& c : {Case{U'a', 1},
                        {U'\u00E9', 1},
                        {U'\u2713', 1},
                        {U'\u00A0', 1},
                        {U'\u0301', 0},
                        {U'\u0308', 0},
                        {U'\u65E5', 2},
                        {U'\uFF21', 2},
                        {U'\uAC00', 2},
                        {U'\U0001F600', 2},
                        {U'\uFF61', 1}})
    EXPECT_EQ(ColumnWidth(c.cp), c.width) << static_cast<unsigned>(c.cp);
}

// The widths come from a table written from ICU's properties: every code
// point agrees with the ICU linked here.
TEST(UnicodeTest, ColumnWidthTableAgreesWithIcu) {
  int differ = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const int width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    // The combining class is tested first: U+3099 is both a combining mark and East Asian Wide,
    // and must get 0.
    const int want = u_getCombiningClass(c) != 0                     ? 0
                     : width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2
                                                                     : 1;
    // The counter moves only on a mismatch. The first five are printed, so a stale table does not
    // flood the log, while the final check still sees the full count.
    if (ColumnWidth(static_cast<char32_t>(c)) != want && ++differ <= 5)
      ADD_FAILURE() << "U+" << std::hex << c << ": src/platform/unicode/make-width-table";
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace platform::unicode
