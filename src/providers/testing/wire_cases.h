// The table of an adapter's wire cases (tests/fixtures/<dialect>/wire_cases.json),
// run against the adapter's client on the fake service. The e2e tests have the
// dialect's official npm client read the same table.
//
// The table is {"route": "POST /path", "cases": [case, ...]}; a case is
// {"name", "reply": a fakellm reply, "want": ...}. A turn that succeeds wants
// "text", "finish", "calls" ([{"name", "arguments"}], each with an id of its
// own) and "request_id" as given; one that fails wants "error": {"kind": a
// metadata error kind, "cut_short" or "input_too_large"; "wait_s"; "message",
// a part of its text} and "finish" ("error" when not given). A failed turn
// stores nothing of the answer.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "providers/llm_provider.h"
#include "providers/testing/fake_server.h"

namespace providers::testing {

// What went against the table, one line per mismatch ("<case>: <what>");
// empty when every case reads as it wants.
std::vector<std::string> RunWireCases(FakeServer& fake, LLMProvider& client,
                                      const base::Json& table);

}  // namespace providers::testing
