/*
 * Keeps the table of built-in providers and feeds it into a registry. The hosts are a parameter of
 * both the table and the start-up step, so the same paths and headers can be aimed at other
 * servers. Start-up registers the API types first and then walks the table, since each row names
 * its type by string. The remaining functions forward to the process's registry and hand its
 * result back unchanged.
 */
#include "modelmanager/modelmanager.h"

#include "providers/anthropic/client.h"
#include "providers/gemini/client.h"
#include "providers/hosts.h"
#include "providers/mistral/client.h"
#include "providers/openai/client.h"

namespace modelmanager {

Hosts DefaultHosts() {
  namespace h = providers::hosts;
  return Hosts{.ollama = std::string(h::kOllama),
               .xai = std::string(h::kXAI),
               .perplexity = std::string(h::kPerplexity),
               .anthropic = std::string(h::kAnthropic),
               .gemini = std::string(h::kGemini),
               .mistral = std::string(h::kMistral),
               .groq = std::string(h::kGroq),
               .openai = std::string(h::kOpenAI),
               .github = std::string(h::kGitHubModels)};
}

// The version prefix sits in different columns: the openai row has /v1 in its base URL and bare
// endpoints, while the mistral row has a bare host and /v1 in both endpoints. Change the base URL
// and the endpoints of a row together, so that the prefix appears once.
std::vector<Definition> BuiltInDefinitions(const Hosts& h) {
  // Not a credential: a local Ollama server takes none, and the OpenAI
  // dialect sends whatever key its provider holds.
  const std::string ollama_key = "No API key required for local Ollama";
  // Rows may stop early, which leaves the key and the headers empty. The github row has to spell
  // out its key field to reach the headers behind it.
  return {
      {"ollama-default", h.ollama + "/v1", "/chat/completions", "/models", "openai", ollama_key},
      {"xai-default", h.xai + "/v1", "/chat/completions", "/models", "openai"},
      {"perplexity-default", h.perplexity + "/v1", "/chat/completions", "/models", "openai"},
      {"anthropic-default", h.anthropic, "/v1/messages", "/v1/models", "anthropic"},
      {"gemini-default", h.gemini + "/v1beta/", "/chat/completions", "/models", "gemini"},
      {"mistral-default", h.mistral, "/v1/chat/completions", "/v1/models", "mistral"},
      {"groq-default", h.groq + "/openai/v1", "/chat/completions", "/models", "openai"},
      {"openai-default", h.openai + "/v1", "/chat/completions", "/models", "openai"},
      {"github-default",
       h.github,
       "/inference/chat/completions",
       "/catalog/models",
       "openai",
       "",
       {{"accept", "application/vnd.github+json"}, {"x-Github-Api-Version", "2025-04-01"}}},
  };
}

void Init(providers::Registry& registry, const Hosts& hosts) {
  // A type that is already registered keeps its first registration.
  (void)openai::Register(registry);
  (void)anthropic::Register(registry);
  (void)gemini::Register(registry);
  (void)mistral::Register(registry);
  // Six of the nine rows share the "openai" type, so they all depend on that one registration
  // above.
  for (const Definition& d : BuiltInDefinitions(hosts)) {
    (void)registry.RegisterProvider(d.name, d.base_url, d.chat_endpoint, d.models_url, d.api_type,
                                    d.api_key, d.headers);
  }
}

// Call this before MarkPreconfiguredComplete on the registry: providers registered after that call
// are not marked as preconfigured.
void Init() {
  Init(providers::DefaultRegistry(), DefaultHosts());
}

base::Result<providers::LLMProviderPtr> NewClient(const std::string& provider_name,
                                                  const std::string& model) {
  return providers::DefaultRegistry().NewClient(provider_name, model);
}

base::Status SetProviderAPIKey(const std::string& provider_name, const std::string& api_key) {
  return providers::DefaultRegistry().SetProviderAPIKey(provider_name, api_key);
}

}  // namespace modelmanager
