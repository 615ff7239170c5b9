/*
 * Checks the strategies through ApplyStrategy, and the condition evaluator and the fake-value
 * generators directly. The strategy tests build a Fixture, whose context keeps counters,
 * redactions and cached fakes between calls, so the order of the calls in a test can matter.
 * Expected digests and ciphertexts come from outside the code: the Shell helper runs openssl,
 * base64 and sha256sum, which must be installed. Random output is checked by its shape, or by
 * counts over many draws.
 */
#include "filtermanager/strategy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "filtermanager/anonymizers.h"
#include "filtermanager/condition.h"
#include "filtermanager/name_lists.h"
#include "platform/crypto/crypto.h"
#include "platform/unicode/unicode.h"

namespace filtermanager {
namespace {

Span MakeSpan(std::string text, FilterType type = "email", double confidence = 1.0) {
  Span s;
  s.text = std::move(text);
  s.end = s.text.size();
  s.filter_type = std::move(type);
  s.confidence = confidence;
  return s;
}

FilterStrategy Strategy(std::string name) {
  FilterStrategy s;
  s.strategy = std::move(name);
  return s;
}

// `policy` must stay above `ctx`, which is built from it. Both refer to one Policy, so a test can
// set `policy->crypto` or `policy->fpe` later and the next call sees it.
struct Fixture {
  PolicyPtr policy = std::make_shared<Policy>("test");
  FilterContext ctx{"ctx-1", policy, "doc-1"};
  StrategyApplier applier;

  base::Result<StrategyOutcome> Apply(Span& span, const FilterStrategy& strategy) {
    return applier.ApplyStrategy(ctx, span, strategy);
  }
  // For calls that must succeed and apply. The span is dropped afterwards, so tests that look at
  // its fields or at an error use Apply instead.
  std::string Replace(std::string text, const FilterStrategy& strategy, FilterType type = "email") {
    Span span = MakeSpan(std::move(text), std::move(type));
    auto outcome = Apply(span, strategy);
    EXPECT_TRUE(outcome.ok()) << outcome.error().message();
    EXPECT_TRUE(span.applied);
    return outcome.ok() ? outcome.value().replacement : std::string();
  }
};

// Output of a shell command; the test fails when it does not succeed.
std::string Shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
    out.append(buffer, n);
  // release() takes the pipe from the unique_ptr, so that pclose runs once and its exit status can
  // be checked.
  EXPECT_EQ(pclose(pipe.release()), 0) << command;
  // sha256sum ends its line with two blanks and a dash, its name for standard input; trimming
  // leaves the bare digest. Hex and base64 text does not end in these characters.
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '-'))
    out.pop_back();
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = platform::unicode::DecodeFirst(s.substr(i));
    // The decoder gives the replacement character for bytes it cannot decode. The same character
    // properly written, as EF BF BD, is valid text and must pass.
    if (cp.value == platform::unicode::kReplacementCharacter && s.substr(i, 3) != "\xEF\xBF\xBD")
      return false;
    i += cp.size;
  }
  return true;
}

TEST(Conditions, TableOfCases) {
  struct Case {
    std::string condition;
    std::string text;
    double confidence;
    bool want;
  };
  // Unknown keywords and operators count as true, so such a condition lets the strategy run. The
  // last row proves that " and " is split first: "token == z" is false for "y", which settles the
  // result. Split at " or " first, the unknown part "something" would make the whole true.
  const std::vector<Case> cases = {
      {"", "x", 1, true},
      {"   \t ", "x", 1, true},
      {"confidence >= 0.9", "x", 0.9, true},
      {"confidence > 0.9", "x", 0.9, false},
      {"confidence <= 0.5", "x", 0.6, false},
      {"confidence < 0.95", "x", 0.9, true},
      {"confidence == 1", "x", 1, true},
      {"confidence != 1", "x", 1, false},
      {"confidence > abc", "x", 0.1, true},  // unreadable number counts as 0
      {"confidence > abc", "x", 0.0, false},
      {"confidence ~ 3", "x", 0.0, true},  // unknown operator
      {"colour == red", "x", 0, true},     // unknown keyword
      {"TOKEN == abc", "abc", 1, true},    // keyword in any case
      {"TOKEN == abc", "abd", 1, false},
      {"token == Abc", "Abc", 1, true},
      {"token == Abc and confidence > 0", "Abc", 1, false},  // operand became abc
      {"token == 'Abc'", "Abc", 1, true},
      {"token == \"Abc\" ", "Abc", 1, true},
      {"token != Abc", "Abc", 1, false},
      {"token startswith ab", "abc", 1, true},
      {"token STARTSWITH bc", "abc", 1, false},
      {"token endswith bc", "abc", 1, true},
      {"token contains b", "abc", 1, true},
      {"token contains z", "abc", 1, false},
      {"token matches z", "abc", 1, true},  // unknown string operator
      {"context == ctx-1", "x", 1, true},
      {"context != ctx-1", "x", 1, false},
      {"token == a or token == b", "b", 1, true},
      {"token == a or token == c", "b", 1, false},
      {"confidence > 0.5 and confidence < 0.8", "x", 0.7, true},
      {"confidence > 0.5 and confidence < 0.8", "x", 0.9, false},
      // " and " first: the second part "b or c" is a single, unknown condition.
      {"token == z and colour or something", "z", 1, true},
      {"token == z and colour or something", "y", 1, false},
  };
  for (const auto& c : cases) {
    Span span = MakeSpan(c.text, "email", c.confidence);
    EXPECT_EQ(EvaluateCondition(c.condition, span, "ctx-1"), c.want)
        << "\"" << c.condition << "\" on " << c.text << " (" << c.confidence << ")";
  }
}

