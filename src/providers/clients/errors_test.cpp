// The shared errors, the Retry-After wait, the context-overflow phrases, tool
// result messages and the client settings.
#include <gtest/gtest.h>

#include "providers/clients/clients.h"
#include "providers/clients/status_error.h"

namespace clients {
namespace {

using namespace std::chrono_literals;

// A bare integer counts as seconds and other text must read as a duration; zero, a negative or an
// unreadable value gives no wait. The largest whole count that fits is 9223372036, because 64 bits
// of nanoseconds end at about 9223372036.85 s. An HTTP date is not understood and counts as no
// wait.
TEST(RetryAfter, WholeSecondsOrADurationAboveZero) {
  const struct {
    std::optional<std::string> header;
    std::optional<std::chrono::nanoseconds> want;
  } cases[] = {
      {"120", 120s},
      {"+7", 7s},
      {"1m30s", 90s},
      {"1.5s", 1500ms},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"-1s", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"1000000000000000", std::nullopt},  // 10^15 s: past what a duration holds
      {"9223372036", 9223372036s},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    platform::http::ResponseHead head;
    head.status = 429;
    // The name is in lower case and behind another header, so the lookup has to ignore case and
    // search the list. The last case leaves the head without headers, which differs from an empty
    // value but gives the same result.
    if (c.header) head.headers = {{"Content-Type", "text/plain"}, {"retry-after", *c.header}};
    EXPECT_EQ(ParseRetryAfterHeader(&head), c.want) << c.header.value_or("<absent>");
  }
  EXPECT_EQ(ParseRetryAfterHeader(nullptr), std::nullopt);
}

TEST(WaitErrors, TheWaitIsReadThroughWrapsAndNamesTheKind) {
  // The wait is written in duration form, so 60 s becomes "1m0s" and 1500 ms becomes "1.5s".
  base::Error limited = NewRateLimitError(60s);
  EXPECT_EQ(limited.message(), "rate limit reached, please wait 1m0s");
  EXPECT_EQ(NewServiceUnavailableError(1500ms).message(), "service unavailable, please wait 1.5s");
  EXPECT_EQ(NewRateLimitError(250ms).message(), "rate limit reached, please wait 250ms");

  // Two layers of wrapping change the message but keep the cause, so the typed lookup still finds
  // the error and its 60 s.
  base::Error wrapped = base::Error::Wrap("flow block", base::Error::Wrap("turn", limited));
  ASSERT_NE(AsRateLimitError(wrapped), nullptr);
  EXPECT_EQ(AsRateLimitError(wrapped)->UntilReset(), 60s);
  EXPECT_EQ(AsServiceUnavailableError(wrapped), nullptr);
  base::Error unavailable = base::Error::Wrap("x", NewServiceUnavailableError(90s));
  EXPECT_EQ(AsServiceUnavailableError(unavailable)->UntilReset(), 90s);
  EXPECT_EQ(AsRateLimitError(base::Error("rate limit reached, please wait 1m0s")), nullptr)
      << "the text alone is not the type";

  // Sentinels are recognised through a wrap as well. ErrInputTooLarge has no kind of its own and
  // shares "provider_error" with errors nobody knows.
  const struct {
    base::Error error;
    std::string_view want;
  } kinds[] = {
      {unavailable, "service_unavailable"},
      {wrapped, "rate_limit"},
      {base::Error(ErrInsufficientQuota), "insufficient_quota"},
      {base::Error(ErrAPIKeyInvalid), "unauthorized"},
      {base::Error(ErrModelNotFound), "model_not_found"},
      {base::Error::Wrap("read", base::Error(ErrProviderNotAvailable)), "provider_unavailable"},
      {base::Error(ErrInputTooLarge), "provider_error"},
      {base::Error("anything"), "provider_error"},
  };
  for (const auto& k : kinds)
    EXPECT_EQ(ErrorKindName(k.error), k.want) << k.error.message();
}

// A service that refuses has not taken the request; one that began an answer
// has, so its failure is no refusal however it is named.
TEST(WaitErrors, OnlyARefusalInPlaceOfAnAnswerIsOne) {
  // The same error that counts as a refusal when returned plainly stops counting once InsideStream
  // marks it as having come after the answer began.
  const base::Error overloaded_inside = InsideStream(NewServiceUnavailableError(60s));
  // Wrapping must not change the verdict in either direction: a wrapped refusal stays one, and a
  // wrapped InsideStream error stays none. Errors that are neither a rate limit nor an unavailable
  // service are no refusals.
  const struct {
    base::Error error;
    bool refusal;
  } cases[] = {
      {NewRateLimitError(7s), true},
      {base::Error::Wrap("turn", NewServiceUnavailableError(60s)), true},
      {NewReplyCutShortError(), false},
      {overloaded_inside, false},
      {base::Error::Wrap("turn", InsideStream(NewRateLimitError(5s))), false},
      {base::Error(ErrProviderNotAvailable), false},
      {base::Error("anything"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsServiceRefusal(c.error), c.refusal) << c.error.message();
  // The kind and the wait stay what the service said.
  EXPECT_EQ(ErrorKindName(overloaded_inside), "service_unavailable");
  // The mark hides neither the type nor the wait, so code that shows the user how long to wait
  // works for both forms.
  EXPECT_EQ(AsServiceUnavailableError(overloaded_inside)->UntilReset(), 60s);
  EXPECT_TRUE(NewReplyCutShortError().Is(ErrReplyCutShort));
}

TEST(UnexpectedStatusError, CarriesTheServicesOwnMessage) {
  // The page is 6 + 300 = 306 bytes, so the quoted part is its first 200, "<html>" and 194 x's,
  // followed by an ellipsis.
  const std::string long_page = "<html>" + std::string(300, 'x');
  // The message is looked for in an error object, an error string, a top-level message and a
  // detail field. When none is there, the trimmed body itself is quoted, as for "{}", and an empty
  // body leaves off the colon too.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"error": {"message": "Incorrect API key provided: sk-x.", "type": "invalid"}})",
       "unexpected status code: 401: Incorrect API key provided: sk-x."},
      {R"({"type": "error", "error": {"type": "authentication_error", "message": "invalid x-api-key"}})",
       "unexpected status code: 401: invalid x-api-key"},
      {R"({"error": "Unauthorized"})", "unexpected status code: 401: Unauthorized"},
      {R"({"message": "Unauthorized", "request_id": "r"})",
       "unexpected status code: 401: Unauthorized"},
      {R"({"detail": "Not authenticated"})", "unexpected status code: 401: Not authenticated"},
      {"  denied\n", "unexpected status code: 401: denied"},
      {"", "unexpected status code: 401"},
      {"{}", "unexpected status code: 401: {}"},
      {long_page, "unexpected status code: 401: " + long_page.substr(0, 200) + "…"},
  };
  for (const auto& [body, text] : cases)
    EXPECT_EQ(UnexpectedStatusError(401, body).message(), text) << body;
}

TEST(IsContextTooLargeMessage, FindsEveryPhraseInAnyCase) {
  // Each phrase is tried alone below, so dropping one from the matcher fails with that phrase in
  // the output.
  const char* phrases[] = {
      "context_length_exceeded", "context length exceeded", "maximum context length",
      "max context length",      "request too large",       "payload too large",
      "prompt is too long",      "too many tokens",         "token limit exceeded",
      "exceeds the model",       "input is too long",       "input too large",
  };
  // The text around the phrase makes this a search within the message, not a comparison with the
  // whole of it.
  for (std::string p : phrases) {
    EXPECT_TRUE(IsContextTooLargeMessage("error: " + p + " (400)")) << p;
    std::string mixed = p;
    // Raises every second character from the first, so "token limit exceeded" becomes "ToKeN LiMiT
    // ExCeEdEd". The cast to unsigned char is needed because toupper is undefined for negative
    // values.
    for (std::size_t i = 0; i < mixed.size(); i += 2)
      mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    EXPECT_TRUE(IsContextTooLargeMessage("  " + mixed + "\n")) << mixed;
  }
  EXPECT_TRUE(IsContextTooLargeMessage("PROMPT IS TOO LONG: 210000 tokens > 200000 maximum"));
  // Parts of a phrase, such as "context length" or "too long", are not enough, and blank text
  // matches nothing.
  for (const char* no : {"", "   \t\n", "rate limit reached", "context length", "too long"})
    EXPECT_FALSE(IsContextTooLargeMessage(no)) << '"' << no << '"';
}

TEST(BuildFunctionMessage, TheResultAsCompactJson) {
  base::Json map = {{"structuredContent", {{"rows", 3}}},
                    {"content", {{{"type", "text"}, {"text", "a<b>&c"}}}},
                    {"b", 1},
                    {"a", true}};
  // The map goes in by pointer and is changed: structuredContent is taken out before the text is
  // made. A caller who still needs that member has to copy it first.
  auto m = BuildFunctionMessage("tool", "lookup", &map, "call_1");
  ASSERT_TRUE(m.ok()) << m.error().message();
  const std::string want =
      R"({"a":true,"b":1,"content":[{"text":"a\u003cb\u003e\u0026c","type":"text"}]})";
  EXPECT_EQ(m->second, want);
  EXPECT_EQ(m->first.content, want);
  EXPECT_EQ(m->first.role, "tool");
  EXPECT_EQ(m->first.name, "lookup");
  EXPECT_EQ(m->first.tool_call_id, "call_1");
  EXPECT_TRUE(m->first.tool_calls.empty());
  EXPECT_FALSE(m->first.function_call.has_value());
  EXPECT_FALSE(map.contains("structuredContent")) << "removed from the caller's map";

  // A null pointer and a JSON null give the same text, "null", so a tool without a result still
  // yields a valid message.
  const struct {
    std::optional<base::Json> result;
    const char* want;
  } cases[] = {
      {base::Json("plain text"), "\"plain text\""},
      {std::nullopt, "null"},
      {base::Json(), "null"},
      {base::Json::array({1, "x"}), "[1,\"x\"]"},
      {base::Json(2.5), "2.5"},
  };
  for (const auto& c : cases) {
    base::Json value = c.result.value_or(base::Json());
    auto r = BuildFunctionMessage("tool", "f", c.result ? &value : nullptr, "");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->second, c.want);
  }
  // Only the function name is required; the empty call id in the loop above was accepted.
  auto nameless = BuildFunctionMessage("tool", "", &map, "id");
  ASSERT_FALSE(nameless.ok());
  EXPECT_EQ(nameless.error().message(), "missing FunctionName in ToolResult");
}

