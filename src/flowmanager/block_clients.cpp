/*
 * Gives blocks what lies outside a flow: model clients cached by provider and model, tools picked
 * by name from a tool manager, and the provider that carries the tools blocks make themselves. The
 * cache looks up under a shared lock and stores under an exclusive one, with the client built
 * between the two. The flag readers at the end turn loosely typed values into yes or no and accept
 * only a fixed set of words.
 */
#include "flowmanager/block_clients.h"

#include <mutex>
#include <set>

#include "base/utf8.h"
#include "providers/registry.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager {
namespace {
// Trimmed and in lower case, for the words of flags.
std::string FlagWord(const std::string& text) {
  // Only ASCII letters are folded, so " TRUE " becomes "true" whatever the locale.
  std::string out(base::TrimSpace(text));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
}  // namespace

base::Result<ClientPtr> LLMClientCache::NewClient(const providers::Registry& registry,
                                                  const std::string& provider,
                                                  const std::string& model) {
  // Call this only with lock_ held, shared or exclusive. It uses find rather than operator[],
  // which would insert on a miss and so write to the maps under the shared lock.
  const auto cached = [&]() -> ClientPtr {
    const auto p = clients_.find(provider);
    if (p == clients_.end()) return nullptr;
    const auto m = p->second.find(model);
    return m == p->second.end() ? nullptr : m->second;
  };
  {
    std::shared_lock guard(lock_);
    if (ClientPtr client = cached()) return client;
  }
  // The provider layer may take its time; nothing is held meanwhile, and the
  // first client cached for the pair is the one everyone gets.
  auto made = registry.NewClient(provider, model);
  if (!made.ok()) return made.error();
  std::unique_lock guard(lock_);
  // Another thread may have filled the pair while no lock was held. If two threads both miss and
  // both build, the second to get here returns the first one's client and drops its own.
  if (ClientPtr client = cached()) return client;
  clients_[provider][model] = *made;
  return ClientPtr(*made);
}

LLMClientCache& DefaultClientCache() {
  static LLMClientCache cache;
  return cache;
}

base::Result<ClientPtr> NewClient(const std::string& provider, const std::string& model) {
  return DefaultClientCache().NewClient(providers::DefaultRegistry(), provider, model);
}

ToolList GetToolSelection(const toolmanager::ToolManager& tools,
                          const std::map<std::string, TextList>& names) {
  ToolList out;
  for (const schemas::Tool& tool : tools.GetTools()) {
    const std::string& full = tool.function.name;
    // "internal_pick_one" splits into "internal" and "pick_one": later underscores stay in the
    // tool's name.
    const auto cut = full.find('_');
    if (cut == std::string::npos) continue;
    const auto listed = names.find(full.substr(0, cut));
    if (listed == names.end()) continue;
    const std::string rest = full.substr(cut + 1);
    for (const std::string& name : listed->second)
      if (name == rest) out.push_back(tool);
  }
  return out;
}

ToolList FlowLoadToolSelection(const toolmanager::ToolManager& tools, const TextList& names) {
  // The result follows the manager's order, not that of `names`.
  const std::set<std::string> wanted(names.begin(), names.end());
  ToolList out;
  for (const schemas::Tool& tool : tools.GetTools())
    if (wanted.contains(tool.function.name)) out.push_back(tool);
  return out;
}

std::shared_ptr<toolmanager::InternalMCP> InternalToolProvider(toolmanager::ToolManager& tools) {
  static const auto provider = std::make_shared<toolmanager::InternalMCP>("internal", true);
  // Makes the check and the registration one step, so two callers cannot both find the provider
  // absent and both register it.
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (!tools.GetProvider("internal").ok()) {
    (void)tools.RegisterProvider("internal", "internal",
                                 {{"provider", toolmanager::MCPProviderPtr(provider)}});
  }
  return provider;
}

bool ParseBoolLike(const Value& value) {
  if (const bool* b = value.get_if<bool>()) return *b;
  if (const auto* i = value.get_if<std::int64_t>()) return *i != 0;
  if (const double* d = value.get_if<double>()) return *d != 0;
  if (const auto* s = value.get_if<std::string>()) {
    const std::string t = FlagWord(*s);
    return t == "1" || t == "true" || t == "yes" || t == "on";
  }
  return false;
}

namespace {
// Not the opposite of ParseBoolLike: a word such as "maybe" is false for both.
bool ReadsFalse(const Value& value) {
  if (const bool* b = value.get_if<bool>()) return !*b;
  if (const auto* i = value.get_if<std::int64_t>()) return *i == 0;
  if (const double* d = value.get_if<double>()) return *d == 0;
  if (const auto* s = value.get_if<std::string>()) {
    const std::string t = FlagWord(*s);
    return t == "0" || t == "false" || t == "no" || t == "off";
  }
  return false;
}
}  // namespace

bool IsExplicitlyUnpinnedToolSelection(const ValueMap* parameters) {
  if (parameters == nullptr) return false;
  for (const char* key : {"toolSelectionPinned", "toolsPinned"}) {
    const auto found = parameters->find(key);
    // The first key found decides alone: "toolSelectionPinned" holding "maybe" gives false here
    // even if "toolsPinned" is 0.
    if (found != parameters->end()) return ReadsFalse(found->second);
  }
  return false;
}

}  // namespace flowmanager
