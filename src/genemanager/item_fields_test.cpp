/*
 * Table-driven checks of the derived item fields, with no fixture or shared state. Each test walks
 * a list of inputs and prints the failing one, so a new case is one more row. The Base64 tests
 * belong together: a plain version that DecodeFlowText refuses must come back unchanged from
 * DecodeFlowVersion.
 */
#include "genemanager/item_fields.h"

#include <gtest/gtest.h>

namespace genemanager {
namespace {

TEST(ResourceURI, EscapesTheNameAsOnePathSegment) {
  const struct {
    // A std::string rather than a char pointer, because the row with an embedded NUL passes its
    // length of 5; a pointer would end at "nul".
    std::string name;
    std::string uri;
  } cases[] = {
      {"notes", "orlune-resource:///notes"},
      {"my notes", "orlune-resource:///my%20notes"},
      {"a/b", "orlune-resource:///a%2Fb"},
      {"user:me@host", "orlune-resource:///user:me@host"},
      {"-_.~$&+:=@", "orlune-resource:///-_.~$&+:=@"},
      {"a;b,c?d#e%f", "orlune-resource:///a%3Bb%2Cc%3Fd%23e%25f"},
      {"..", "orlune-resource:///.."},
      {"café 😀", "orlune-resource:///caf%C3%A9%20%F0%9F%98%80"},
      {std::string("nul\0x", 5), "orlune-resource:///nul%00x"},
      {"", "orlune-resource:///"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResourceURI(c.name), c.uri) << c.name;
}

TEST(FlowText, DecodesPaddedStandardBase64Only) {
  const struct {
    std::string text;
    const char* plain;  // nullptr: refused
  } cases[] = {
      {"RWRnZSBGbG93", "Edge Flow"},
      {"QSBmbG93IGZvciB0ZXN0cw==", "A flow for tests"},
      {"e30=", "{}"},
      {"", ""},
      {"e30", nullptr},       // padding missing
      {"!!!!", nullptr},      // not the alphabet
      {"ab-_", nullptr},      // the URL alphabet
      {"YQ==YQ==", nullptr},  // padding inside
      {"1.0.0", nullptr},     // a version as genes write it
  };
  for (const auto& c : cases) {
    auto plain = DecodeFlowText(c.text);
    if (c.plain == nullptr) {
      EXPECT_FALSE(plain.ok()) << c.text;
    } else {
      // Has to be an ASSERT: the next line dereferences the result, which needs a value.
      ASSERT_TRUE(plain.ok()) << c.text << ": " << plain.error().message();
      EXPECT_EQ(*plain, c.plain);
    }
  }
}

// Covers the different ways to the fallback: "1.2.0" is not Base64 because of its dots, the empty
// text decodes to nothing, and the last two rows decode but fail the text checks.
TEST(FlowVersion, IsDecodedFromBase64OfPrintableTextElseKept) {
  const struct {
    const char* text;
    const char* version;
  } cases[] = {
      {"MS4yLjA=", "1.2.0"},  // as the builder embeds it
      {"1.2.0", "1.2.0"},     // as a hand-written gene hands it over
      {"", ""},
      {"1234", "1234"},  // Base64 of bytes that are no text
      {"AAE=", "AAE="},  // Base64 of control characters
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeFlowVersion(c.text), c.version) << c.text;
}

TEST(SettingTypes, AreTheSixExactNames) {
  for (const char* type : {"string", "text", "number", "boolean", "range", "list"})
    EXPECT_TRUE(GeneSettingTypes().contains(std::string_view(type))) << type;
  // Near misses: wrong case, an unknown word, the empty name and a trailing space, so neither
  // trimming nor case folding may creep in.
  for (const char* type : {"String", "invalid", "", "string "})
    EXPECT_FALSE(GeneSettingTypes().contains(std::string_view(type))) << type;
}

}  // namespace
}  // namespace genemanager
