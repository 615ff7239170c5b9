/*
 * Turns a stored flow document into a runnable flow and back into text. Loading parses the text,
 * registers the providers it names, builds the blocks and then joins them, in that order: a block
 * asks for its client while it is built, and connections refer to blocks by name. The parsed
 * document stays with the flow as its stored form. Saving writes that form again, with its
 * provider list rebuilt from the registry.
 */
#include "flowmanager/loader.h"

#include <cctype>

#include "base/utf8.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/block_factory.h"
#include "flowmanager/stored_block.h"
#include "flowmanager/tool_offer.h"
#include "providers/registry.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager {
namespace {

// "https://...", or "http://" to localhost, 127.0.0.0/8 or [::1]. Nothing is resolved.
bool IsHttpsOrLoopback(std::string_view url) {
  std::string lower(base::TrimSpace(url));
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Something must follow the 8 characters of the scheme.
  if (lower.starts_with("https://")) return lower.size() > 8;
  if (!lower.starts_with("http://")) return false;
  std::string_view rest = std::string_view(lower).substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host = rest;
  // An IPv6 host has colons of its own, so it is cut at the bracket and not at the port. Without a
  // closing bracket, npos + 1 wraps to 0 and the empty host is refused.
  if (rest.starts_with("[")) {
    host = rest.substr(0, rest.find(']') + 1);
  } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
  }
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

// Every block with a model adds its own entry; a provider not registered adds nothing.
void AppendProvider(std::vector<StorageLLMProvider>& providers, const providers::Registry& registry,
                    const std::string& name) {
  const auto snapshot = registry.GetProviderSnapshot(name);
  if (!snapshot) return;
  providers.push_back(StorageLLMProvider{
      .name = snapshot->name,
      .base_url = snapshot->base_url,
      .chat_endpoint = snapshot->chat_endpoint,
      .models_url = snapshot->models_url,
      .api_type = snapshot->api_type,
      .headers = TextMap(snapshot->headers.begin(), snapshot->headers.end()),
  });
}

// What the block works with, beside its table.
BlockServices GivenServices(const StorageBlockType& stored, const StoredBlockReading& reading,
                            const LoadServices& services, const std::string& dir) {
  BlockServices given{.default_tool_permission = stored.default_tool_permission,
                      .tool_manager = services.tools,
                      .flow_dir = dir};
  // The source copies the provider and model names but only points to the registry and the client
  // cache, so both must outlive the block.
  if (!stored.client_provider.empty() && !stored.client_model.empty()) {
    // A block loaded before its provider was registered (at start-up, say)
    // finds its client when it runs.
    given.client_source = [registry = services.registry, clients = services.clients,
                           provider = stored.client_provider, model = stored.client_model] {
      return clients->NewClient(*registry, provider, model);
    };
    // A failure here does not fail the load: the client stays unset and the source remains for a
    // later try.
    if (auto client = given.client_source(); client.ok()) given.client = *client;
  }
  given.tools = OfferedTools({reading.tools, reading.every_tool}, *services.tools);
  given.tool_configs = reading.tools.configs;
  return given;
}

}  // namespace

LoadServices DefaultLoadServices() {
  return {&providers::DefaultRegistry(), &toolmanager::DefaultToolManager(), &DefaultClientCache()};
}

