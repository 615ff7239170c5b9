/*
 * Checks the rendered lines in two ways: whole lines against golden files, one for each style, and
 * single functions against strings written out here. Event, Finish and Text build the reports,
 * BlockCases and ConnectionCases collect them, and Render writes them into one text in a fixed
 * order. Adding or moving a case therefore changes both golden files. The remaining tests cover
 * escaping, reports that give no line, and the cut of the payload preview.
 */
#include "flowactivity/render.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/testing/golden.h"
#include "flowmanager/kinds.h"
#include "flowmanager/message.h"

namespace flowactivity {
namespace {

using flowmanager::BlockActivityCallbackData;
using flowmanager::ConnectionCallbackData;

// The blanks and the newline around the markup show that the icon is trimmed before it goes into
// the line.
const std::string kIcon = "  <svg viewBox='0 0 1 1'><rect/></svg>\n";

std::string GoldenPath(const std::string& name) {
  // Without the variable the path starts at the working directory, so the tests then have to run
  // from the source root.
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/src/flowactivity/testdata/" + name;
}

// A report starts with the icon set and neither an error nor an output message; a case adds what
// it needs.
BlockActivityCallbackData Event(std::string_view kind, std::string name = "writer") {
  BlockActivityCallbackData data;
  data.event_type = std::string(kind);
  data.block_name = std::move(name);
  data.block_icon = kIcon;
  return data;
}

BlockActivityCallbackData Finish(flowmanager::MessagePtr message,
                                 flowmanager::TypeConnection kind) {
  auto data = Event(flowmanager::BlockCallbackFinish);
  data.output_msg = std::move(message);
  data.conn_type = kind;
  return data;
}

flowmanager::MessagePtr Text(std::string text) {
  return flowmanager::NewDefaultFlowMessage(flowmanager::MessageTypeText, std::move(text));
}

struct BlockCase {
  std::string name;
  std::string avatar;
  BlockActivityCallbackData data;
};

std::vector<BlockCase> BlockCases() {
  std::vector<BlockCase> cases;
  {
    auto d = Event(flowmanager::BlockCallbackActivity);
    // Blanks and mixed case must still bring the tool badge.
    d.type = "  toolCALLS ";
    d.activity = flowmanager::Note("<b>calling</b> 2 tools");
    d.token_usage = {12, 30, 42};
    cases.push_back({"tool calls with tokens", "owl", d});
  }
  {
    // The name holds angle brackets, an ampersand and both kinds of quote, all of which have to
    // come out escaped.
    auto d = Event(flowmanager::BlockCallbackActivity, "a<b>&\"c'");
    d.type = "Retry";
    // Note takes this as the engine's own words, so the span stays markup in the line.
    d.activity = flowmanager::Note("<span data-rate-limit-countdown='3'>waiting</span>");
    d.block_icon = " \t";
    cases.push_back({"markup in the name, blank icon and avatar", "   ", d});
  }
  // 50 bytes just fit and stay whole; the 51 of the next case are cut to 50 and marked with "...".
  cases.push_back({"finish of 50 bytes", "owl",
                   Finish(Text(std::string(50, 'x')), flowmanager::ConnectionTypeLLMComplete)});
  cases.push_back({"finish of 51 bytes", "",
                   Finish(Text(std::string(51, 'y')), flowmanager::ConnectionTypeDefault)});
  // 49 ASCII bytes and a two-byte letter: the cut keeps the letter whole or drops it.
  cases.push_back(
      {"finish cut before a two-byte letter", "",
       Finish(Text(std::string(49, 'z') + "\xC3\xA9tude"), flowmanager::ConnectionTypeDefault)});
  cases.push_back({"finish of a model's answer", "",
                   Finish(flowmanager::NewLLMFlowMessage("m", "Hi <Ada>", "stop", {}),
                          flowmanager::ConnectionTypeLLMComplete)});
  // The preview of a null message is empty, so the line is still written, with an empty message
  // span.
  cases.push_back({"finish without a message, unknown connection kind", "owl",
                   Finish(nullptr, flowmanager::TypeConnection{1})});
  {
    auto d = Event(flowmanager::BlockCallbackError);
    d.error = base::Error("model said <no> & left");
    cases.push_back({"error", "owl", d});
  }
  return cases;
}

std::vector<ConnectionCallbackData> ConnectionCases() {
  // The second record has a blank type and an empty filter, so its line has neither the connection
  // type nor the filter part.
  return {
      {"guest", "greeter", "Default Connection", " len(input) > 2 ", 3, "filter passed", true},
      {"a\"b", "<c>", "  ", "", 0, "filter <false>", false},
  };
}

std::string Render(LineStyle style) {
  std::string out;
  for (const auto& c : ConnectionCases())
    out += "connection: " + ConnectionActivityHTML(c) + "\n";
  for (const auto& c : BlockCases()) {
    auto line = BlockActivityHTML(style, c.avatar, c.data);
    out += c.name + ": " + (line ? *line : std::string("(none)")) + "\n";
  }
  out += "labels: " + LabelsActivityHTML({{"tone", "<warm>"}, {"lang", "en"}}) + "\n";
  out += "no labels: " + LabelsActivityHTML({}) + "\n";
  return out;
}

TEST(ActivityLines, MatchTheGoldenLinesOfEachOwner) {
  base::testing::ExpectGolden(GoldenPath("background.golden"), Render(LineStyle::kBackgroundRun));
  base::testing::ExpectGolden(GoldenPath("session.golden"), Render(LineStyle::kSession));
}

// The engine's words go in as they stand; what came from outside is escaped, wherever in
// the sentence it stands.
TEST(ActivityLines, EscapeEveryValueOfAnActivityAndCountAWaitDown) {
  using flowmanager::Note;
  using flowmanager::Quoted;
  // Each event is rendered both ways: html with quoted parts escaped, plain with them as they
  // came.
  const struct {
    flowmanager::ActivityEvent event;
    std::string html;
    std::string plain;
  } cases[] = {
      {Note("Tool ", Quoted{"<img src=x onerror=y>"}, " completed"),
       "Tool &lt;img src=x onerror=y&gt; completed", "Tool <img src=x onerror=y> completed"},
      {Note("Invoking tool '", Quoted{"a'b\"&"}, "' from expression"),
       "Invoking tool 'a&#39;b&#34;&amp;' from expression",
       "Invoking tool 'a'b\"&' from expression"},
      {Note("Processing 2 tool calls from LLM"), "Processing 2 tool calls from LLM",
       "Processing 2 tool calls from LLM"},
      {Note(), "", ""},
      {flowmanager::ServiceWait{.seconds = 7, .attempt = 1, .of = 50},
       "<span data-rate-limit-countdown='7'>Service temporarily unavailable, retrying in 7 "
       "seconds (attempt 1/50)</span>",
       "Service temporarily unavailable, retrying in 7 seconds (attempt 1/50)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ActivityHTML(c.event), c.html);
    EXPECT_EQ(ActivityText(c.event), c.plain);
  }
}

TEST(ActivityLines, ReportsThatAreNotShownGiveNoLine) {
  // Event leaves the error unset, which is what makes this report one without a line.
  auto error_without_error = Event(flowmanager::BlockCallbackError);
  // Event types are compared exactly, so "Activity" with a capital is an unknown kind like
  // "progress".
  for (const auto& data : {Event(flowmanager::BlockCallbackExecute), Event("Activity"),
                           Event("progress"), error_without_error}) {
    for (LineStyle style : {LineStyle::kBackgroundRun, LineStyle::kSession}) {
      EXPECT_FALSE(BlockActivityHTML(style, "owl", data).has_value()) << data.event_type;
    }
  }
}

TEST(PreviewFlowPayload, CutsOnCharacterBoundaries) {
  // The limit counts bytes: 49 letters and a three-byte character make 52, byte 50 falls inside
  // that character, and the cut goes back to 49 before the dots are added.
  struct Case {
    flowmanager::MessagePtr message;
    std::string want;
  } cases[] = {
      {nullptr, ""},
      {flowmanager::NewDefaultFlowMessage(flowmanager::MessageTypeText, nullptr), ""},
      {Text(std::string(50, 'a')), std::string(50, 'a')},
      {Text(std::string(51, 'a')), std::string(50, 'a') + "..."},
      {Text(std::string(49, 'a') + "\xE2\x82\xAC"), std::string(49, 'a') + "..."},
      {flowmanager::NewDefaultFlowMessage(flowmanager::MessageTypeDefault, 42), "42"},
      {flowmanager::NewLLMFlowMessage("m", "hi", "stop", {}), "{hi stop []}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PreviewFlowPayload(c.message.get()), c.want);
  }
}

}  // namespace
}  // namespace flowactivity
