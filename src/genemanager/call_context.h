// What a gene call carries in its context besides its deadlines: the gene's
// name and data space, a test run's debug trace, the request's tool metadata
// and progress callback, and the five per-call states (call_states.h).
//
// Two sorts of keys. The private ones are this package's own typed keys, read
// and written only through the functions below. The text keys ("data_space",
// "gene_name", "debugger") are plain texts that any code may put a value of any
// kind under and look up; the accessors answer "not found" when the value is of
// another kind. A lookup finds the innermost entry of a key.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/json.h"
#include "platform/wasm/wasm.h"

namespace genemanager {

class DebugObject;
class DocumentState;
class HTTPState;
class MultiHTTPState;
class SQLState;
class WebSocketState;

inline constexpr std::string_view kDataSpaceKey = "data_space";
inline constexpr std::string_view kGeneNameKey = "gene_name";
inline constexpr std::string_view kDebuggerKey = "debugger";

// Puts `value` under the text key `key`.
base::ContextPtr WithTextValue(const base::ContextPtr& ctx, std::string_view key, std::any value);
// The innermost value under the text key, or null.
const std::any* TextValue(const base::ContextPtr& ctx, std::string_view key);

// Progress of a task: (fraction from 0 to 1, message).
using TaskProgressFunc = std::function<void(double progress, const std::string& message)>;
// The request's metadata (the MCP request's "_meta" without its progress
// token); readers use "session_id", "settings_variant", "secrets_variant",
// "permissions" and "block_name".
using ToolMetadata = std::map<std::string, base::Json, std::less<>>;

base::ContextPtr WithTaskProgress(const base::ContextPtr& ctx, TaskProgressFunc progress);
std::optional<TaskProgressFunc> TaskProgressFromContext(const base::ContextPtr& ctx);

base::ContextPtr WithToolMetadata(const base::ContextPtr& ctx, ToolMetadata metadata);
// The metadata under the private key, else a ToolMetadata under the text key
// "tool_metadata".
std::optional<ToolMetadata> ToolMetadataFromContext(const base::ContextPtr& ctx);

struct CallStates {
  std::shared_ptr<HTTPState> http;
  std::shared_ptr<MultiHTTPState> multi_http;
  std::shared_ptr<SQLState> sql;
  std::shared_ptr<WebSocketState> websocket;
  std::shared_ptr<DocumentState> document;
};
// All five at once, as a call puts them; each With*State below replaces one of the innermost.
base::ContextPtr WithCallStates(const base::ContextPtr& ctx, CallStates states);
base::ContextPtr WithHTTPState(const base::ContextPtr& ctx, std::shared_ptr<HTTPState> state);
base::ContextPtr WithMultiHTTPState(const base::ContextPtr& ctx,
                                    std::shared_ptr<MultiHTTPState> state);
base::ContextPtr WithSQLState(const base::ContextPtr& ctx, std::shared_ptr<SQLState> state);
base::ContextPtr WithWebSocketState(const base::ContextPtr& ctx,
                                    std::shared_ptr<WebSocketState> state);
base::ContextPtr WithDocumentState(const base::ContextPtr& ctx,
                                   std::shared_ptr<DocumentState> state);
std::shared_ptr<HTTPState> HTTPStateFromContext(const base::ContextPtr& ctx);
std::shared_ptr<MultiHTTPState> MultiHTTPStateFromContext(const base::ContextPtr& ctx);
std::shared_ptr<SQLState> SQLStateFromContext(const base::ContextPtr& ctx);
std::shared_ptr<WebSocketState> WebSocketStateFromContext(const base::ContextPtr& ctx);
std::shared_ptr<DocumentState> DocumentStateFromContext(const base::ContextPtr& ctx);

// The most memory a gene's instance can ever have, in bytes: what its module
// declares as its maximum, within the runtime's own limit for every module.
// Registration puts it into the gene's context; host functions refuse at once
// a result that could never fit (and so never make it), rather than build it
// in host memory for the gene's allocator to fail on.
inline constexpr std::uint64_t kWasmPageBytes = 65536;
inline constexpr std::uint64_t kRuntimeMemoryBound =
    std::uint64_t{platform::wasm::ModuleLimits{}.max_memory_pages} * kWasmPageBytes;
base::ContextPtr WithGuestMemoryBound(const base::ContextPtr& ctx, std::uint64_t bytes);
// kRuntimeMemoryBound where registration put none.
std::uint64_t GuestMemoryBound(const base::ContextPtr& ctx);

// Texts under "data_space" and "gene_name".
std::optional<std::string> DataSpaceFromContext(const base::ContextPtr& ctx);
std::optional<std::string> GeneNameFromContext(const base::ContextPtr& ctx);
// A std::shared_ptr<DebugObject> under "debugger".
std::shared_ptr<DebugObject> DebuggerFromContext(const base::ContextPtr& ctx);

// The text under "session_id" in the tool metadata, empty when missing: the
// MCP session of a remote client (the server sets it), or what the in-process
// link (flows) names.
std::string ToolSessionId(const base::ContextPtr& ctx);

// (session id, gene name) for the session key-value store and the websocket
// pool: the text under "session_id" in the tool metadata and the gene name,
// each empty when missing.
std::pair<std::string, std::string> sessionKVContextInfo(const base::ContextPtr& ctx);

}  // namespace genemanager
