#include "genemanager/host/url_policy.h"

#include <gtest/gtest.h>

#include "genemanager/call_context.h"
#include "genemanager/host/regex_cache.h"

namespace genemanager::host {
namespace {

// A call whose tool metadata holds `permissions` (none for null).
base::ContextPtr CallWith(const base::Json& permissions) {
  if (permissions.is_null()) return WithToolMetadata(base::Background(), {{"session_id", "s"}});
  return WithToolMetadata(base::Background(), {{"permissions", permissions}});
}

TEST(URLPolicy, DecidesByTheCallsPermissionRecord) {
  const base::Json allow_and_deny = {{"url_allowlist", {"example\\.com"}},
                                     {"url_denylist", {"example"}}};
  base::Json deny_with_both = allow_and_deny;
  deny_with_both["approval_policy"] = "deny";
  const struct {
    base::Json permissions;
    const char* target;
    bool allowed;
    const char* line;  // the trace's line for a blocked target
  } cases[] = {
      {nullptr, "https://anything/", true, ""},
      {nullptr, "", true, ""},
      {"deny", "https://x/", true, ""},  // not an object: no record
      {{{"approval_policy", "Deny"}}, "https://x/", true, ""},
      {{{"approval_policy", " deny"}}, "https://x/", true, ""},
      {{{"approval_policy", 1}}, "https://x/", true, ""},
      {{{"approval_policy", "deny"}},
       "https://x/",
       false,
       "URL blocked by permission (default deny, not in allowlist): https://x/"},
      {{{"approval_policy", "deny"}, {"url_allowlist", "x"}}, "https://x/", false, "default deny"},
      {deny_with_both, "https://example.com/", true, ""},
      {allow_and_deny, "https://example.com/", false,
       "URL blocked by permission (default allow, in denylist): https://example.com/"},
      {{{"url_denylist", {"evil.com"}}}, "https://a.test/?q=evilXcom", false, "in denylist"},
      {{{"url_denylist", {"evil.com"}}}, "https://a.test/evil.com/x", false, "in denylist"},
      {{{"url_denylist", {"^http://"}}}, "http://a.test/", false, "in denylist"},
      {{{"url_denylist", {"^http://"}}}, "https://a.test/?u=http://b", true, ""},
      {{{"url_denylist", {""}}}, "https://a.test/", false, "in denylist"},
      {{{"approval_policy", "deny"}, {"url_allowlist", {""}}}, "https://a.test/", true, ""},
      {{{"approval_policy", "deny"}, {"url_allowlist", {5, {{"a", 1}}, "^https://ok"}}},
       "https://ok.test/",
       true,
       ""},
      {{{"url_denylist", {"(unclosed"}}}, "https://(unclosed/", true, ""},
      {{{"approval_policy", "deny"}, {"url_allowlist", {"(unclosed"}}},
       "https://(unclosed/",
       false,
       "default deny"},
      {{{"url_denylist", {"nothing"}}}, "@blocked@", true, ""},
      {{{"url_denylist", {"host"}}},
       "https://user:secret@host/p",
       false,
       "(default allow, in denylist): https://user:xxxxx@host/p"},
  };
  for (const auto& c : cases) {
    DebugObject trace;
    auto [target, allowed] = CheckURLPermission(CallWith(c.permissions), c.target, &trace);
    EXPECT_EQ(allowed, c.allowed) << c.permissions << " " << c.target;
    EXPECT_EQ(target, c.allowed ? c.target : "@blocked@") << c.target;
    if (*c.line == '\0') {
      EXPECT_EQ(trace.Log(), "") << c.target;
    } else {
      EXPECT_NE(trace.Log().find(c.line), std::string::npos) << trace.Log();
      EXPECT_EQ(trace.LogLines(), 1);
    }
    EXPECT_EQ(trace.Log().find("secret"), std::string::npos);
  }
  // Without a trace the decision is the same.
  EXPECT_FALSE(CheckURLPermission(CallWith({{"approval_policy", "deny"}}), "x", nullptr).second);
}

TEST(URLPolicy, PatternsThatCompileAreCachedAndOthersTriedAgain) {
  CheckURLPermission(CallWith({{"url_denylist", {"cached[.]pattern", "(bad"}}}), "x", nullptr);
  EXPECT_NE(LookupRegex("cached[.]pattern"), nullptr);
  EXPECT_EQ(LookupRegex("(bad"), nullptr);
  EXPECT_EQ(getOrCompileRegex("cached[.]pattern"), LookupRegex("cached[.]pattern"))
      << "served from the cache, not compiled again";
}

TEST(URLPolicy, PasswordsAreMaskedInEveryTargetForm) {
  const struct {
    const char* target;
    const char* want;
  } cases[] = {
      {"https://user:pass@host/p", "https://user:xxxxx@host/p"},
      {"https://user@host/p", "https://user@host/p"},
      {"https://host/p@x", "https://host/p@x"},
      {"postgres://u:p%40ss@db:5432/x?sslmode=disable",
       "postgres://u:xxxxx@db:5432/x?sslmode=disable"},
      {"u:pa@ss@tcp(127.0.0.1:3306)/db?parseTime=true",
       "u:xxxxx@tcp(127.0.0.1:3306)/db?parseTime=true"},
      {"u@tcp(127.0.0.1:3306)/db", "u@tcp(127.0.0.1:3306)/db"},
      {"host=db user=u password=secret dbname=x", "host=db user=u password=xxxxx dbname=x"},
      {"host=db password='se cret' user=u", "host=db password=xxxxx user=u"},
      {"Server=db;Uid=u;Pwd=secret;", "Server=db;Uid=u;Pwd=xxxxx;"},
      {"https://h/p?user=a&password=b&x=1", "https://h/p?user=a&password=xxxxx&x=1"},
      {"file.db", "file.db"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskTargetPassword(c.target), c.want) << c.target;
}

}  // namespace
}  // namespace genemanager::host
