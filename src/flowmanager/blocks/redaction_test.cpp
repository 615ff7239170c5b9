/*
 * Checks redaction through Expression blocks run over a message, and by calling Redact and
 * ApplyCustomSpansToText directly. The fixture writes word lists into a temporary data folder and
 * points the shared config at it, so list paths in an expression resolve there. The expression
 * tests compare the text and the redaction map of the message that comes out, and some feed that
 * message into a further call to check numbering and restoring.
 */
#include "flowmanager/blocks/redaction.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <shared_mutex>

#include "flowmanager/block_factory.h"
#include "flowmanager/blocks/blocks.h"
#include "flowmanager/blocks/testing/message_text_test.h"
#include "registrymanager/config.h"

namespace flowmanager::blocks {
namespace {

namespace fs = std::filesystem;
namespace fm = filtermanager;
using testing::TextOf;

// A data folder whose Reference folder holds the word lists of the tests.
class Redaction : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterBlockKinds().ok());
    // The process id and the test's name keep the folder apart from those of tests running at the
    // same time, since setup and teardown both delete it whole.
    root_ = fs::temp_directory_path() /
            ("orlune-redact-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data" / "Reference" / "lists");
    // Two levels above the Reference folder, where '../../secret.txt' leads. The file exists, so
    // the test of that path fails on the folder check and not on a missing file.
    std::ofstream(root_ / "secret.txt") << "Orion\n";
    List("p.txt", "Orion\nVega\n");
    List("w.txt", "redacted\n");
    // This list and the next share the word york: in "new york city" their spans are 0 to 8 and 4
    // to 13, so the second is longer by one character.
    List("ny.txt", "new york\n");
    List("yc.txt", "york city\n");
    // The config is shared by the whole process, so the old folder is read and replaced under one
    // exclusive lock.
    std::unique_lock lock(registrymanager::ConfigLock());
    saved_ = registrymanager::CurrentConfig().data_dir;
    registrymanager::CurrentConfig().data_dir = (root_ / "data").string();
  }
  void TearDown() override {
    {
      // The inner scope gives the lock back before the files are deleted, and the config no longer
      // names the folder by then.
      std::unique_lock lock(registrymanager::ConfigLock());
      registrymanager::CurrentConfig().data_dir = saved_;
    }
    fs::remove_all(root_);
  }
  void List(const std::string& name, const std::string& content) {
    std::ofstream(root_ / "data" / "Reference" / "lists" / name) << content;
  }

  // Runs an Expression block with `expression` over `in`.
  MessagePtr Run(const std::string& expression, const MessagePtr& in) {
    auto block = NewBlock("r", "", BlockTypeExpression,
                          std::make_shared<ValueMap>(ValueMap{{"expression", expression}}));
    EXPECT_TRUE(block.ok()) << expression;
    if (!block.ok()) return nullptr;
    auto [out, conn, status] = (*block)->Execute(in);
    EXPECT_TRUE(status.ok()) << expression << ": " << status.error().message();
    return out;
  }
  MessagePtr Run(const std::string& expression, const std::string& text) {
    return Run(expression, NewLLMFlowMessage("", text, "", {}));
  }

  fs::path root_;
  std::string saved_;
};

// A null message, a missing key and a value of another type all give an empty map, so an empty
// result alone does not show that the key is absent.
TextMap MapOf(const MessagePtr& m) {
  auto stored = m ? m->KVGet(std::string(kRedactionMapKey)) : std::nullopt;
  const auto* map = stored ? stored->get_if<TextMap>() : nullptr;
  return map != nullptr ? *map : TextMap{};
}

TEST_F(Redaction, ChoosesDetectorsAndFallsBackToTheDefaults) {
  const std::string input = "Mail john@example.com, call 555-123-4567 from 10.0.0.1.";
  const std::string all =
      "Mail <<<REDACTED-EMAIL-1>>>, call <<<REDACTED-PHONE-NUMBER-1>>> from "
      "<<<REDACTED-IPV4-1>>>.";
  EXPECT_EQ(TextOf(Run("redact(messageText)", input)), all);
  // An unknown name and a number are no usable choices, so the defaults run just as they do
  // without a choice.
  EXPECT_EQ(TextOf(Run("redact(messageText, 'no-such-filter', 5)", input)), all);
  auto only_mail = Run("redact(messageText, 'email')", input);
  EXPECT_EQ(TextOf(only_mail), "Mail <<<REDACTED-EMAIL-1>>>, call 555-123-4567 from 10.0.0.1.");
  EXPECT_EQ(MapOf(only_mail), (TextMap{{"email-1", "john@example.com"}}));
  // Without an argument both functions give empty text, and the run itself still succeeds.
  EXPECT_EQ(TextOf(Run("redact()", input)), "");
  EXPECT_EQ(TextOf(Run("unredact()", input)), "");
  // Nothing found: no map is stored.
  EXPECT_FALSE(Run("redact(messageText, 'email')", "nothing here")
                   ->KVGet(std::string(kRedactionMapKey))
                   .value_or(Value())
                   .get_if<TextMap>());
}

