/*
 * Stores and reads what a gene call carries along its context chain. Each With* function returns a
 * new context with one more entry and leaves the given one as it was, so a caller must pass on the
 * returned context for the entry to be seen. Text-keyed values share one list and the per-call
 * states share one struct; writing a single one therefore reads the innermost group, copies it,
 * changes the copy and puts that on top. Readers look only at the innermost group, which works
 * because each single write carries the rest over.
 */
#include "genemanager/call_context.h"

#include <vector>

#include "genemanager/call_states.h"
#include "genemanager/debug_trace.h"

namespace genemanager {
namespace {

// All text-keyed entries of a context chain live in one value under one typed
// key: each addition copies the few entries seen so far and adds its own, so
// a lookup is one chain walk and the innermost entry of a text wins.
using TextEntries = std::vector<std::pair<std::string, std::any>>;
const base::ContextKey<TextEntries> kTextEntriesKey("genemanager.text-values");

const base::ContextKey<TaskProgressFunc> taskProgressContextKey("genemanager.task-progress");
const base::ContextKey<ToolMetadata> toolMetadataContextKey("genemanager.tool-metadata");
// The five states of a call under one key: a call adds one entry, not five.
const base::ContextKey<CallStates> callStatesContextKey("genemanager.call-states");
const base::ContextKey<std::uint64_t> guestMemoryBoundKey("genemanager.guest-memory-bound");

// A null context counts as one without entries, so the accessors built on this need no check of
// their own.
template <typename T>
const T* ValueOf(const base::ContextPtr& ctx, const base::ContextKey<T>& key) {
  return ctx ? ctx->Value(key) : nullptr;
}

template <typename T>
std::optional<T> TextValueAs(const base::ContextPtr& ctx, std::string_view key) {
  // The kind must match exactly, since std::any does not convert: a bare literal "weather" is
  // stored as a const char*, and reading it back as std::string gives nothing.
  const std::any* value = TextValue(ctx, key);
  if (value == nullptr) return std::nullopt;
  // The pointer form of any_cast answers null for another kind, where the reference form would
  // throw.
  if (const T* typed = std::any_cast<T>(value)) return *typed;
  return std::nullopt;
}

}  // namespace

// The number is stored as given and not compared with kRuntimeMemoryBound, so keeping within that
// limit is up to the caller.
base::ContextPtr WithGuestMemoryBound(const base::ContextPtr& ctx, std::uint64_t bytes) {
  return base::WithValue(ctx, guestMemoryBoundKey, bytes);
}

std::uint64_t GuestMemoryBound(const base::ContextPtr& ctx) {
  const std::uint64_t* bound = ValueOf(ctx, guestMemoryBoundKey);
  // Tests the pointer, not the number, so a stored bound of 0 is returned as 0 and does not fall
  // back to the default.
  return bound ? *bound : kRuntimeMemoryBound;
}

base::ContextPtr WithTextValue(const base::ContextPtr& ctx, std::string_view key, std::any value) {
  TextEntries entries;
  if (const TextEntries* outer = ValueOf(ctx, kTextEntriesKey)) {
    for (const auto& entry : *outer) {
      // Leaving out the old entry of the same key keeps the keys unique. Adding gene_name "maps"
      // to [data_space, gene_name "weather"] gives [data_space, gene_name "maps"].
      if (entry.first != key) entries.push_back(entry);
    }
  }
  // The key is copied because the list may outlive the characters behind the view.
  entries.emplace_back(std::string(key), std::move(value));
  return base::WithValue(ctx, kTextEntriesKey, std::move(entries));
}

// The result points into the stored list, so keep the context alive while using it. The first
// match is the only one, as WithTextValue keeps keys unique.
const std::any* TextValue(const base::ContextPtr& ctx, std::string_view key) {
  const TextEntries* entries = ValueOf(ctx, kTextEntriesKey);
  if (entries == nullptr) return nullptr;
  for (const auto& entry : *entries) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

base::ContextPtr WithTaskProgress(const base::ContextPtr& ctx, TaskProgressFunc progress) {
  return base::WithValue(ctx, taskProgressContextKey, std::move(progress));
}

std::optional<TaskProgressFunc> TaskProgressFromContext(const base::ContextPtr& ctx) {
  const TaskProgressFunc* fn = ValueOf(ctx, taskProgressContextKey);
  // An empty function counts as none, so a caller can invoke what it gets. An empty one put on an
  // inner context also hides a usable one further out.
  if (fn == nullptr || !*fn) return std::nullopt;
  return *fn;
}

base::ContextPtr WithToolMetadata(const base::ContextPtr& ctx, ToolMetadata metadata) {
  return base::WithValue(ctx, toolMetadataContextKey, std::move(metadata));
}

std::optional<ToolMetadata> ToolMetadataFromContext(const base::ContextPtr& ctx) {
  // An empty map under the private key still counts as found and hides one under the text key.
  if (const ToolMetadata* metadata = ValueOf(ctx, toolMetadataContextKey)) return *metadata;
  return TextValueAs<ToolMetadata>(ctx, "tool_metadata");
}

// The set is taken whole: a pointer left null here hides the outer context's state of that kind.
base::ContextPtr WithCallStates(const base::ContextPtr& ctx, CallStates states) {
  return base::WithValue(ctx, callStatesContextKey, std::move(states));
}

namespace {

// The innermost states with one of them replaced.
template <typename T>
base::ContextPtr WithOneState(const base::ContextPtr& ctx, std::shared_ptr<T> CallStates::*field,
                              std::shared_ptr<T> state) {
  const CallStates* outer = ValueOf(ctx, callStatesContextKey);
  // The copy shares the state objects, not their contents. Adding an SQL state to a context that
  // holds an HTTP state gives a set with the same HTTPState and the new SQLState; with no outer
  // set, the other four stay null.
  CallStates states = outer ? *outer : CallStates{};
  states.*field = std::move(state);
  return WithCallStates(ctx, std::move(states));
}

template <typename T>
std::shared_ptr<T> OneState(const base::ContextPtr& ctx, std::shared_ptr<T> CallStates::*field) {
  const CallStates* states = ValueOf(ctx, callStatesContextKey);
  // Null means either that no set was put or that this member was never filled; callers can't tell
  // the two apart.
  return states ? states->*field : nullptr;
}

}  // namespace

base::ContextPtr WithHTTPState(const base::ContextPtr& ctx, std::shared_ptr<HTTPState> state) {
  return WithOneState(ctx, &CallStates::http, std::move(state));
}
base::ContextPtr WithMultiHTTPState(const base::ContextPtr& ctx,
                                    std::shared_ptr<MultiHTTPState> state) {
  return WithOneState(ctx, &CallStates::multi_http, std::move(state));
}
base::ContextPtr WithSQLState(const base::ContextPtr& ctx, std::shared_ptr<SQLState> state) {
  return WithOneState(ctx, &CallStates::sql, std::move(state));
}
base::ContextPtr WithWebSocketState(const base::ContextPtr& ctx,
                                    std::shared_ptr<WebSocketState> state) {
  return WithOneState(ctx, &CallStates::websocket, std::move(state));
}
base::ContextPtr WithDocumentState(const base::ContextPtr& ctx,
                                   std::shared_ptr<DocumentState> state) {
  return WithOneState(ctx, &CallStates::document, std::move(state));
}

std::shared_ptr<HTTPState> HTTPStateFromContext(const base::ContextPtr& ctx) {
  return OneState(ctx, &CallStates::http);
}
std::shared_ptr<MultiHTTPState> MultiHTTPStateFromContext(const base::ContextPtr& ctx) {
  return OneState(ctx, &CallStates::multi_http);
}
std::shared_ptr<SQLState> SQLStateFromContext(const base::ContextPtr& ctx) {
  return OneState(ctx, &CallStates::sql);
}
std::shared_ptr<WebSocketState> WebSocketStateFromContext(const base::ContextPtr& ctx) {
  return OneState(ctx, &CallStates::websocket);
}
std::shared_ptr<DocumentState> DocumentStateFromContext(const base::ContextPtr& ctx) {
  return OneState(ctx, &CallStates::document);
}

std::optional<std::string> DataSpaceFromContext(const base::ContextPtr& ctx) {
  return TextValueAs<std::string>(ctx, kDataSpaceKey);
}

std::optional<std::string> GeneNameFromContext(const base::ContextPtr& ctx) {
  return TextValueAs<std::string>(ctx, kGeneNameKey);
}

std::shared_ptr<DebugObject> DebuggerFromContext(const base::ContextPtr& ctx) {
  // A missing entry, one of another kind and a stored null pointer all come out as null.
  return TextValueAs<std::shared_ptr<DebugObject>>(ctx, kDebuggerKey).value_or(nullptr);
}

std::string ToolSessionId(const base::ContextPtr& ctx) {
  if (auto metadata = ToolMetadataFromContext(ctx)) {
    auto it = metadata->find("session_id");
    // A session id that is not text, such as the number 7, is treated like a missing one.
    if (it != metadata->end() && it->second.is_string()) return it->second.get<std::string>();
  }
  return "";
}

std::pair<std::string, std::string> sessionKVContextInfo(const base::ContextPtr& ctx) {
  return {ToolSessionId(ctx), GeneNameFromContext(ctx).value_or("")};
}

}  // namespace genemanager
