/*
 * Keeps the registered providers and, beside them, flat tables of their tools, prompts and
 * resources under prefixed names. RegisterProvider reserves a name, builds the provider and then
 * publishes it together with its items; RefreshProvider and DeleteProvider change the tables
 * afterwards. CallToolWithContext looks a name up, copies what it needs, leaves the lock and only
 * then calls the provider and records the outcome. registryLock guards the provider map, the
 * pending names and the three tables.
 */
#include "toolmanager/toolmanager.h"

#include <mutex>

#include "platform/mcp/stream.h"
#include "toolmanager/client_provider.h"
#include "toolmanager/event_log.h"

namespace toolmanager {
namespace {

constexpr std::string_view kHiddenToolChars = " !@#$%^&*()\"`'|\\/?<>";

// The parameter object as a log value: names and the kinds of their values.
base::Json DescribeParams(const ProviderParams& params) {
  base::Json out = base::Json::object();
  for (const auto& [key, value] : params) {
    // Only a value held as std::string is written out. A char pointer or an empty shared_ptr is
    // still a value of another type and shows as "<object>"; "<nil>" stands for a std::any that
    // holds nothing.
    if (const auto* text = std::any_cast<std::string>(&value))
      out[key] = *text;
    else
      out[key] = value.has_value() ? "<object>" : "<nil>";
  }
  return out;
}

// Tells a missing key from a value of the wrong type: `present` is false for the first, while the
// second gives a null pointer with `present` true. std::any_cast wants the exact type, so a
// shared_ptr to a derived provider does not pass as MCPProviderPtr. The result points into
// `params` and is good only as long as that map is.
template <typename T>
const T* Param(const ProviderParams& params, const std::string& key, bool& present) {
  auto it = params.find(key);
  present = it != params.end();
  return present ? std::any_cast<T>(&it->second) : nullptr;
}

std::string Key(const std::string& provider, const std::string& item) {
  return provider + "_" + item;
}

// Drops from `table` the keys of `provider` that its current `names` no longer hold, adds
// the new ones; logs each change under `kind`.
template <typename Item, typename NameOf>
void ApplyDiff(std::map<std::string, Item>& table, const std::string& provider,
               const std::vector<Item>& items, NameOf name_of, const char* kind, const char* added,
               const char* removed) {
  // Starts with the keys of the whole table, those of other providers included; what the loop
  // below does not strike out is a candidate for removal.
  std::set<std::string> left;
  for (const auto& [key, _] : table)
    left.insert(key);
  for (const Item& item : items) {
    std::string key = Key(provider, name_of(item));
    // A key that is already there keeps its stored item, so a changed description under an
    // unchanged name is not taken over.
    if (left.erase(key) > 0) continue;
    // The provider's list is const and holds bare names, while a stored item must carry its
    // prefixed key as its name.
    Item copy = item;
    name_of(copy) = key;
    table[key] = std::move(copy);
    LogToolEvent("info", added, {"provider", provider, kind, key});
  }
  const std::string prefix = provider + "_";
  for (const std::string& key : left) {
    // `left` still holds the other providers' keys. For "internal" the prefix is "internal_", so
    // "Orlune_search" is passed over here and stays.
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    table.erase(key);
    LogToolEvent("info", removed, {"provider", provider, kind, key});
  }
}

// The const and non-const pairs let one generic lambda serve ApplyDiff twice: it reads the name of
// a listed item and writes the name of the copy.
std::string& ToolName(schemas::Tool& t) {
  return t.function.name;
}
const std::string& ToolName(const schemas::Tool& t) {
  return t.function.name;
}
std::string& ItemName(schemas::Prompt& p) {
  return p.name;
}
const std::string& ItemName(const schemas::Prompt& p) {
  return p.name;
}
std::string& ItemName(schemas::Resource& r) {
  return r.name;
}
const std::string& ItemName(const schemas::Resource& r) {
  return r.name;
}

}  // namespace

ToolManager::ToolManager(ToolManagerOptions options) : options_(std::move(options)) {}

ToolManager::~ToolManager() {
  std::map<std::string, MCPProviderPtr> providers;
  {
    // The map is emptied under the lock, but the providers are closed after it is released. A
    // refresh task may be waiting for this lock in RefreshProvider, and a Close that waited for
    // that task while holding the lock would never return. Such a late refresh finds no provider
    // and changes nothing.
    std::unique_lock lock(registryLock);
    providers.swap(registeredProviders);
  }
  for (auto& [_, provider] : providers)
    provider->Close();
}

base::Result<MCPProviderPtr> ToolManager::BuildProvider(std::string_view type,
                                                        const std::string& name,
                                                        const ProviderParams& params) {
  // A server's changed list reaches the table at once. The provider may call before its
  // registration is done (then AddItems reads its lists) or after it left (then there is
  // nothing to refresh).
  const ClientProviderOptions client_options{options_.client_timeout, options_.refresh_period,
                                             [this, name] { (void)RefreshProvider(name); }};
  bool present = false;
  if (type == "stdio") {
    const auto* input = Param<std::shared_ptr<platform::mcp::ByteReader>>(params, "input", present);
    if (!present) return base::Error("missing 'input' parameter for stdio provider");
    // A null `input` means a value of another type; an empty `*input` means the right type without
    // a reader in it. Both get the same error.
    if (!input || !*input)
      return base::Error("'input' parameter must be a reader for stdio provider");
    const auto* output =
        Param<std::shared_ptr<platform::mcp::ByteWriter>>(params, "output", present);
    if (!present) return base::Error("missing 'output' parameter for stdio provider");
    if (!output || !*output)
      return base::Error("'output' parameter must be a writer for stdio provider");
    auto provider = NewStdIOMCPServer(name, *input, *output, client_options);
    if (!provider.ok())
      return base::Error::Wrap("failed to create MCP stdio server " + name,
                               std::move(provider).error());
    return MCPProviderPtr(std::move(*provider));
  }
  if (type == "internal") {
    const auto* provider = Param<MCPProviderPtr>(params, "provider", present);
    if (!present) return base::Error("missing 'provider' parameter for internal provider");
    if (!provider || !*provider)
      return base::Error("'provider' parameter must be of type MCPProvider for internal provider");
    // The caller's own object is registered, not a copy, so DeleteProvider and the destructor
    // close the object the caller may still hold.
    return *provider;
  }
  if (type == "http") {
    const auto* address = Param<std::string>(params, "address", present);
    if (!present) return base::Error("missing 'address' parameter for http provider");
    if (!address) return base::Error("'address' parameter must be a string for http provider");
    // Only the type of the address is checked above; a malformed one fails in here and comes back
    // wrapped with the provider's name.
    auto provider = NewStreamableMCPServer(name, *address, client_options);
    if (!provider.ok())
      return base::Error::Wrap("failed to create MCP server " + name, std::move(provider).error());
    return MCPProviderPtr(std::move(*provider));
  }
  return base::Error("unknown provider type: " + std::string(type));
}

// The caller must hold registryLock exclusively, since all three tables are written. The items are
// taken by value because their names are changed to the prefixed form. An entry that already has
// the key is overwritten, unlike in ApplyDiff.
void ToolManager::AddItems(const std::string& name, const MCPProvider& provider) {
  for (schemas::Tool tool : provider.GetTools()) {
    tool.function.name = Key(name, tool.function.name);
    std::string key = tool.function.name;
    prefixedTools[key] = std::move(tool);
  }
  for (schemas::Prompt prompt : provider.GetPrompts()) {
    prompt.name = Key(name, prompt.name);
    std::string key = prompt.name;
    prefixedPrompts[key] = std::move(prompt);
  }
  for (schemas::Resource resource : provider.GetResources()) {
    resource.name = Key(name, resource.name);
    std::string key = resource.name;
    prefixedResources[key] = std::move(resource);
  }
}

base::Status ToolManager::RegisterProvider(std::string_view type, const std::string& name,
                                           const ProviderParams& params) {
  LogToolEvent(
      "info", "Registering Tool Provider",
      {"providertype", std::string(type), "name", name, "parameters", DescribeParams(params)});
  {
    std::unique_lock lock(registryLock);
    if (registeredProviders.count(name) > 0 || pending_.count(name) > 0)
      return base::Error("provider " + name + " is already registered");
    // Reserves the name while the lock is open, so that of two registrations running at once under
    // one name the second is refused instead of replacing the first.
    pending_.insert(name);
  }
  // A client provider's handshake runs outside the lock: a server that is slow to answer
  // holds up its own registration, not every lookup and call of the others.
  auto built = BuildProvider(type, name, params);
  std::unique_lock lock(registryLock);
  // The reservation goes on failure too, so the name can be tried again.
  pending_.erase(name);
  if (!built.ok()) return std::move(built).error();
  // The provider and its items appear under one hold of the lock; no lookup can find the provider
  // registered with its tools still missing.
  registeredProviders[name] = *built;
  AddItems(name, **built);
  return base::Ok();
}

base::Status ToolManager::DeleteProvider(const std::string& name) {
  MCPProviderPtr provider;
  {
    std::unique_lock lock(registryLock);
    auto it = registeredProviders.find(name);
    if (it == registeredProviders.end())
      return base::Error("provider " + name + " is not registered");
    // This reference keeps the provider alive past the erase below, until Close has returned.
    provider = it->second;
    for (const auto& tool : provider->GetTools())
      prefixedTools.erase(Key(name, ToolName(tool)));
    for (const auto& prompt : provider->GetPrompts())
      prefixedPrompts.erase(Key(name, ItemName(prompt)));
    for (const auto& resource : provider->GetResources())
      prefixedResources.erase(Key(name, ItemName(resource)));
    registeredProviders.erase(it);
  }
  // Outside the lock: closing waits for the provider's calls in progress.
  provider->Close();
  return base::Ok();
}

base::Status ToolManager::RefreshProvider(const std::string& name) {
  // GetProvider takes registryLock itself and gives it back before returning. The exclusive lock
  // further down must come after that, because a std::shared_mutex may not be locked twice by one
  // thread.
  MCPProviderPtr provider = TRY(GetProvider(name));
  const auto tools = provider->GetTools();
  const auto prompts = provider->GetPrompts();
  const auto resources = provider->GetResources();
  std::unique_lock lock(registryLock);
  ApplyDiff(
      prefixedTools, name, tools, [](auto& t) -> auto& { return ToolName(t); }, "tool",
      "Added new tool from provider", "Removed tool from provider");
  ApplyDiff(
      prefixedPrompts, name, prompts, [](auto& p) -> auto& { return ItemName(p); }, "prompt",
      "Added new prompt from provider", "Removed prompt from provider");
  ApplyDiff(
      prefixedResources, name, resources, [](auto& r) -> auto& { return ItemName(r); }, "resource",
      "Added new resource from provider", "Removed resource from provider");
  return base::Ok();
}

base::Result<MCPProviderPtr> ToolManager::GetProvider(const std::string& name) const {
  std::shared_lock lock(registryLock);
  auto it = registeredProviders.find(name);
  if (it == registeredProviders.end())
    return base::Error("provider " + name + " is not registered");
  // The caller gets a shared reference: the object stays valid after DeleteProvider, though closed
  // by then.
  return it->second;
}

std::vector<schemas::Tool> ToolManager::GetTools() const {
  std::shared_lock lock(registryLock);
  std::vector<schemas::Tool> out;
  out.reserve(prefixedTools.size());
  for (const auto& [key, tool] : prefixedTools) {
    // The whole key is tested, provider prefix included, so a space in a provider's name hides all
    // of its tools.
    if (key.find_first_of(kHiddenToolChars) == std::string::npos) out.push_back(tool);
  }
  return out;
}

std::optional<schemas::Tool> ToolManager::GetTool(const std::string& name) const {
  std::shared_lock lock(registryLock);
  auto it = prefixedTools.find(name);
  if (it == prefixedTools.end()) return std::nullopt;
  return it->second;
}

base::Result<base::Json> ToolManager::CallToolWithContext(const base::ContextPtr& ctx,
                                                          const std::string& name,
                                                          const base::Json& metadata,
                                                          const base::Json& arguments) {
  const base::ContextPtr call_ctx = ctx ? ctx : base::Background();
  MCPProviderPtr provider;
  std::string provider_name;
  schemas::Tool tool;
  {
    std::shared_lock lock(registryLock);
    auto it = prefixedTools.find(name);
    if (it == prefixedTools.end()) {
      // Logging needs nothing from the registry, so the lock is let go first.
      lock.unlock();
      LogToolEvent("error", "tool not found", {"name", name});
      return base::Error(ErrToolNotFound, std::string(ErrToolNotFound.text) + ": " + name);
    }
    // The registered names are compared instead of cutting at the first "_", because a provider
    // name may hold one itself. For "Orlune_search" and "Orlune", 13 > 6 + 1 holds and the
    // character at index 6 is "_"; a bare "Orlune_" would fail the length test.
    for (const auto& [p, candidate] : registeredProviders) {
      if (name.size() > p.size() + 1 && name.compare(0, p.size(), p) == 0 &&
          name[p.size()] == '_') {
        provider_name = p;
        provider = candidate;
        break;
      }
    }
    if (!provider) return base::Error("provider prefix not found for tool " + name);
    // Copied because the table entry may be changed or erased once the lock is released;
    // `provider` likewise keeps its object alive for the call.
    tool = it->second;
  }
  // The provider knows its tools by their bare names: substr(7) of "Orlune_search" is "search".
  tool.function.name = name.substr(provider_name.size() + 1);
  const auto start = options_.steady_now();
  auto result = provider->CallToolInternal(call_ctx, tool, metadata, arguments);
  // Failed calls are timed and counted as well. Only a failed Result counts as an error; a tool
  // that answers with "isError" has completed its call. Names refused above never get here.
  stats_.Record(provider_name, options_.steady_now() - start, !result.ok(), options_.wall_now());
  return result;
}

std::vector<ToolSuggestion> ToolManager::SuggestTools(std::string_view name, int limit) const {
  std::shared_lock lock(registryLock);
  // The views point into the keys of the table, so the lock has to last until SuggestFrom returns.
  // The suggestions own their strings and may outlive it.
  std::vector<std::string_view> keys;
  keys.reserve(prefixedTools.size());
  for (const auto& [key, _] : prefixedTools)
    keys.push_back(key);
  return SuggestFrom(keys, name, limit);
}

base::Json ToolManager::GetProviderStatistics(const std::string& name) const {
  // DeleteProvider does not touch the statistics, so they can still be asked for after the
  // provider is gone.
  return stats_.Get(name);
}

// A function-local static is initialised once even when several threads make the first call. As
// the object is never deleted, its destructor does not run and closes no provider at exit.
ToolManager& DefaultToolManager() {
  static ToolManager* manager = new ToolManager();  // lives until exit, as its callers do
  return *manager;
}

}  // namespace toolmanager
