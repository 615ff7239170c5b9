#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"

namespace base {
namespace {

// A tree built through the reader, to set beside the one ParseJson builds from the same text.
bool Read(JsonReader& r, Json& out) {
  switch (r.Peek()) {
    case JsonReader::Kind::kNull:
      out = nullptr;
      return r.Null();
    case JsonReader::Kind::kBool: {
      bool b = false;
      if (!r.Bool(b)) return false;
      out = b;
      return true;
    }
    case JsonReader::Kind::kNumber: {
      JsonReader::Number n;
      if (!r.ReadNumber(n)) return false;
      if (n.type == JsonReader::Number::Type::kInt) out = n.i;
      if (n.type == JsonReader::Number::Type::kUint) out = n.u;
      if (n.type == JsonReader::Number::Type::kFloat) out = n.d;
      return true;
    }
    case JsonReader::Kind::kString: {
      std::string s;
      if (!r.String(s)) return false;
      out = s;
      return true;
    }
    case JsonReader::Kind::kArray:
      out = Json::array();
      if (!r.BeginArray()) return false;
      while (r.NextElement()) {
        Json item;
        if (!Read(r, item)) return false;
        out.push_back(std::move(item));
      }
      return !r.failed();
    case JsonReader::Kind::kObject: {
      out = Json::object();
      if (!r.BeginObject()) return false;
      std::string_view key;
      while (r.NextKey(key)) {
        std::string name(key);
        Json value;
        if (!Read(r, value)) return false;
        out[name] = std::move(value);
      }
      return !r.failed();
    }
    case JsonReader::Kind::kInvalid:
      break;
  }
  return false;
}

Result<Json> ReadAll(std::string_view text) {
  JsonReader r(text);
  Json out;
  if (!Read(r, out) || !r.Finish()) return Error(r.error());
  return out;
}

// Reading a whole text, and skipping it, take and refuse what ParseJson takes and refuses, with
// the same values (number kinds included) and the same error texts.
TEST(JsonReader, AgreesWithTheTreeParser) {
  const std::string deep(kMaxJsonDepth, '[');
  const std::string shut(kMaxJsonDepth, ']');
  const std::vector<std::string> texts = {
      // Values and white space.
      "null", " true ", "false", "\t\r\n{}\n", "[]", R"({"a":[1,{"b":null}],"c":"d"})",
      R"({"a":1,"a":2})", "\xEF\xBB\xBF{\"bom\":1}",
      // Numbers of every kind and edge.
      "0", "-0", "12", "-12", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616", "1.5", "-0.25e-3",
      "1E400", "1e-400", "2.0", "1e2",
      // Strings: escapes, surrogate pairs, UTF-8 that is whole and that is not.
      R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u0041\u00e9\u20ac\ud83d\ude00")", R"("\u0000")",
      "\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\"", R"("\ud83d")", R"("\ude00")",
      R"("\ud83d\u0041")", R"("\x41")", R"("\u12G4")", "\"\xC3\"", "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xFF\"", "\"tab\there\"", "\"line\nbreak\"",
      std::string("\"nul\0byte\"", 10),
      // The same past the first eight bytes, where the text is scanned a word at a time.
      R"("0123456789abcdef\"q\\ \u00e9 tail of the text")", "\"0123456789\x01abc\"",
      "\"0123456789 caf\xC3\xA9 0123456789\"", "\"0123456789 \xC3 0123456789\"",
      "\"01234567\x7F89abcdefgh\"", "\"0123456789abcdefgh",
      // Malformed.
      "", " ", "{", "[1,]", "[,1]", "{,}", R"({"a":1,})", R"({"a" 1})", R"({a:1})", "[1 2]", "01",
      "1.", ".5", "-", "1e", "+1", "tru", "nul", "NaN", "[1]x", "{} {}", "'a'", R"({"a":"b")",
      "\"open",
      // Nesting at the limit and past it, also where the text breaks off.
      deep + shut, "[" + deep + shut + "]", "[" + deep, deep + "x"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size() > 60 ? text.substr(0, 60) + "..." : text);
    auto tree = ParseJson(text);
    auto read = ReadAll(text);
    ASSERT_EQ(read.ok(), tree.ok()) << (read.ok() ? "" : read.error().message());
    if (tree.ok()) {
      EXPECT_EQ(*read, *tree);
      EXPECT_EQ(read->dump(), tree->dump());  // the number kinds too
    } else if (text.size() != deep.size() + 1 || text.back() != 'x') {
      // A text both too deep and malformed may be refused for either.
      EXPECT_EQ(read.error().message(), tree.error().message());
    }
    JsonReader skipping(text);
    std::string_view raw;
    const bool skipped = skipping.Skip(raw) && skipping.Finish();
    EXPECT_EQ(skipped, tree.ok());
    if (skipped) EXPECT_EQ(ParseJson(raw).value_or(Json()), *tree);
  }
}

TEST(JsonReader, NumbersAsATreeReadsThemIntoWholeNumbers) {
  struct Case {
    const char* text;
    bool integer;
    std::int64_t value;
  };
  const Case cases[] = {
      {"42", true, 42},
      {"-7", true, -7},
      {"18446744073709551615", true, -1},  // unsigned, wrapped
      {"2.9", false, 2},
      {"-2.9", false, -2},
      {"1e300", false, std::numeric_limits<std::int64_t>::max()},
      {"-1e300", false, std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    JsonReader r(c.text);
    JsonReader::Number n;
    ASSERT_TRUE(r.ReadNumber(n)) << c.text;
    EXPECT_EQ(n.integer(), c.integer) << c.text;
    EXPECT_EQ(n.AsInt64(), c.value) << c.text;
  }
}

TEST(JsonReader, AValueOfAnotherKindFailsTheReaderForGood) {
  JsonReader r(R"({"a":"text","b":[1]})");
  ASSERT_TRUE(r.BeginObject());
  std::string_view key;
  ASSERT_TRUE(r.NextKey(key));
  EXPECT_EQ(key, "a");
  EXPECT_EQ(r.Peek(), JsonReader::Kind::kString);
  bool b = false;
  EXPECT_FALSE(r.Bool(b));
  EXPECT_TRUE(r.failed());
  EXPECT_FALSE(r.NextKey(key));
  EXPECT_FALSE(r.Finish());
  EXPECT_EQ(r.error(), "invalid JSON");
}

}  // namespace
}  // namespace base
