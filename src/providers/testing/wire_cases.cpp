/*
 * Runs a table of recorded replies through a client and collects each difference as a line of
 * text. For every case RunWireCases scripts the fake service with the case's reply, starts a new
 * session and sends one fixed question. A case that wants an error goes to CheckFailure, the
 * others to CheckAnswer. Both add to a list of problems that the loop prefixes with the case's
 * name, so a bad case does not hide the ones after it.
 */
#include "providers/testing/wire_cases.h"

#include <chrono>
#include <set>

#include "providers/clients/clients.h"

namespace providers::testing {
namespace {

std::string Text(const base::Json& want, const char* key) {
  return base::TextOf(base::FindKey(want, key));
}

// The wait an error carries, in whole seconds; -1 when it carries none.
std::int64_t WaitSeconds(const base::Error& error) {
  // Minus one second and not zero, so that an error without a wait stays apart from one whose wait
  // has run down to zero.
  std::chrono::nanoseconds wait{-1'000'000'000};
  if (const auto* limited = clients::AsRateLimitError(error)) wait = limited->UntilReset();
  if (const auto* unavailable = clients::AsServiceUnavailableError(error))
    wait = unavailable->UntilReset();
  // The cast drops the fraction: a wait of 4.9 s counts as 4, and that is what the table's wait_s
  // is compared with.
  return std::chrono::duration_cast<std::chrono::seconds>(wait).count();
}

// The first two kinds are matched with Is against a known error; every other name must equal what
// ErrorKindName gives.
bool KindIs(const base::Error& error, const std::string& kind) {
  if (kind == "cut_short") return error.Is(clients::ErrReplyCutShort);
  if (kind == "input_too_large") return error.Is(clients::ErrInputTooLarge);
  return clients::ErrorKindName(error) == kind;
}

void CheckFailure(const SendMessageResult& turn, const base::Json& want,
                  std::vector<std::string>& out) {
  const base::Json& error = want.at("error");
  if (turn.status.ok()) {
    out.push_back("succeeded with \"" + turn.message.content + "\"");
    return;
  }
  const base::Error& got = turn.status.error();
  if (!KindIs(got, Text(error, "kind")))
    out.push_back("not a " + Text(error, "kind") + " error: " + got.message());
  if (const base::Json* wait = base::FindKey(error, "wait_s");
      wait != nullptr && WaitSeconds(got) != wait->get<std::int64_t>())
    out.push_back("waits " + std::to_string(WaitSeconds(got)) + " s: " + got.message());
  if (const std::string part = Text(error, "message");
      !part.empty() && got.message().find(part) == std::string::npos)
    out.push_back("the text lacks \"" + part + "\": " + got.message());
  const std::string finish = want.contains("finish") ? Text(want, "finish") : "error";
  if (turn.finish_reason != finish) out.push_back("finish reason " + turn.finish_reason);
  // The words that had streamed stay with a failure (a run stopped mid-answer shows them as
  // cut off), but no tool call of an unfinished answer may look like one to run.
  if (!turn.message.tool_calls.empty()) out.push_back("a failed turn hands back tool calls");
}

void CheckAnswer(const SendMessageResult& turn, const Metadata& meta, const base::Json& want,
                 std::vector<std::string>& out) {
  if (!turn.status.ok()) {
    out.push_back("failed: " + turn.status.error().message());
    return;
  }
  if (turn.message.content != Text(want, "text"))
    out.push_back("text \"" + turn.message.content + "\"");
  if (turn.finish_reason != Text(want, "finish"))
    out.push_back("finish reason " + turn.finish_reason);
  const base::Json calls = want.contains("calls") ? want.at("calls") : base::Json::array();
  // The counts must agree before the loop below, which indexes the turn's calls by the table's
  // size and would read past the end if there were fewer.
  if (turn.message.tool_calls.size() != calls.size()) {
    out.push_back(std::to_string(turn.message.tool_calls.size()) + " tool calls");
    return;
  }
  std::set<std::string> ids;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const schemas::ToolCall& call = turn.message.tool_calls[i];
    ids.insert(call.id);
    // Compared as parsed JSON, so spacing does not matter; arguments that do not parse count as a
    // mismatch.
    auto arguments = base::ParseJson(call.function.arguments);
    if (call.function.name != Text(calls[i], "name") || !arguments.ok() ||
        *arguments != calls[i].at("arguments"))
      out.push_back("call " + std::to_string(i) + ": " + call.function.name + " " +
                    call.function.arguments);
  }
  // A set drops repeats: two calls that both have the id "a" leave one entry for two calls. An
  // empty id is unique when it occurs once, so it is looked for separately.
  if (ids.size() != calls.size() || ids.contains(""))
    out.push_back("the calls do not each have an id of their own");
  if (const std::string id = Text(want, "request_id"); !id.empty()) {
    const auto found = meta.find("request_id");
    if (found == meta.end() || found->second != id) out.push_back("no request id " + id);
  }
}

}  // namespace

std::vector<std::string> RunWireCases(FakeServer& fake, LLMProvider& client,
                                      const base::Json& table) {
  std::vector<std::string> out;
  const base::ContextPtr ctx = base::Background();
  for (const base::Json& c : table.at("cases")) {
    std::vector<std::string> problems;
    const std::string name = Text(c, "name");
    if (auto scripted = fake.ScriptJson(
            {{"routes", {{Text(table, "route"), base::Json::array({c.at("reply")})}}}});
        !scripted.ok()) {
      out.push_back(name + ": " + scripted.error().message());
      continue;
    }
    auto session = client.NewSession("You are terse.");
    if (!session.ok()) {
      out.push_back(name + ": " + session.error().message());
      continue;
    }
    const SendMessageResult turn = client.SendMessage(ctx, *session, "user", "hi", {});
    const base::Json& want = c.at("want");
    if (want.contains("error")) {
      CheckFailure(turn, want, problems);
      const auto& history = session->messages();
      // The question is stored before the request goes out and a failed turn stores no answer, so
      // the last message has to be the user's.
      if (history.empty() || history.back().role != "user")
        problems.push_back("the session holds more than the question");
    } else {
      CheckAnswer(turn, session->metadata(), want, problems);
    }
    for (const std::string& p : problems)
      out.push_back(name + ": " + p);
  }
  return out;
}

}  // namespace providers::testing