TEST_F(Redaction, UnredactRestoresWhatRedactReplaced) {
  const std::string input = "From a@b.co to c@d.co";
  auto redacted = Run("redact(messageText, 'email')", input);
  EXPECT_EQ(TextOf(redacted), "From <<<REDACTED-EMAIL-1>>> to <<<REDACTED-EMAIL-2>>>");
  EXPECT_EQ(MapOf(redacted), (TextMap{{"email-1", "a@b.co"}, {"email-2", "c@d.co"}}));
  EXPECT_EQ(TextOf(Run("unredact(messageText)", redacted)), input);
  // A message without a map, or with something else under the key, keeps its text.
  EXPECT_EQ(TextOf(Run("unredact(messageText)", "<<<REDACTED-EMAIL-1>>>")),
            "<<<REDACTED-EMAIL-1>>>");
  auto odd = NewLLMFlowMessage("", "<<<REDACTED-EMAIL-1>>>", "", {});
  odd->KVSet(std::string(kRedactionMapKey), "not a map");
  EXPECT_EQ(TextOf(Run("unredact(messageText)", odd)), "<<<REDACTED-EMAIL-1>>>");
  // A map read back from JSON holds loose values.
  auto loose = NewLLMFlowMessage("", "<<<REDACTED-EMAIL-1>>>", "", {});
  loose->KVSet(std::string(kRedactionMapKey), ValueMap{{"email-1", "a@b.co"}});
  EXPECT_EQ(TextOf(Run("unredact(messageText)", loose)), "a@b.co");
}

// Each call goes on after the ids the message already holds: a second call
// never stores its email-1 over the first call's, so unredact gives every
// token back its own text.
TEST_F(Redaction, NumberingContinuesAcrossCalls) {
  // Both calls belong to one evaluation over a message without a map, so the second must already
  // count the id the first has just added.
  auto both = Run("redact('x a@b.co', 'email') + ' ' + redact('y c@d.co', 'email')", "");
  EXPECT_EQ(TextOf(both), "x <<<REDACTED-EMAIL-1>>> y <<<REDACTED-EMAIL-2>>>");
  EXPECT_EQ(TextOf(Run("unredact(messageText)", both)), "x a@b.co y c@d.co");

  auto first = Run("redact(messageText, 'email')", "Ann: ann@example.com");
  // The copy keeps the map of the first call while its text is replaced. The new address stands
  // first in the text yet gets email-2, because email-1 is taken, and the old token passes through
  // unchanged.
  auto second_in = std::static_pointer_cast<LLMFlowMessage>(first->DeepCopy());
  second_in->llm_payload.message = "Bob: bob@example.com / " + TextOf(first);
  auto second = Run("redact(messageText, 'email')", second_in);
  EXPECT_EQ(TextOf(second), "Bob: <<<REDACTED-EMAIL-2>>> / Ann: <<<REDACTED-EMAIL-1>>>");
  EXPECT_EQ(MapOf(second),
            (TextMap{{"email-1", "ann@example.com"}, {"email-2", "bob@example.com"}}));
  EXPECT_EQ(TextOf(Run("unredact(messageText)", second)),
            "Bob: bob@example.com / Ann: ann@example.com");
}

TEST_F(Redaction, WordLists) {
  // Numbered from the end of the text; ids go on after one already stored.
  auto in = NewLLMFlowMessage("", "Orion and vega", "", {});
  in->KVSet(std::string(kRedactionMapKey), TextMap{{"project-1", "Apollo"}});
  // With project-1 taken, vega is nearest the end and gets 2, then Orion gets 3. The list spells
  // it Vega, so matching ignores letter case while the map keeps the text as written.
  auto out = Run("redact(messageText, {'project': 'lists/p.txt'})", in);
  EXPECT_EQ(TextOf(out), "<<<REDACTED-PROJECT-3>>> and <<<REDACTED-PROJECT-2>>>");
  EXPECT_EQ(MapOf(out),
            (TextMap{{"project-1", "Apollo"}, {"project-2", "vega"}, {"project-3", "Orion"}}));

  // A word of a list inside a token already placed stays out of it.
  EXPECT_EQ(
      TextOf(Run("redact(messageText, 'email', {'w': 'lists/w.txt'})", "a@b.co was redacted")),
      "<<<REDACTED-EMAIL-1>>> was <<<REDACTED-W-1>>>");
  // Overlapping words of two lists: the longer stays.
  EXPECT_EQ(TextOf(Run("redact(messageText, {'a': 'lists/ny.txt', 'b': 'lists/yc.txt'})",
                       "new york city")),
            "new <<<REDACTED-B-1>>>");
}