// The flow is returned only when every step succeeded. Providers registered before a later step
// fails stay in the registry.
base::Result<std::shared_ptr<Flow>> LoadFlowFromStringWithDir(std::string_view text,
                                                              const std::string& dir,
                                                              const LoadServices& services) {
  auto parsed = ParseFlowDocument(text);
  if (!parsed.ok()) {
    return base::Error::Wrap("failed to unmarshal flow from string", parsed.error());
  }
  FlowStorageFormat document = std::move(*parsed);
  auto flow = NewFlow(document.name, document.description, document.version);

  for (const StorageLLMProvider& provider : document.providers) {
    // A registered name keeps its settings, and the file's own URL and headers for it are ignored,
    // so loading a file cannot redirect a provider already in use.
    if (services.registry->GetProviderSnapshot(provider.name)) continue;
    // A file may come from anywhere: what it names is reached only over TLS or on
    // this machine, and never with a key stored for that name.
    base::Status registered =
        IsHttpsOrLoopback(provider.base_url)
            ? services.registry->RegisterProviderWithoutStoredKey(
                  provider.name, provider.base_url, provider.chat_endpoint, provider.models_url,
                  provider.api_type, provider.headers)
            : base::Status(base::Error("base URL " + provider.base_url +
                                       " is neither https nor a loopback address"));
    // Another load of a file naming the same provider may have registered it in between.
    if (!registered.ok() && !services.skip_unregistrable_providers &&
        !services.registry->GetProviderSnapshot(provider.name)) {
      return base::Error::Wrap("failed to register provider " + provider.name, registered.error());
    }
  }

  for (StorageBlockType& stored : document.blocks) {
    const auto kind = BlockTypesByName().find(stored.type);
    if (kind == BlockTypesByName().end()) {
      return base::Error("block type " + stored.type + " not found in registry");
    }
    auto reading = ReadStoredBlock(kind->second, stored);
    if (!reading.ok()) {
      return base::Error::Wrap("failed to create block " + stored.name, reading.error());
    }
    auto block = NewBlock(stored.name, stored.description, kind->second, reading->parameters,
                          GivenServices(stored, *reading, services, dir));
    if (!block.ok()) {
      return base::Error::Wrap("failed to create block " + stored.name, block.error());
    }
    (*block)->SetAvatar(reading->icon);
    // Left out, a repeated name would send its connections to the first block of that name.
    if (auto added = flow->AddBlock(*block); !added.ok()) {
      return base::Error::Wrap("failed to add block " + stored.name, added.error());
    }
    // Comes last in the loop because the steps above still read the stored block and its name.
    // From here on the document holds the form that saving will write.
    stored = std::move(reading->kept);
  }

  for (const StorageConnectionType& group : document.connections) {
    auto added =
        flow->AddConnection(group.from_block, group.to_blocks, group.filter_expression, group.type);
    if (!added.ok()) {
      return base::Error::Wrap("failed to create connection from " + group.from_block + " to " +
                                   FormatNames(group.to_blocks),
                               added.error());
    }
  }

  // The document is moved away, so this must follow the loops that read it.
  flow->StoredForm() = std::move(document);
  return flow;
}

base::Result<std::shared_ptr<Flow>> LoadFlowFromString(std::string_view text) {
  return LoadFlowFromStringWithDir(text, "");
}

// Changes the flow's stored form in place; clearing the list first keeps repeated saves from
// piling up entries. Providers are taken from the clients the blocks hold, and a block without a
// client adds none.
base::Result<std::string> SaveToString(Flow& flow, const providers::Registry& registry) {
  FlowStorageFormat& stored = flow.StoredForm();
  stored.providers.clear();
  for (const BlockPtr& block : flow.GetToBlocks()) {
    if (const ClientPtr client = block->GetBlockClient()) {
      AppendProvider(stored.providers, registry, client->GetProviderName());
    }
  }
  return WriteFlowDocument(stored);
}

// Needs no built flow: it goes by the names in the stored blocks, with the same test for both
// provider and model as on loading. The form is taken by value, so the caller's copy keeps its
// provider list.
std::string WriteStoredFlow(FlowStorageFormat stored, const providers::Registry& registry) {
  stored.providers.clear();
  for (const StorageBlockType& block : stored.blocks) {
    if (!block.client_provider.empty() && !block.client_model.empty()) {
      AppendProvider(stored.providers, registry, block.client_provider);
    }
  }
  return WriteFlowDocument(stored);
}

// Suits flows loaded with the default registry. For one loaded with another registry, pass that
// one, or providers known only there are left out of the text.
base::Result<std::string> SaveToString(Flow& flow) {
  return SaveToString(flow, providers::DefaultRegistry());
}

}  // namespace flowmanager
