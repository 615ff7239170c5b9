// modelmanager — the nine providers every start has, before any the person
// defined: their definitions, and the start-up step that registers the four
// API types and then them while the registry still marks what it takes as
// preconfigured.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "providers/llm_provider.h"
#include "providers/registry.h"

namespace modelmanager {

// Where each of the nine services is reached: scheme, host and port, no path.
struct Hosts {
  std::string ollama, xai, perplexity, anthropic, gemini, mistral, groq, openai, github;
};

// The services' public addresses (providers/hosts.h).
Hosts DefaultHosts();

struct Definition {
  std::string name;
  std::string base_url;
  std::string chat_endpoint;
  std::string models_url;
  std::string api_type;
  std::string api_key;  // empty: none given
  std::map<std::string, std::string> headers;
};

// The nine definitions at `hosts`, in the order they are registered.
std::vector<Definition> BuiltInDefinitions(const Hosts& hosts);

// Registers the API types "openai", "anthropic", "gemini" and "mistral", then
// the nine definitions, with `registry`. A refused registration is left
// out; the rest still go in.
void Init(providers::Registry& registry, const Hosts& hosts);
// The same with the process's registry and the public addresses.
void Init();

// The registry's operations of the same names, on the process's registry.
base::Result<providers::LLMProviderPtr> NewClient(const std::string& provider_name,
                                                  const std::string& model);
base::Status SetProviderAPIKey(const std::string& provider_name, const std::string& api_key);

}  // namespace modelmanager
