// The URL permission policy that every network target of a gene passes: the
// URL of an HTTP request or websocket, and the connection string of a database
// other than SQLite.
//
// The policy travels with each tool call, in the tool metadata's
// "permissions" object: "approval_policy" "deny" selects default deny, where
// only targets matching a pattern of "url_allowlist" pass; anything else
// selects default allow, where targets matching a pattern of "url_denylist"
// are blocked. A pattern matches when it matches some part of the target (RE2
// syntax; anchor it with ^ and $ to cover the whole target). A call without
// such a record may reach every target. A pattern that does not compile never
// matches; a member of the wrong type counts as absent.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "genemanager/debug_trace.h"

namespace genemanager::host {

// What a blocked target is replaced with.
inline constexpr std::string_view kBlockedTarget = "@blocked@";

// (the target unchanged, true) when allowed; ("@blocked@", false) when
// blocked, after writing why to `trace` when there is one (with any password
// in the target masked). The target is matched exactly as given.
std::pair<std::string, bool> CheckURLPermission(const base::ContextPtr& ctx,
                                                const std::string& target, DebugObject* trace);

// `target` with the password of a URL's user information, of a MySQL DSN
// ("user:password@tcp(host)/db") and of "password=" style keys replaced by
// "xxxxx", for debug lines.
std::string MaskTargetPassword(std::string_view target);

}  // namespace genemanager::host
