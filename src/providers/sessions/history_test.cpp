#include "providers/sessions/history.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace sessions {
namespace {

using schemas::ChatMessage;

// A history written as words: a role letter (S system, U user, A assistant,
// T tool), a label that becomes the content, then "[a,b]" for tool calls
// ("-" for a call without id) or "(a)" for the call a tool message answers.
// "A1[a,b] T(a) U2" is an assistant message "1" calling a and b, the answer
// to a, and a user message "2".
Messages Parse(const std::string& text) {
  Messages out;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    ChatMessage m;
    switch (word[0]) {
      case 'S':
        m.role = "system";
        break;
      case 'U':
        m.role = "user";
        break;
      case 'A':
        m.role = "assistant";
        break;
      case 'T':
        m.role = "tool";
        break;
      default:
        ADD_FAILURE() << "bad word " << word;
    }
    const auto open = word.find_first_of("[(");
    m.content = word.substr(1, open == std::string::npos ? std::string::npos : open - 1);
    if (open != std::string::npos) {
      const std::string inner = word.substr(open + 1, word.size() - open - 2);
      if (word[open] == '(') {
        m.tool_call_id = inner;
      } else {
        std::istringstream ids(inner);
        for (std::string id; std::getline(ids, id, ',');) {
          m.tool_calls.push_back({.id = id == "-" ? "" : id, .type = "function"});
        }
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::string Describe(const Messages& messages) {
  std::string out;
  for (const auto& m : messages) {
    if (!out.empty()) out += ' ';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(m.role[0])));
    out += m.content;
    if (!m.tool_call_id.empty()) out += "(" + m.tool_call_id + ")";
    if (!m.tool_calls.empty()) {
      out += '[';
      for (std::size_t i = 0; i < m.tool_calls.size(); ++i) {
        out += (i ? "," : "") + (m.tool_calls[i].id.empty() ? "-" : m.tool_calls[i].id);
      }
      out += ']';
    }
  }
  return out;
}

TEST(History, NormalizeRepairsCallsAndAnswers) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"no user message", "S A1 T(a) A2", "S"},
      {"no user message, no system", "A1 A2", ""},
      {"before the first user goes", "S A0 T0(a) U1 A1", "S U1 A1"},
      {"whole exchange stays", "S U1 A1[a,b] T1(a) T2(b) A2", "S U1 A1[a,b] T1(a) T2(b) A2"},
      {"answer to a call before the window", "S A0[a] U1 T1(a) U2", "S U1 U2"},
      {"second answer to a call", "S U1 A1[a] T1(a) T2(a) U2", "S U1 A1[a] T1(a) U2"},
      {"calls without ids", "S U1 A1[-,-] U2", "S U1 U2"},
      {"calls nobody answered", "S U1 A1[x] U2", "S U1 U2"},
      {"partly answered in the middle", "S U1 A1[a,b] T1(a) U2", "S U1 A1[a] T1(a) U2"},
      {"partly answered at the end", "S U1 A1[a,b] T1(a)", "S U1"},
      {"trailing calls", "S U1 A1 U2 A2[a]", "S U1 A1 U2"},
      {"trailing answers after plain text", "S U1 A1[a,b] T1(a) A2 T2(b)", "S U1 A1[a] T1(a) A2"},
      {"system later on is an ordinary message", "U1 S2 A1", "U1 S2 A1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Messages in = Parse(c.in);
    const Messages before = in;
    EXPECT_EQ(Describe(NormalizeForProvider(in)), c.want);
    EXPECT_EQ(Describe(in), Describe(before));
  }
}

TEST(History, PartlyAnsweredCallsKeepTheirText) {
  Messages in = Parse("S U1 A1[a,b] T1(a) U2");
  in[2].content = "let me look";
  const auto out = NormalizeForProvider(in);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[2].content, "let me look");
  ASSERT_EQ(out[2].tool_calls.size(), 1u);
  EXPECT_EQ(out[2].tool_calls[0].id, "a");
  EXPECT_EQ(in[2].tool_calls.size(), 2u);
}

TEST(History, KeepSystemPlusLastN) {
  struct Case {
    const char* in;
    int n;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"", 3, ""},
      {"S U1 A1", 0, "S"},
      {"U1 A1", 0, ""},
      {"S U1 A1", -2, "S"},
      {"S", 3, "S"},
      {"S U1 A1 U2 A2", 2, "S U2 A2"},
      {"S U1 A1 U2 A2", 9, "S U1 A1 U2 A2"},
      {"S U1 A1 U2 A2", 3, "S U2 A2"},           // starts at the first user message
      {"S U1 A1[a] T1(a) A2", 2, "S"},           // no user message in the window
      {"S U1 A1[a] T1(a) U2 A2", 3, "S U2 A2"},  // T1 answers a call outside the window
      {"U1 A1 U2 A2", 2, "U2 A2"},               // only a leading system message is set aside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " n=" + std::to_string(c.n));
    EXPECT_EQ(Describe(KeepSystemPlusLastN(Parse(c.in), c.n)), c.want);
  }
}