TEST(ClientConfig, DefaultsAndTheirJsonForm) {
  ClientConfig c = DefaultClientConfig();
  EXPECT_EQ(c.timeout, std::chrono::nanoseconds(300s));
  EXPECT_EQ(c.max_idle_conns, 100);
  EXPECT_EQ(c.max_idle_conns_per_host, 5);
  EXPECT_EQ(c.headers, (std::map<std::string, std::string>{{"Accept", "application/json"}}));
  // Keys come out in alphabetical order and the 300 s timeout as "5m0s", the same duration form
  // that reading accepts.
  EXPECT_EQ(base::ToJsonText(ClientConfigToJson(c)),
            R"({"headers":{"Accept":"application/json"},"max_idle_connections":100,)"
            R"("max_idle_connections_per_host":5,"timeout":"5m0s"})");
  EXPECT_EQ(ClientConfigToJson(ClientConfig{}), base::Json::object()) << "absent fields left out";

  // Fields missing from the text stay unset instead of taking the defaults, so a reader can tell
  // "not given" from a given value.
  auto read =
      ClientConfigFromJson(base::ParseJson(R"({"timeout":"1m30s","headers":{"X-A":"1"}})").value());
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->timeout, std::chrono::nanoseconds(90s));
  EXPECT_FALSE(read->max_idle_conns.has_value());
  EXPECT_EQ(read->headers.at("X-A"), "1");
  // Each text is well-formed JSON, so value() succeeds and the refusal comes from the config
  // reader: a wrong type, an unreadable duration, or a list where an object belongs.
  for (const char* bad : {R"({"timeout":30})", R"({"timeout":"soon"})",
                          R"({"max_idle_connections":"many"})", R"({"headers":{"X":1}})", "[]"}) {
    EXPECT_FALSE(ClientConfigFromJson(base::ParseJson(bad).value()).ok()) << bad;
  }
}

}  // namespace
}  // namespace clients
