/*
 * Runs ParseMediaType over two tables, one of texts that must parse and one of texts that must
 * fail. Accepted rows compare the type and the whole parameter map, so an extra parameter fails
 * too; refused rows compare the full error message, so rewording one in the parser means changing
 * it here.
 */
#include "platform/image/media_type.h"

#include <gtest/gtest.h>

namespace platform::image {
namespace {

TEST(MediaTypeTest, TypesAndParameters) {
  struct Case {
    std::string_view text;
    std::string_view type;
    std::map<std::string, std::string> parameters;
  };
  // The quoted `name` row holds a ";" inside its value, which must not start a new parameter. Its
  // `x` shows that a quoted empty value is accepted.
  const Case cases[] = {
      {"image/png", "image/png", {}},
      {"  Image/PNG ; q=1", "image/png", {{"q", "1"}}},
      {"PNG", "png", {}},
      {"text/plain; Charset=UTF-8; format=Flowed",
       "text/plain",
       {{"charset", "UTF-8"}, {"format", "Flowed"}}},
      {R"(image/jpeg; name="a \"b\"; c"; x="")",
       "image/jpeg",
       {{"name", R"(a "b"; c)"}, {"x", ""}}},
      // A backslash before an ordinary character is kept.
      {R"(a/b; p="c:\dir")", "a/b", {{"p", R"(c:\dir)"}}},
      {"image/webp;", "image/webp", {}},
      {"image/webp ;  ", "image/webp", {}},
      {"image/svg+xml;a=1;b=2", "image/svg+xml", {{"a", "1"}, {"b", "2"}}},
  };
  for (const auto& c : cases) {
    auto parsed = ParseMediaType(c.text);
    // Ends the test at the first row that fails to parse, before `parsed` is read as a value.
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->type, c.type) << c.text;
    EXPECT_EQ(parsed->parameters, c.parameters) << c.text;
  }
}

TEST(MediaTypeTest, MalformedTextsFail) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // "q=1 r=2" fails because the second parameter lacks its ";", and "; ;" because only a final ";"
  // may stand alone. "Q=2" repeats "q" once names are lower-cased.
  const Case cases[] = {
      {"", "no media type"},
      {"  ; q=1", "no media type"},
      {"/png", "no media type"},
      {"image png", "expected slash after first token"},
      {"image/", "expected token after slash"},
      {"image/png/x", "unexpected content after media subtype"},
      {"image/p ng", "unexpected content after media subtype"},
      {"image/png; q", "invalid media parameter"},
      {"image/png; =1", "invalid media parameter"},
      {"image/png; q=", "invalid media parameter"},
      {"image/png; q=1 r=2", "invalid media parameter"},
      {"image/png; ;", "invalid media parameter"},
      {"image/png; q=\"open", "invalid media parameter"},
      {"image/png; q=\"a\nb\"", "invalid media parameter"},
      {"image/png; q=1; Q=2", "duplicate parameter name"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseMediaType(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace platform::image
