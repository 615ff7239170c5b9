/*
 * Checks the text helpers and the UTF-8 functions against fixed expected strings. Most tests run a
 * table of inputs in a loop and attach the input to the failure message, so a broken row can be
 * told from the others. The duration tests also feed FormatDuration's output back through
 * ParseDuration. The local time test changes the process-wide TZ variable and puts it back at the
 * end.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "base/utf8.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// Covers both sides of the unit changes, the zero minutes and seconds that are kept, and the most
// negative count, whose magnitude does not fit in a signed 64-bit value.
TEST(FormatDuration, CompactForms) {
  const struct {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\u00b5s"},
      {1500us, "1.5ms"},
      {300ms, "300ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {120s, "2m0s"},
      {290s, "4m50s"},
      {3600s, "1h0m0s"},
      {3661001ms, "1h1m1.001s"},
      {-1s, "-1s"},
      {-1500ns, "-1.5\u00b5s"},
      {std::chrono::nanoseconds(1'000'000'001), "1.000000001s"},
      {std::chrono::nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(ParseDuration, ReadsTheCompactFormsAndRefusesTheRest) {
  const struct {
    const char* text;
    std::optional<std::chrono::nanoseconds> want;
  } cases[] = {
      {"0", 0ns},
      {"1.5s", 1500ms},
      {"1m30s", 90s},
      {"2h45m", 2h + 45min},
      {"+5s", 5s},
      {"-1.5h", -90min},
      {"300ms", 300ms},
      {"1us", 1us},
      {"1\u00b5s", 1us},
      {"1.000000001s", 1000000001ns},
      {".5s", 500ms},
      {"1.s", 1s},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds(std::numeric_limits<int64_t>::max())},
      {"-2562047h47m16.854775808s", std::chrono::nanoseconds(std::numeric_limits<int64_t>::min())},
      {"2562047h47m16.854775808s", std::nullopt},
      {"1000000000000000s", std::nullopt},
      {"99999999999999999999ns", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"5", std::nullopt},
      {"1d", std::nullopt},
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"1s 2s", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.text);
    if (c.want) {
      // An assertion rather than an expectation, since the next line reads the value and must not
      // do so on an error.
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
      EXPECT_EQ(got->count(), c.want->count()) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      // The message must quote the whole input, sign included, not just the part left when parsing
      // stopped.
      EXPECT_EQ(got.error().message(), "invalid duration " + Quote(c.text));
    }
  }
  // What FormatDuration writes reads back.
  for (std::chrono::nanoseconds d : {1ns, 1500ns, 250000000ns, 90000000000ns, -1500000000ns})
    EXPECT_EQ(ParseDuration(FormatDuration(d)).value(), d);
}

TEST(FormatRfc3339NanoLocal, WritesTheZoneOffsetAndDropsTrailingZeros) {
  using namespace std::chrono;
  // A null pointer means TZ was not set at all, which differs from an empty value, so the two
  // cases are restored separately below.
  const char* saved = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate the string that getenv returned.
  const std::string before = saved != nullptr ? saved : "";
  // The rows cover a summer offset (10:00 UTC is 12:00 in Berlin in July) and a negative one with
  // a half hour that moves the date back: midnight less 3:30 is 20:30 the day before.
  struct Case {
    const char* tz;
    sys_time<nanoseconds> at;
    const char* want;
  } cases[] = {
      {"UTC", sys_days{2026y / 1 / 2} + 3h + 4min + 5s, "2026-01-02T03:04:05Z"},
      {"Europe/Berlin", sys_days{2026y / 7 / 1} + 10h + 500ms, "2026-07-01T12:00:00.5+02:00"},
      {"America/St_Johns", sys_days{2026y / 1 / 1} + 1ns, "2025-12-31T20:30:00.000000001-03:30"},
      // Before 1970 the fraction still counts forward from the whole second.
      {"UTC", sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 250ms, "1969-12-31T23:59:59.25Z"},
  };
  // localtime_r need not read TZ again by itself, so tzset follows every change of the variable.
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    // An expectation, so a failing row does not leave the test before TZ is restored.
    EXPECT_EQ(FormatRfc3339NanoLocal(c.at), c.want) << c.tz;
  }
  if (saved != nullptr) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(Quote, EscapesControlAndInvalidBytes) {
  // The input is a std::string because one row holds a zero byte and needs its explicit length of
  // 5; a plain C string would end at "nul".
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\r\a\b\f\v", R"("a\nb\tc\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad \xff byte", R"("bad \xff byte")"},
      {"cut \xe2\x82", R"("cut \xe2\x82")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(TrimASCII, DropsTheGivenBytesAtBothEndsOnly) {
  EXPECT_EQ(TrimASCII(" \t\r\n a b \v\f"), "a b");
  EXPECT_EQ(TrimASCII(" \t "), "");
  EXPECT_EQ(TrimASCII(""), "");
  // The no-break space is the two bytes C2 A0, neither of which is in the default set; TrimSpace
  // is the function that removes it.
  EXPECT_EQ(TrimASCII("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0") << "no Unicode blanks";
  EXPECT_EQ(TrimASCII("--a-b--", "-"), "a-b");
}

TEST(EscapeHTML, WritesTheFiveSpecialCharactersAsReferences) {
  // The input already holds "&amp;", which must come out as "&amp;amp;": the text is escaped as it
  // stands, without looking for existing references.
  EXPECT_EQ(EscapeHTML(R"(<a href="x" title='y'>&amp;</a> ok)"),
            "&lt;a href=&#34;x&#34; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt; ok");
  EXPECT_EQ(EscapeHTML(""), "");
}

TEST(Utf8, RepairReplacesEachBadByte) {
  EXPECT_EQ(ToValidUtf8("ok \xc3\xa9"), "ok \xc3\xa9");
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  EXPECT_EQ(ToValidUtf8("a\xff"
                        "b"),
            "a\xef\xbf\xbd"
            "b");
  // C0 AF would decode to 0x2F, which fits in one byte. C0 is refused for that and AF cannot start
  // a sequence, so two replacements appear.
  EXPECT_EQ(ToValidUtf8("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd") << "overlong form";
  EXPECT_EQ(ToValidUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd") << "surrogate";
  // These bytes add up to 0x110000, one past the last code point.
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80")) << "above U+10FFFF";
  // Blanks of one, two and three bytes at the ends go, while the single space between the letters
  // stays.
  EXPECT_EQ(TrimSpace("\xc2\xa0 \t x y\n\xe2\x80\x83"), "x y");
  EXPECT_EQ(TrimSpace("\xe2\x80\x83"), "");
  EXPECT_EQ(TrimSpace("a\xff"), "a\xff") << "a bad last byte is kept";
  std::string back;
  AppendUtf8(back, U'\U0001F600');
  EXPECT_EQ(back, "\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace base
