// The session key-value functions: text values a gene keeps across its calls
// within one MCP session. Each gene sees only its own keys.
#include "base/json.h"
#include "base/text.h"
#include "genemanager/call_context.h"
#include "genemanager/host/host_call.h"
#include "genemanager/host_groups.h"
#include "genemanager/session/session_kv.h"

namespace genemanager {
namespace host {
namespace {

using platform::wasm::HostFunc;

// The pair under which the store keeps keys. Both parts are needed: without a session or a gene
// there is no place of its own to read or write, so callers test ok() before touching the store.
struct KVCall {
  std::string session;
  std::string gene;
  bool ok() const { return !session.empty() && !gene.empty(); }
};

// Both parts come from the call's context and not from arguments, so a gene has no way to name
// another gene's keys.
KVCall Who(HostCall& call) {
  auto [session, gene] = sessionKVContextInfo(call.context());
  return {std::move(session), std::move(gene)};
}

// The key argument; nothing when it cannot be read or is empty.
std::optional<std::string> Key(HostCall& call, std::uint32_t p) {
  // An unreadable key and an empty one are treated alike.
  auto key = ReadText(call, p);
  if (!key.ok() || key->empty()) return std::nullopt;
  return std::move(key).value();
}

// Answers 1 when the value was stored and 0 for every refusal; only the trace tells the reasons
// apart.
std::uint32_t KVSet(HostCall& call, std::uint32_t key_p, std::uint32_t value_p) {
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        const KVCall who = Who(call);
        if (!who.ok()) {
          log.Info("kvSet", "no session_id or gene_name in context, ignoring");
          return 0;
        }
        auto key = Key(call, key_p);
        if (!key) {
          log.Info("kvSet", "invalid key parameter");
          return 0;
        }
        auto value = ReadText(call, value_p);
        // Only an unreadable value is refused. An empty one is stored, unlike an empty key.
        if (!value.ok()) {
          log.Info("kvSet", "invalid value parameter");
          return 0;
        }
        if (!SessionKV().Set(who.session, who.gene, *key, *value)) {
          // Passed as a function instead of a finished text, which leaves it to the log whether
          // the key is quoted at all.
          log.Info("kvSet", [&] { return "limit exceeded for key " + base::Quote(*key); });
          return 0;
        }
        // The trace gets the key and the size in bytes, not the value itself.
        log.Info("kvSet", [&] {
          return "set key " + base::Quote(*key) + " (" + std::to_string(value->size()) + " bytes)";
        });
        return 1;
      },
      [](const std::string&) {});
}

// The session, gene and key of a call naming a key; nothing when one is
// missing, or the key cannot be read or is empty.
struct KeyCall {
  // Already tested with ok() when it comes from WithKey.
  KVCall who;
  std::string key;
};
// Shared by kvGet, kvExists and kvDelete, which answer a call without session, gene or key just as
// they answer a key that is not there.
std::optional<KeyCall> WithKey(HostCall& call, std::uint32_t key_p) {
  KVCall who = Who(call);
  if (!who.ok()) return std::nullopt;
  auto key = Key(call, key_p);
  if (!key) return std::nullopt;
  return KeyCall{std::move(who), std::move(*key)};
}

// An absent key answers the empty text, and so does a key holding an empty value; a gene that must
// tell them apart asks kvExists.
std::uint32_t KVGet(HostCall& call, std::uint32_t key_p) {
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto c = WithKey(call, key_p);
        auto value = c ? SessionKV().Get(c->who.session, c->who.gene, c->key) : std::nullopt;
        if (!value) return ReturnText(call, "");
        log.Info("kvGet", [&] {
          return "get key " + base::Quote(c->key) + " (" + std::to_string(value->size()) +
                 " bytes)";
        });
        return ReturnText(call, *value);
      },
      [](const std::string&) {});
}

std::uint32_t KVExists(HostCall& call, std::uint32_t key_p) {
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto c = WithKey(call, key_p);
        // The && is evaluated before the ?:, so c is not dereferenced when it is empty.
        return c && SessionKV().Exists(c->who.session, c->who.gene, c->key) ? 1 : 0;
      },
      [](const std::string&) {});
}

// Answers 1 only when the store reports a deletion, so deleting the same key a second time gives 0
// unless it was set again.
std::uint32_t KVDelete(HostCall& call, std::uint32_t key_p) {
  const TraceLog log(call.context());
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        auto c = WithKey(call, key_p);
        if (!c || !SessionKV().Delete(c->who.session, c->who.gene, c->key)) return 0;
        log.Info("kvDelete", [&] { return "deleted key " + base::Quote(c->key); });
        return 1;
      },
      [](const std::string&) {});
}

// The answer is a JSON array of texts, and "[]" without a session or gene, so a gene can parse it
// the same way in both cases.
std::uint32_t KVKeys(HostCall& call) {
  return Contained<std::uint32_t>(
      0,
      [&]() -> std::uint32_t {
        const KVCall who = Who(call);
        if (!who.ok()) return ReturnText(call, "[]");
        const std::vector<std::string> keys = SessionKV().Keys(who.session, who.gene);
        return ReturnText(call, base::ToJsonText(base::Json(keys)));
      },
      [](const std::string&) {});
}

}  // namespace
}  // namespace host

// The numbers a gene passes for keys and values are not the texts themselves: the functions above
// hand them to ReadText to fetch those.
void registerSessionKVHostFuncs(const HostContext&) {
  using host::Put;
  using platform::wasm::HostCall;
  using platform::wasm::HostFunc;
  using U = std::uint32_t;
  Put("kvSet", HostFunc([](HostCall& c, U key, U value) { return host::KVSet(c, key, value); }), "",
      "");
  Put("kvGet", HostFunc([](HostCall& c, U key) { return host::KVGet(c, key); }), "", "");
  Put("kvExists", HostFunc([](HostCall& c, U key) { return host::KVExists(c, key); }), "", "");
  Put("kvDelete", HostFunc([](HostCall& c, U key) { return host::KVDelete(c, key); }), "", "");
  Put("kvKeys", HostFunc([](HostCall& c) { return host::KVKeys(c); }), "", "");
}

}  // namespace genemanager