// Each type has its own counter, held by the context, so the person name starts at 1 after two
// emails. The dash in that type also checks that the counter is cut off behind the whole type.
TEST(Strategies, RedactCountsPerTypeAndRecords) {
  Fixture f;
  const FilterStrategy redact = Strategy("REDACT");
  EXPECT_EQ(f.Replace("a@b.c", redact), "<<<REDACTED-EMAIL-1>>>");
  EXPECT_EQ(f.Replace("d@e.f", redact), "<<<REDACTED-EMAIL-2>>>");
  EXPECT_EQ(f.Replace("Ann", redact, "person-name"), "<<<REDACTED-PERSON-NAME-1>>>");
  FilterStrategy custom = Strategy("REDACT");
  custom.redaction_format = "[%t/%n:%v|%l]";
  EXPECT_EQ(f.Replace("41", custom, "age"), "[age/1:41|]");
  // Built by hand, since Replace cannot set a classification. The "41" above took the first count
  // of this type, so this one is 2.
  Span span = MakeSpan("42 years old", "age");
  span.classification = "secret";
  EXPECT_EQ(f.Apply(span, custom).value().replacement, "[age/2:42 years old|secret]");
  // The map is keyed by type and count whatever the format: the text of the second age token is
  // found under "age-2".
  const RedactionMap map = f.ctx.GetRedactionMap();
  EXPECT_EQ(map.at("email-1"), "a@b.c");
  EXPECT_EQ(map.at("email-2"), "d@e.f");
  EXPECT_EQ(map.at("person-name-1"), "Ann");
  EXPECT_EQ(map.at("age-2"), "42 years old");
}

