#include "flowmanager/loader.h"

#include <cctype>
#include <set>

#include "base/utf8.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/block_factory.h"
#include "flowmanager/json_lists.h"
#include "providers/registry.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager {
namespace {

// The plain text form of a selection entry that is neither object nor text.
std::string PlainText(const Value& value) {
  if (value.is_null()) return "";
  return FormatValue(value);
}

ToolConfigList NameOnlyConfigs(const TextList& names) {
  ToolConfigList configs;
  for (const std::string& name : names)
    configs.push_back(StorageToolConfig{.name = name});
  return configs;
}

// "https://...", or "http://" to localhost, 127.0.0.0/8 or [::1]. Nothing is resolved.
bool IsHttpsOrLoopback(std::string_view url) {
  std::string lower(base::TrimSpace(url));
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.starts_with("https://")) return lower.size() > 8;
  if (!lower.starts_with("http://")) return false;
  std::string_view rest = std::string_view(lower).substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host = rest;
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

}  // namespace

ToolSelection StoredToolSelection(const StorageBlockType& stored) {
  const ValueMap* read = stored.parameters.get();
  ToolSelection out;
  if (!stored.tool_configs.empty()) {
    for (const auto& config : stored.tool_configs)
      out.names.push_back(config.name);
    out.configs = stored.tool_configs;
  } else if (!stored.tools.empty()) {
    out.names = stored.tools;
    out.configs = NameOnlyConfigs(out.names);
  } else if (out.names = LooseTexts(Find(read, "tools")); !out.names.empty()) {
    out.configs = NameOnlyConfigs(out.names);
  } else if (auto selection = ParseToolSelectionFromParameters(read)) {
    out = std::move(*selection);
  }
  return out;
}

LoadServices DefaultLoadServices() {
  return {&providers::DefaultRegistry(), &toolmanager::DefaultToolManager(), &DefaultClientCache()};
}

std::optional<ToolSelection> ParseToolSelectionFromParameters(const ValueMap* parameters) {
  const Value* selection = Find(parameters, "tool_selection");
  const auto* object = selection != nullptr ? selection->get_if<ValueMap>() : nullptr;
  if (object == nullptr) return std::nullopt;
  ToolSelection out;
  const Value* tools = Find(*object, "tools");
  const auto* list = tools != nullptr ? tools->get_if<ValueList>() : nullptr;
  if (list == nullptr) return out;
  std::set<std::string> taken;
  for (const Value& item : *list) {
    StorageToolConfig config;
    if (const auto* entry = item.get_if<ValueMap>()) {
      const Value* name = Find(*entry, "name");
      const auto* text = name != nullptr ? name->get_if<std::string>() : nullptr;
      config.name = text != nullptr ? std::string(base::TrimSpace(*text))
                                    : std::string(base::TrimSpace(name ? PlainText(*name) : ""));
      if (const Value* permission = Find(*entry, "permission")) {
        config.permission = ParseToolPermissionMap(permission->get_if<ValueMap>());
      }
      if (const Value* v = Find(*entry, "settings_variant")) {
        if (const auto* s = v->get_if<std::string>()) config.settings_variant = *s;
      }
      if (const Value* v = Find(*entry, "secrets_variant")) {
        if (const auto* s = v->get_if<std::string>()) config.secrets_variant = *s;
      }
    } else if (const auto* text = item.get_if<std::string>()) {
      config.name = std::string(base::TrimSpace(*text));
    } else {
      config.name = std::string(base::TrimSpace(PlainText(item)));
    }
    if (config.name.empty() || !taken.insert(config.name).second) continue;
    out.names.push_back(config.name);
    out.configs.push_back(std::move(config));
  }
  return out;
}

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
    // A block without parameters keeps none unless a value must be stored.
    const auto params = [&stored]() -> ValueMap& {
      if (stored.parameters == nullptr) stored.parameters = std::make_shared<ValueMap>();
      return *stored.parameters;
    };
    // What the block works with goes to it beside the table, never into it.
    // The table is still made where a loaded block always had one, so the
    // flow saves as it did.
    BlockServices given{.tool_manager = services.tools, .flow_dir = dir};
    if (!stored.client_provider.empty() && !stored.client_model.empty()) {
      // A block loaded before its provider was registered (at start-up, say)
      // finds its client when it runs.
      given.client_source = [registry = services.registry, clients = services.clients,
                             provider = stored.client_provider, model = stored.client_model] {
        return clients->NewClient(*registry, provider, model);
      };
      if (auto client = given.client_source(); client.ok()) {
        given.client = *client;
        params();
      }
    }

    auto [names, configs] = StoredToolSelection(stored);
    const bool own_tools = kind->second == BlockTypeLLMLabel || kind->second == BlockTypeLLMExtract;
    if (!names.empty()) {
      given.tools = FlowLoadToolSelection(*services.tools, names);
      given.tool_configs = configs;
      // The picked names are kept outside the table; the kinds that make
      // their own tools have always kept the configurations in it.
      params().erase("tools");
      if (own_tools) {
        params()["tool_configs"] = Value(ListToJson(configs));
      } else {
        params().erase("tool_configs");
      }
    } else if (IsExplicitlyUnpinnedToolSelection(stored.parameters.get())) {
      given.tools = services.tools->GetTools();
      params().erase("tools");
      if (!own_tools) params().erase("tool_configs");
    }

    if (stored.default_tool_permission != nullptr) {
      given.default_tool_permission = stored.default_tool_permission;
      params();
    }

    // An icon that is no text is dropped: the format only ever writes text there.
    std::string avatar;
    if (stored.parameters != nullptr) {
      if (const auto icon = params().find("icon"); icon != params().end()) {
        if (const auto* s = icon->second.get_if<std::string>()) avatar = *s;
        params().erase(icon);
      }
    }
    if (!dir.empty()) params();

    // The lists the Label and Extract kinds read are stored as the records read; every
    // other kind's parameters stay as the document has them.
    if (own_tools) {
      auto read = ReadStoredParameters(kind->second, stored.parameters);
      if (!read.ok()) {
        return base::Error::Wrap("failed to create block " + stored.name, read.error());
      }
      stored.parameters = std::move(*read);
    }
    auto block = NewBlock(stored.name, stored.description, kind->second, stored.parameters, given);
    if (!block.ok()) {
      return base::Error::Wrap("failed to create block " + stored.name, block.error());
    }
    (*block)->SetAvatar(avatar);
    // Left out, a repeated name would send its connections to the first block of that name.
    if (auto added = flow->AddBlock(*block); !added.ok()) {
      return base::Error::Wrap("failed to add block " + stored.name, added.error());
    }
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

  flow->StoredForm() = std::move(document);
  return flow;
}

base::Result<std::shared_ptr<Flow>> LoadFlowFromString(std::string_view text) {
  return LoadFlowFromStringWithDir(text, "");
}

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

std::string WriteStoredFlow(FlowStorageFormat stored, const providers::Registry& registry) {
  stored.providers.clear();
  for (const StorageBlockType& block : stored.blocks) {
    if (!block.client_provider.empty() && !block.client_model.empty()) {
      AppendProvider(stored.providers, registry, block.client_provider);
    }
  }
  return WriteFlowDocument(stored);
}

base::Result<std::string> SaveToString(Flow& flow) {
  return SaveToString(flow, providers::DefaultRegistry());
}

}  // namespace flowmanager