// A list that cannot be read, or a detector that fails, ends the call with an
// error text and never hands the input back.
TEST_F(Redaction, FailuresNeverPassTheInput) {
  const std::string input = "Orion, call a@b.co";
  // Each text is compared as a prefix, since the first ends where the system's own reason for the
  // failed read follows.
  const struct {
    const char* expression;
    std::string want;
  } cases[] = {
      {"redact(messageText, {'p': 'lists/missing.txt'})",
       "Error: redaction failed: read custom list " +
           (root_ / "data" / "Reference" / "lists" / "missing.txt").string() + ": "},
      {"redact(messageText, 'email', {'p': '../../secret.txt'})",
       "Error: redaction failed: custom list ../../secret.txt lies outside its folder"},
  };
  for (const auto& c : cases) {
    auto out = Run(c.expression, input);
    EXPECT_TRUE(TextOf(out).starts_with(c.want)) << TextOf(out);
    EXPECT_EQ(TextOf(out).find("a@b.co"), std::string::npos);
    EXPECT_TRUE(MapOf(out).empty());
  }

  // Registered under "email" through the adjust hook, it makes the chosen detector fail without
  // needing input that breaks a real one.
  class Broken final : public fm::Filter {
   public:
    base::Result<std::vector<fm::Span>> Detect(fm::FilterContext&,
                                               std::string_view) const override {
      return base::Error("detector out of order");
    }
    fm::FilterType Type() const override { return "email"; }
  };
  const std::vector<platform::expr::Value> choices = {"email"};
  auto failed = Redact(input, choices, {}, root_, [](fm::FilterRegistry& registry) {
    registry.Register("email", std::make_shared<Broken>());
  });
  // Stops here on success, as the next line reads an error that only a failed result holds.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "detector out of order");
}

TEST(ApplyCustomSpans, NumbersTokensAndKeepsThemWhole) {
  // Spans are half open: in "aa bb", 3 to 5 covers "bb".
  const auto span = [](std::size_t start, std::size_t end, const char* type) {
    fm::Span s;
    s.start = start;
    s.end = end;
    s.filter_type = type;
    return s;
  };
  // In the row with known ids, project-4 leads to 5, while project-x has no number and other-9 has
  // another label, so neither counts. In the token row the token fills 2 to 24, so the span 5 to
  // 13 falls inside it and is dropped, leaving y as w-1 and x as w-2. The last row drops a span
  // that runs past the text and one that ends before it starts.
  const struct {
    const char* name;
    std::string text;
    std::vector<fm::Span> spans;
    fm::RedactionMap known;
    std::string want;
    fm::RedactionMap want_map;
  } cases[] = {
      {"none", "abc", {}, {}, "abc", {}},
      {"from the end",
       "aa bb",
       {span(0, 2, "p"), span(3, 5, "p")},
       {},
       "<<<REDACTED-P-2>>> <<<REDACTED-P-1>>>",
       {{"p-1", "bb"}, {"p-2", "aa"}}},
      // Letter case apart the ids are one: a new Project-n token would read
      // like the known project-n.
      {"after known ids of any case",
       "aa",
       {span(0, 2, "Project")},
       {{"project-4", "x"}, {"project-x", "y"}, {"other-9", "z"}},
       "<<<REDACTED-PROJECT-5>>>",
       {{"Project-5", "aa"}}},
      {"longer of overlapping",
       "abcdef",
       {span(0, 3, "a"), span(2, 6, "b")},
       {},
       "ab<<<REDACTED-B-1>>>",
       {{"b-1", "cdef"}}},
      {"inside a token",
       "x <<<REDACTED-EMAIL-1>>> y",
       {span(5, 13, "w"), span(0, 1, "w"), span(25, 26, "w")},
       {},
       "<<<REDACTED-W-2>>> <<<REDACTED-EMAIL-1>>> <<<REDACTED-W-1>>>",
       {{"w-1", "y"}, {"w-2", "x"}}},
      {"outside the text", "ab", {span(1, 9, "w"), span(2, 1, "w")}, {}, "ab", {}},
  };
  for (const auto& c : cases) {
    // Starts empty for each row, so the comparison also shows that known ids are not copied into
    // it.
    fm::RedactionMap map;
    EXPECT_EQ(ApplyCustomSpansToText(c.text, c.spans, map, c.known), c.want) << c.name;
    EXPECT_EQ(map, c.want_map) << c.name;
  }
}

}  // namespace
}  // namespace flowmanager::blocks