TEST(Strategies, LayoutStrategiesTable) {
  struct Case {
    std::string strategy;
    std::string text;
    std::string want;
    std::string mask_character = {};
    std::string mask_length = {};
    std::string truncate_position = {};
    int truncate_leave = 0;
  };
  // Lengths count bytes: "123456" has 6, so LAST_4 cuts at 2 and writes two stars. For the six
  // bytes of "abcdef", leaving 0, 6 or 9 returns the text whole. An empty `truncate_position` acts
  // as "leading".
  const std::vector<Case> cases = {
      {"MASK", "1234", "****"},
      {"MASK", "1234", "****", "", "same"},
      {"MASK", "1234", "****", "", "x"},
      {"MASK", "1234", "***", "", "3"},
      {"MASK", "1234", "****", "", "-3"},  // negative counts as absent
      {"MASK", "1234", "####", "#"},
      {"MASK", "12", "<><>", "<>"},
      {"MASK", "é", "**"},  // bytes, not characters
      {"LAST_4", "1234", "1234"},
      {"LAST_4", "123456", "**3456"},
      {"LAST_4", "ab€1", "**€1"},
      {"LAST_4", "a€12", "*€12"},  // the cut moves back to the start of €
      {"TRUNCATE", "abcdef", "abc***", "", "", "trailing", 3},
      {"TRUNCATE", "abcdef", "***def", "", "", "leading", 3},
      {"TRUNCATE", "abcdef", "***def", "", "", "", 3},
      {"TRUNCATE", "abcdef", "abcdef", "", "", "trailing", 0},
      {"TRUNCATE", "abcdef", "abcdef", "", "", "trailing", 6},
      {"TRUNCATE", "abcdef", "abcdef", "", "", "trailing", 9},
      {"TRUNCATE", "aé", "a**", "", "", "trailing", 2},
      {"TRUNCATE", "xéa", "*éa", "", "", "", 2},
      {"ABBREVIATE", "  new   york\tcity ", "N. Y. C."},
      {"ABBREVIATE", "", ""},
      {"ABBREVIATE", "straße ßig", "S. SS."},
      {"ZERO_LEADING", "123-45-6789", "000-45-6789"},
      {"ZERO_LEADING", "A123", "A123"},
      {"STATIC_REPLACE", "anything", ""},
  };
  Fixture f;
  for (const auto& c : cases) {
    FilterStrategy s = Strategy(c.strategy);
    s.mask_character = c.mask_character;
    s.mask_length = c.mask_length;
    s.truncate_position = c.truncate_position;
    s.truncate_leave_characters = c.truncate_leave;
    const std::string got = f.Replace(c.text, s);
    EXPECT_EQ(got, c.want) << c.strategy << " on " << c.text;
    // Guards the cuts: one inside € or é could still give the right byte count but would leave a
    // broken character.
    EXPECT_TRUE(IsValidUtf8(got)) << c.strategy << " on " << c.text;
  }
  FilterStrategy fixed = Strategy("STATIC_REPLACE");
  fixed.static_replacement = "[gone]";
  EXPECT_EQ(f.Replace("x", fixed), "[gone]");
  FilterStrategy huge = Strategy("MASK");
  // 99999999999 copies of a one-byte mask exceed the limit of 1048576 bytes, so the mask takes the
  // text's length, 3.
  huge.mask_length = "99999999999";
  EXPECT_EQ(f.Replace("abc", huge), "***");
}