TEST(History, SummarizeWhenLonger) {
  std::vector<std::string> handed;
  int calls = 0;
  const Summarizer summarize = [&](const Messages& older) {
    ++calls;
    handed.push_back(Describe(older));
    return std::string("earlier talk");
  };
  struct Case {
    const char* in;
    int n;
    bool with_summarizer;
    const char* want;
    const char* handed;  // null: not called
  };
  const std::vector<Case> cases = {
      {"", 2, true, "", nullptr},
      {"S A0 U1 A1", 0, true, "S A0 U1 A1", nullptr},
      {"S A0 U1 A1", 2, false, "S A0 U1 A1", nullptr},
      {"S A0 U1", 5, true, "S A0 U1", nullptr},     // fewer than n: as given, unrepaired
      {"S A0 U1 A1", 3, true, "S U1 A1", nullptr},  // exactly n: repaired only
      {"S U1 A1 U2 A2", 2, true, "S U2 A2", "U1 A1"},
      {"U1 A1 U2 A2", 2, true, "S U2 A2", "U1 A1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " n=" + std::to_string(c.n));
    calls = 0;
    handed.clear();
    const auto out = SummarizeWhenLonger(Parse(c.in), c.n, c.with_summarizer ? summarize : nullptr);
    if (c.handed == nullptr) {
      EXPECT_EQ(Describe(out), c.want);
      EXPECT_EQ(calls, 0);
      continue;
    }
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(handed[0], c.handed);
    ASSERT_FALSE(out.empty());
    EXPECT_NE(out[0].content.find("earlier talk"), std::string::npos);
    Messages rest(out.begin() + 1, out.end());
    EXPECT_EQ(out[0].role, "system");
    EXPECT_EQ("S " + Describe(rest), c.want);
  }

  // The summary joins the system prompt and survives the cut that follows.
  Messages in = Parse("S U1 A1 U2 A2 U3 A3");
  in[0].content = "be brief";
  const auto shaped =
      ShapeHistory(in, {.keep_last_n = 2, .summarize_n = 4, .summarizer = summarize});
  ASSERT_EQ(shaped.size(), 3u);
  EXPECT_EQ(Describe({shaped[1], shaped[2]}), "U3 A3");
  EXPECT_EQ(shaped[0].content, "be brief\n\nSummary of the earlier conversation:\nearlier talk");
  Messages quiet = Parse("S U1 A1 U2 A2");
  EXPECT_EQ(Describe(SummarizeWhenLonger(quiet, 1, [](const Messages&) { return std::string(); })),
            "S");
}

TEST(History, StripMediaFromOlderMessages) {
  using schemas::ContentPart;
  auto user = [](std::string text, std::vector<ContentPart> parts) {
    return ChatMessage{
        .role = "user", .content = std::move(text), .content_parts = std::move(parts)};
  };
  const auto image = schemas::NewImagePartFromData({1}, "image/png");
  const auto audio = schemas::NewAudioPart({2}, "wav");
  const auto document = schemas::NewDocumentPart({3}, "application/pdf", "a.pdf");
  const ContentPart video{.type = std::string(schemas::ContentTypeVideo),
                          .video = schemas::VideoContent{.data = {4}}};
  const ChatMessage assistant_image{.role = "assistant", .content_parts = {image}};

  const Messages in = {
      user("U1", {image}), user("U1b", {schemas::NewTextPart("see"), image, video, document}),
      assistant_image,     user("U2", {audio}),
      user("U3", {}),
  };
  const auto out = StripMediaFromOlderMessages(in);
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(out[0].content, "U1");
  EXPECT_TRUE(out[0].content_parts.empty());
  ASSERT_EQ(out[1].content_parts.size(), 3u);
  EXPECT_EQ(out[1].content_parts[0].type, "text");
  EXPECT_EQ(out[1].content_parts[1].type, "video");
  EXPECT_EQ(out[1].content_parts[2].type, "document");
  EXPECT_EQ(out[2].content_parts.size(), 1u);  // not a user message
  EXPECT_EQ(out[3].content_parts.size(), 1u);  // the latest user message with media
  EXPECT_EQ(in[0].content_parts.size(), 1u);

  const Messages no_media = {user("U1", {video, document}), user("U2", {})};
  EXPECT_EQ(StripMediaFromOlderMessages(no_media)[0].content_parts.size(), 2u);
  EXPECT_TRUE(StripMediaFromOlderMessages({}).empty());
}

// "S U A U A ..." with `others` messages after the system message.
Messages Alternating(int others) {
  Messages out = {ChatMessage{.role = "system"}};
  for (int i = 0; i < others; ++i) {
    out.push_back({.role = i % 2 == 0 ? "user" : "assistant", .content = std::to_string(i)});
  }
  return out;
}

TEST(History, ShapeHistoryCapsAnUnsetWindowAtOneHundred) {
  struct Case {
    int others;
    std::optional<int> keep_last_n;
    std::size_t want_size;
    const char* want_first;  // content of the first message after the system one
  };
  const std::vector<Case> cases = {
      {99, std::nullopt, 100, "0"},   // 100 messages in all: sent whole
      {100, std::nullopt, 101, "0"},  // 101 in all: the last 100 others are all of them
      {101, std::nullopt, 100, "2"},  // the last 100 start with an assistant message
      {101, -1, 100, "2"},            // negative is unset
      {101, 200, 102, "0"},
      {101, 4, 4, "98"},  // the last 4 start with an assistant message
      {101, 0, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.others) + " keep " + std::to_string(c.keep_last_n.value_or(-99)));
    const auto out = ShapeHistory(Alternating(c.others), {.keep_last_n = c.keep_last_n});
    ASSERT_EQ(out.size(), c.want_size);
    if (c.want_first != nullptr) {
      EXPECT_EQ(out[1].content, c.want_first);
    }
  }
}

}  // namespace
}  // namespace sessions