TEST(Strategies, FalseConditionSkipsUnknownNameFails) {
  Fixture f;
  Span span = MakeSpan("abc");
  FilterStrategy s = Strategy("MASK");
  s.condition = "token == zzz";
  auto outcome = f.Apply(span, s);
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(span.applied);
  EXPECT_EQ(outcome.value().replacement, "abc");

  // Names are case-sensitive, so "mask" is unknown although "MASK" exists.
  auto unknown = f.Apply(span, Strategy("mask"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "unknown strategy: mask");
  // The first call left `applied` false, so true here proves that it is set even when the call
  // then fails on the name.
  EXPECT_TRUE(span.applied);
}

// An empty scope must act like "document". Each round builds a new fixture, because a fake cached
// by the round before would hide a wrong scope.
TEST(Strategies, RandomReplaceKeepsOneFakePerValueAndScope) {
  for (const std::string scope : {"document", "context", ""}) {
    Fixture f;
    FilterStrategy s = Strategy("RANDOM_REPLACE");
    s.replacement_scope = scope;
    const std::string first = f.Replace("a@b.c", s);
    // Cannot fail by chance: the email generator makes 19 characters and this text has 5.
    EXPECT_NE(first, "a@b.c");
    EXPECT_EQ(f.Replace("a@b.c", s), first) << scope;
    EXPECT_NE(f.Replace("x@y.z", s), first) << scope;
    // A fake value met again is left as it is.
    EXPECT_EQ(f.Replace(first, s), first) << scope;
    const bool context = scope == "context";
    EXPECT_EQ(f.ctx.anonymization_cache.GetContextReplacement("ctx-1", "a@b.c").has_value(),
              context);
    EXPECT_EQ(f.ctx.anonymization_cache.GetDocumentReplacement("doc-1", "a@b.c").has_value(),
              !context);
  }
  Fixture f;
  // A fake of one scope is not replaced again in the other.
  FilterStrategy context_scope = Strategy("RANDOM_REPLACE");
  context_scope.replacement_scope = "context";
  const std::string context_fake = f.Replace("a@b.c", context_scope);
  EXPECT_EQ(f.Replace(context_fake, Strategy("RANDOM_REPLACE")), context_fake);
  // No generator is registered for this type, so the fallback gives letters and digits, one for
  // each of the 9 characters; the dash is not kept.
  const std::string fake = f.Replace("Wibble-42", Strategy("RANDOM_REPLACE"), "custom-dictionary");
  EXPECT_TRUE(std::regex_match(fake, std::regex("[0-9A-Za-z]{9}"))) << fake;
}

// Compares the whole output, base64 included, with the openssl command for three key lengths. The
// text passes through a shell inside single quotes, so a new one must not hold a single quote.
TEST(Strategies, CryptoReplaceAgreesWithOpensslEnc) {
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  const std::vector<std::string> keys = {"2b7e151628aed2a6abf7158809cf4f3c",
                                         "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
                                         "603deb1015ca71be2b73aeff0857d77f1f352c073b6108d7"
                                         "2d9810a308f0e0f4"};
  // The third text fills one block of 16 bytes exactly, so padding adds a second whole block; the
  // last has characters of more than one byte.
  const std::vector<std::string> texts = {"", "a@b.c", "sixteen bytes!!!", "Zoë Müller 🙂"};
  for (const auto& key : keys) {
    for (const auto& text : texts) {
      Fixture f;
      f.policy->crypto = Crypto{key, iv};
      const std::string bits = std::to_string(key.size() * 4);
      const std::string want = Shell("printf '%s' '" + text + "' | openssl enc -aes-" + bits +
                                     "-cbc -K " + key + " -iv " + iv + " | base64 -w0");
      EXPECT_EQ(f.Replace(text, Strategy("CRYPTO_REPLACE")), want) << bits << " " << text;
    }
  }
  // SP 800-38A F.2.1, first block: the text's padding block follows it.
  Fixture f;
  f.policy->crypto = Crypto{keys[0], iv};
  const std::string block = {'\x6b', '\xc1', '\xbe', '\xe2', '\x2e', '\x40', '\x9f', '\x96',
                             '\xe9', '\x3d', '\x7e', '\x11', '\x73', '\x93', '\x17', '\x2a'};
  const auto ciphertext =
      platform::crypto::Base64Decode(f.Replace(block, Strategy("CRYPTO_REPLACE")));
  ASSERT_TRUE(ciphertext.has_value());
  // 16 bytes of text and 16 of padding. Only the first half is compared below, since the known
  // answer covers the block without padding.
  ASSERT_EQ(ciphertext->size(), 32u);
  EXPECT_EQ(platform::crypto::HexEncode(platform::crypto::ByteView(*ciphertext).first(16)),
            "7649abac8119b246cee98e9b12e9197d");
}

// Each row breaks one thing and leaves what is checked before it intact, so the expected message
// names that step. An error may describe the key material but not repeat it.
TEST(Strategies, CryptoAndFpeFailuresNeverShowKeys) {
  struct Case {
    std::optional<Crypto> crypto;
    std::string want;
  };
  const std::string key = "00112233445566778899aabbccddeeff";
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  const std::vector<Case> cases = {
      {std::nullopt, "crypto configuration required for CRYPTO_REPLACE strategy"},
      {Crypto{"zz112233445566778899aabbccddeeff", iv}, "invalid crypto key: "},
      {Crypto{key, "0001020q"}, "invalid crypto IV: "},
      {Crypto{key, "0001"}, "invalid crypto IV: IV must be 16 bytes"},
      {Crypto{"0011223344", iv}, "failed to create cipher: "},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.policy->crypto = c.crypto;
    Span span = MakeSpan("secret");
    auto outcome = f.Apply(span, Strategy("CRYPTO_REPLACE"));
    ASSERT_FALSE(outcome.ok()) << c.want;
    const std::string& message = outcome.error().message();
    EXPECT_TRUE(message.starts_with(c.want)) << message;
    if (c.crypto) {
      EXPECT_EQ(message.find(c.crypto->key.substr(2, 8)), std::string::npos) << message;
      EXPECT_EQ(message.find("0001020"), std::string::npos) << message;
    }
  }
  Fixture f;
  // The text needs digits: without them the strategy would return before it decodes the malformed
  // keys set below.
  Span span = MakeSpan("123");
  EXPECT_EQ(f.Apply(span, Strategy("FPE_ENCRYPT_REPLACE")).error().message(),
            "FPE configuration required for FPE_ENCRYPT_REPLACE strategy");
  f.policy->fpe = FPE{"xyz", "00"};
  EXPECT_TRUE(f.Apply(span, Strategy("FPE_ENCRYPT_REPLACE"))
                  .error()
                  .message()
                  .starts_with("invalid FPE key: "));
  f.policy->fpe = FPE{"00", "0g"};
  EXPECT_TRUE(f.Apply(span, Strategy("FPE_ENCRYPT_REPLACE"))
                  .error()
                  .message()
                  .starts_with("invalid FPE tweak: "));
  // Without digits the key is not even read.
  f.policy->fpe = FPE{"not hex", "not hex"};
  EXPECT_EQ(f.Replace("no digits here", Strategy("FPE_ENCRYPT_REPLACE")), "no digits here");
}

// Rebuilds the expected digits from a digest instead of stored output, which pins down the
// formula: the order of the hashed parts, digit values instead of characters, and the wrap at 256.
TEST(Strategies, FpeKeepsLayoutAndFollowsTheKeyedDigest) {
  Fixture f;
  f.policy->fpe = FPE{"000102", "ff"};
  const std::string text = "Tél 123-45-6789";
  const std::string out = f.Replace(text, Strategy("FPE_ENCRYPT_REPLACE"));
  ASSERT_EQ(out.size(), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    EXPECT_EQ(out[i] >= '0' && out[i] <= '9', digit) << i;
    if (!digit) {
      EXPECT_EQ(out[i], text[i]) << i;
    }
  }
  // The digest over key, tweak and digit values, computed apart.
  platform::crypto::Bytes input = {0x00, 0x01, 0x02, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto h = platform::crypto::Hash(platform::crypto::Digest::kSha256, input);
  std::string want;
  // The digits in the text run from 1 to 9, so the one at index i is i + 1. The cast wraps the sum
  // at 256 before the remainder, as the strategy does.
  for (int i = 0; i < 9; ++i)
    want += static_cast<char>('0' + static_cast<std::uint8_t>(i + 1 + h[i]) % 10);
  std::string got;
  for (char c : out)
    if (c >= '0' && c <= '9') got += c;
  EXPECT_EQ(got, want);
  EXPECT_EQ(f.Replace(text, Strategy("FPE_ENCRYPT_REPLACE")), out);
}

// Plain digests are compared directly. The salted one is rebuilt from the returned salt, which
// proves that the salt is hashed after the text and in its hex form.
TEST(Strategies, HashAgreesWithSha256sumAndSalts) {
  Fixture f;
  for (const std::string text : {"", "a@b.c", "Zoë"}) {
    const std::string want = Shell("printf '%s' '" + text + "' | sha256sum");
    EXPECT_EQ(f.Replace(text, Strategy("HASH_SHA256_REPLACE")), want) << text;
  }
  FilterStrategy salted = Strategy("HASH_SHA256_REPLACE");
  salted.salt = true;
  Span span = MakeSpan("a@b.c");
  const auto one = f.Apply(span, salted).value();
  const auto two = f.Apply(span, salted).value();
  EXPECT_NE(one.replacement, two.replacement);
  EXPECT_TRUE(std::regex_match(one.salt, std::regex("[0-9a-f]{32}"))) << one.salt;
  EXPECT_EQ(one.replacement, Shell("printf '%s' 'a@b.c" + one.salt + "' | sha256sum"));
  const auto plain = f.Apply(span, Strategy("HASH_SHA256_REPLACE")).value();
  EXPECT_TRUE(plain.salt.empty());
}

TEST(FakeValues, ShapesOfTheGenerators) {
  for (int round = 0; round < 50; ++round) {
    const std::string date = DigitAnonymizer().Anonymize("2024-03-17");
    EXPECT_TRUE(std::regex_match(date, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))) << date;
    const std::string accented = DigitAnonymizer().Anonymize("né à 12h30, âgé");
    EXPECT_TRUE(std::regex_match(accented, std::regex("né à [0-9]{2}h[0-9]{2}, âgé")));
    // A dash between the pairs is kept; the colon form and the dotted form both come out with
    // colons. The hex letters are capitals whatever the input.
    EXPECT_TRUE(std::regex_match(MACAddressAnonymizer().Anonymize("00-1a-2b-3c-4d-5e"),
                                 std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}")));
    for (const char* mac : {"00:1a:2b:3c:4d:5e", "001a.2b3c.4d5e"})
      EXPECT_TRUE(std::regex_match(MACAddressAnonymizer().Anonymize(mac),
                                   std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}")));
    const std::string ipv6 = IPv6Anonymizer().Anonymize("::1");
    // Eight groups of four and seven colons make 39; only the last two digits of a group vary.
    EXPECT_EQ(ipv6.size(), 39u);
    EXPECT_TRUE(std::regex_match(ipv6, std::regex("(00[0-9a-f]{2}:){7}00[0-9a-f]{2}"))) << ipv6;
    const std::string ipv4 = IPv4Anonymizer().Anonymize("10.0.0.1");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(ipv4, m, std::regex("(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)")));
    // The pattern limits only the form, so each number is checked here; group 0 is the whole match
    // and is skipped.
    for (int g = 1; g <= 4; ++g)
      EXPECT_LE(std::stoi(m[g]), 255);
    const std::string email = EmailAnonymizer().Anonymize("x@y.z");
    EXPECT_EQ(email.size(), 19u);
    EXPECT_TRUE(std::regex_match(email, std::regex("[0-9a-z]{8}@[0-9a-z]{6}\\.com"))) << email;
    EXPECT_TRUE(std::regex_match(URLAnonymizer().Anonymize("https://x.org/a"),
                                 std::regex("http://[0-9a-z]{10}\\.com")));
    // The country code is kept in capitals, and the length follows the input with its blanks: 14
    // characters give DE and 12 more.
    EXPECT_TRUE(std::regex_match(IBANAnonymizer().Anonymize("de89 3704 0044"),
                                 std::regex("DE[0-9A-Z]{12}")));
    EXPECT_TRUE(std::regex_match(IBANAnonymizer().Anonymize("x"), std::regex("[0-9A-Za-z]")));
    EXPECT_TRUE(std::regex_match(NumericAnonymizer(9).Anonymize("12"), std::regex("[0-9]{9}")));
    EXPECT_TRUE(std::regex_match(NumericAnonymizer(0).Anonymize("12345"), std::regex("[0-9]{5}")));
    EXPECT_TRUE(
        std::regex_match(AlphanumericAnonymizer(34).Anonymize("1"), std::regex("[0-9A-Za-z]{34}")));
  }
  EXPECT_EQ(randomNumeric(0), "");
  EXPECT_EQ(randomAlphanumeric(0), "");
}

// Draws must stay within the first 256 of the 400 entries. If all 400 could come up, each first
// name would pass with a chance of 256/400, or 0.64, so 2000 draws would soon show one outside.
TEST(FakeValues, NamesComeFromTheFirst256Entries) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("orlune-names-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner block closes both files, so the names are written out before NameLists reads them.
    std::ofstream first(dir / "firstnames"), last(dir / "surnames");
    for (int i = 0; i < 400; ++i) {
      first << "first" << i << "\n";
      last << "last" << i << "\n";
    }
  }
  NameLists lists(dir);
  const auto firsts = lists.GetFirstNames();
  const auto lasts = lists.GetSurnames();
  ASSERT_EQ(firsts.size(), 400u);
  const std::set<std::string> allowed_first(firsts.begin(), firsts.begin() + 256);
  const std::set<std::string> allowed_last(lasts.begin(), lasts.begin() + 256);
  const NameAnonymizer person(NameAnonymizer::Kind::kPerson, &lists);
  for (int i = 0; i < 2000; ++i) {
    const std::string name = person.Anonymize("Jean Pierre de la Fontaine");
    // A person name is one first name, a blank and one surname whatever the input; the entries
    // hold no blank, so the first blank splits them.
    const auto blank = name.find(' ');
    ASSERT_NE(blank, std::string::npos);
    EXPECT_TRUE(allowed_first.contains(name.substr(0, blank))) << name;
    EXPECT_TRUE(allowed_last.contains(name.substr(blank + 1))) << name;
  }
  EXPECT_TRUE(
      allowed_first.contains(NameAnonymizer(NameAnonymizer::Kind::kFirst, &lists).Anonymize("x")));
  EXPECT_TRUE(
      allowed_last.contains(NameAnonymizer(NameAnonymizer::Kind::kSurname, &lists).Anonymize("x")));
  std::filesystem::remove_all(dir);
}

TEST(FakeValues, ByteModuloBiasShows) {
  // 256 = 25 * 10 + 6: digits 0-5 come from 26 byte values, 6-9 from 25. Over
  // 200 000 draws the two groups differ by about 800 per digit, with a
  // standard deviation of about 130: a test of the documented bias, not of
  // chance.
  std::array<int, 10> counts{};
  const std::string digits = randomNumeric(200000);
  for (char c : digits)
    ++counts[static_cast<std::size_t>(c - '0')];
  int low = 0, high = 0;
  for (int d = 0; d < 6; ++d)
    low += counts[static_cast<std::size_t>(d)];
  for (int d = 6; d < 10; ++d)
    high += counts[static_cast<std::size_t>(d)];
  // The groups have six and four digits, so averages are compared. The expected counts, 200000 *
  // 26 / 256 = 20312 and 200000 * 25 / 256 = 19531, differ by about 781; an even spread would put
  // the difference near 0.
  EXPECT_GT(low / 6.0 - high / 4.0, 300.0);
}

}  // namespace
}  // namespace filtermanager
