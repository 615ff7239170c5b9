#include "providers/capability_registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "providers/hosts.h"

namespace providers {
namespace {

schemas::ModelCapabilitiesPtr Record(std::string id, std::int64_t context = 0) {
  auto record = std::make_shared<schemas::ModelCapabilities>();
  record->model_id = std::move(id);
  record->max_context_tokens = context;
  return record;
}

std::string IdOf(const ModelCapabilitiesView& record) {
  return record ? record->model_id : "(none)";
}

TEST(CapabilityLookup, FindsByNameInTheBuiltRegistry) {
  struct Case {
    const char* name;
    const char* want;  // model id of the record found
  };
  const std::vector<Case> cases = {
      {"gpt-4o", "gpt-4o"},
      {"  gpt-4o \t", "gpt-4o"},  // trimmed
      {"", "(none)"},
      {" \n ", "(none)"},
      // Matches "gpt-4o*" and "gpt-4o-mini*"; the longer pattern wins.
      {"gpt-4o-mini-tts", "gpt-4o-mini"},
      {"gpt-4o-realtime", "gpt-4o"},
      // "gpt-4" is an exact key, no pattern.
      {"gpt-4", "gpt-4"},
      {"gpt-4-0613", "(none)"},
      {"GPT-4o", "(none)"},  // case counts
      {"claude-opus-4-20250514", "claude-opus-4"},
      // The inner "*" of "gemini-*-image*" is a literal character.
      {"gemini-2.5-flash-image-hd", "gemini-2.5-flash"},
      {"gemini-*-image-preview", "gemini-image"},
      {"gemini-3-ultra", "gemini-3"},
      {"imagen-4.0", "imagen"},
      {"no-such-model", "(none)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IdOf(GetProviderModelCapabilities("openai", c.name)), c.want) << c.name;
  }
}

TEST(CapabilityLookup, IgnoresTheProviderName) {
  for (const char* model : {"gpt-4o", "claude-opus-4.6", "gpt-4o-mini-tts", "missing"}) {
    const auto want = GetProviderModelCapabilities("", model);
    for (const char* provider : {"openai", "anthropic", "nobody", " "}) {
      EXPECT_EQ(GetProviderModelCapabilities(provider, model), want) << provider << model;
    }
  }
}

TEST(CapabilityLookup, EqualSpecificityGoesToTheSmallerKey) {
  CapabilityRegistry registry;
  auto p = registry.ProviderForRemoteID("p", "P");
  p->RegisterModel("abc*", Record("prefix"));
  p->RegisterModel("*abc", Record("suffix"));
  p->RegisterModel("ab*", Record("shorter"));
  registry.BuildFlatModelMap();
  // "*" sorts before letters, so the suffix key is the smaller one.
  EXPECT_EQ(IdOf(GetModelCapabilitiesByName(&registry, "abcabc")), "suffix");
  EXPECT_EQ(IdOf(GetModelCapabilitiesByName(&registry, "abcd")), "prefix");
  EXPECT_EQ(IdOf(GetModelCapabilitiesByName(&registry, "xabc")), "suffix");
  EXPECT_EQ(IdOf(GetModelCapabilitiesByName(&registry, "abx")), "shorter");
  // Specificity counts characters, not bytes.
  p->RegisterModel("é*", Record("two bytes"));
  p->RegisterModel("*éé", Record("four bytes"));
  registry.BuildFlatModelMap();
  EXPECT_EQ(IdOf(GetModelCapabilitiesByName(&registry, "éé")), "four bytes");
}

TEST(CapabilityRegistry, FlatMapKeepsTheLargerContextThenTheFirstProvider) {
  CapabilityRegistry registry;
  registry.ProviderForRemoteID("b", "")->RegisterModel("m", Record("b", 100));
  registry.ProviderForRemoteID("a", "")->RegisterModel("m", Record("a", 100));
  registry.ProviderForRemoteID("c", "")->RegisterModel("n", Record("c", 0));
  registry.ProviderForRemoteID("d", "")->RegisterModel("n", Record("d", 5));
  registry.ProviderForRemoteID("e", "")->RegisterModel("x", nullptr);
  registry.BuildFlatModelMap();
  EXPECT_EQ(IdOf(GetModelCapabilitiesByName(&registry, "m")), "a");  // byte order of providers
  EXPECT_EQ(IdOf(GetModelCapabilitiesByName(&registry, "n")), "d");
  EXPECT_EQ(registry.models_by_name.count("x"), 0u);
}

TEST(CapabilityRegistry, LoaderEntriesMakeAndNameProviders) {
  CapabilityRegistry registry;
  EXPECT_EQ(registry.ProviderForRemoteID("  ", "Nobody"), nullptr);
  auto openai = registry.ProviderForRemoteID(" openai ", "OpenAI");
  EXPECT_EQ(openai->provider_id, "openai");
  EXPECT_EQ(registry.ProviderForRemoteID("openai", "Other")->provider_name, "OpenAI");
  EXPECT_EQ(registry.ProviderForRemoteID("blank", " ")->provider_name, "blank");
  openai->provider_name.clear();
  EXPECT_EQ(registry.ProviderForRemoteID("openai", "Again")->provider_name, "Again");

  // A model under an unannounced id makes its provider, named after the id;
  // a record without an id is dropped, but its provider is made all the same.
  RegisterGeneratedModel(&registry, "x-ai", Record("grok-4"));
  RegisterGeneratedModel(&registry, "nobody", Record("  "));
  RegisterGeneratedModel(&registry, "nothing", nullptr);
  ASSERT_TRUE(registry.providers_by_remote_id.contains("x-ai"));
  EXPECT_EQ(registry.providers_by_remote_id["x-ai"]->provider_name, "x-ai");
  EXPECT_EQ(registry.providers_by_remote_id["x-ai"]->ExportModels().count("grok-4"), 1u);
  EXPECT_TRUE(registry.providers_by_remote_id["nobody"]->ExportModels().empty());
  EXPECT_TRUE(registry.providers_by_remote_id.contains("nothing"));
  EXPECT_FALSE(registry.providers_by_remote_id["x-ai"]->supports_streaming);
}

TEST(CapabilityRegistry, NullRegistryTakesNothing) {
  AugmentGeneratedCapabilities(nullptr);
  RegisterManualCapabilityProviders(nullptr);
  RegisterManualCapabilityPatterns(nullptr);
  RegisterGeneratedProvider(nullptr, "openai", "OpenAI", "https://api.openai.com", "");
  RegisterGeneratedModel(nullptr, "openai", Record("gpt-4"));
  EXPECT_EQ(GetModelCapabilitiesByName(nullptr, "gpt-4"), nullptr);

  // The catalogue alone, on an empty registry, brings its own providers: the
  // 31 it names and the 47 remote ids ("google" among them) its records make.
  CapabilityRegistry registry;
  AugmentGeneratedCapabilities(&registry);
  EXPECT_EQ(registry.providers_by_remote_id.size(), 78u);
  EXPECT_EQ(registry.providers_by_remote_id["openai"]->ExportModels().size(), 62u);
}

TEST(CapabilityRegistry, CataloguedProvidersWithoutRecords) {
  const auto& registry = CapabilityRegistryInstance();
  EXPECT_EQ(&registry, &CapabilityRegistryInstance());
  const auto& xai = registry.providers_by_remote_id.at("xai");
  EXPECT_EQ(xai->provider_name, "xAI");
  for (const char* id : {"01ai", "aleph-alpha", "baichuan", "core42", "krutrim", "moonshot",
                         "replicate", "sarvam", "scaleway", "sensetime", "stability", "xai"}) {
    EXPECT_TRUE(registry.providers_by_remote_id.at(id)->ExportModels().empty()) << id;
  }
  // The hand-written providers keep their names and stream; the catalogue's do not.
  EXPECT_EQ(registry.providers_by_remote_id.at("openai")->provider_name, "OpenAI");
  EXPECT_TRUE(registry.providers_by_remote_id.at("mistral")->supports_streaming);
  EXPECT_EQ(registry.providers_by_remote_id.at("google")->provider_name, "Google Gemini");
  EXPECT_FALSE(registry.providers_by_remote_id.at("zhipu")->supports_streaming);
  EXPECT_EQ(registry.providers_by_remote_id.at("baichuan")->provider_name,
            "Baichuan AI (百川智能)");
}

TEST(CapabilityRegistry, BaseURLAliases) {
  const auto& registry = CapabilityRegistryInstance();
  const std::string zhipu(hosts::kZhipu), ollama(hosts::kOllama), ark(hosts::kByteDance),
      gemini(hosts::kGemini), openai(hosts::kOpenAI), docs(hosts::kZhipuDocs);
  const std::vector<std::pair<std::string, std::string>> want = {
      {zhipu + "/api", "zhipu"},
      // Not a models ending: the whole URL stands.
      {docs + "/openapi.json", "zhipu"},
      {ollama + "/v1", "ollama"},
      {ollama, "ollama"},  // from /v1 and from /api/tags alike
      {ark + "/api/v3", "bytedance"},
      {ark + "/api/v3/v1", "bytedance"},
      {openai, "openai"},
      {gemini, "google"},
      {gemini + "/v1beta", "google"},
      {gemini + "/v1beta/openai", "google"},
  };
  for (const auto& [url, id] : want) {
    const auto it = registry.providers_by_base_url.find(url);
    ASSERT_NE(it, registry.providers_by_base_url.end()) << url;
    EXPECT_EQ(it->second->provider_id, id) << url;
  }
  EXPECT_FALSE(registry.providers_by_base_url.contains(docs));
  EXPECT_FALSE(registry.providers_by_base_url.contains(zhipu));
  // No provider took another's alias: every provider is still reachable by one.
  std::set<std::string> reached;
  for (const auto& [url, entry] : registry.providers_by_base_url)
    reached.insert(entry->provider_id);
  EXPECT_EQ(reached.size(), 32u);  // the catalogue's 31 and "google"
}

TEST(CapabilityURLs, Normalize) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  HTTPS://API.Example.COM:8443//v1/./x/../?q=1#frag ", "https://api.example.com:8443/v1"},
      {"https://user:secret@Host/v1/", "https://host/v1"},
      {"https://host/", "https://host"},
      {"https://host/.", "https://host"},
      {"https://host/a/../../b", "https://host/b"},
      {"api.example.com/V1//", "api.example.com/V1"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(NormalizeCapabilityBaseURL(in), want) << in;
}

TEST(CapabilityURLs, TrimVersionDeriveAndExpand) {
  const std::vector<std::pair<std::string, std::string>> trim = {
      {"https://h/v1", "https://h"},
      {"https://h/api/v1/", "https://h/api"},
      {"https://H/v1beta?x=1", "https://h"},
      {"https://h/v2", ""},
      {"https://h/xv1", ""},
      {"h/v1", ""},
  };
  for (const auto& [in, want] : trim)
    EXPECT_EQ(TrimTerminalVersionSegment(in), want) << in;

  const std::vector<std::pair<std::string, std::string>> derive = {
      {"https://h/v1/models", "https://h/v1"},
      {"http://localhost:11434/api/tags", "http://localhost:11434"},
      {"https://h/catalog/models/", "https://h"},
      {"https://h/v1/models/models", "https://h/v1/models"},  // one ending only
      {"https://docs.h/openapi.json", "https://docs.h/openapi.json"},
      {" ", ""},
      {"h/v1/models", ""},
  };
  for (const auto& [in, want] : derive) {
    EXPECT_EQ(DeriveCapabilityBaseURLFromModelsEndpoint(in), want) << in;
  }

  using List = std::vector<std::string>;
  const std::vector<std::pair<List, List>> expand = {
      {{"https://h/v1"}, {"https://h", "https://h/v1"}},
      {{"https://h/v2"}, {"https://h/v2"}},
      {{"https://B/v1beta/", "https://b/v1beta/openai", " ", "https://b"},
       {"https://b", "https://b/v1beta", "https://b/v1beta/openai"}},
      {{"not a url/v1/"}, {"not a url/v1"}},
  };
  for (const auto& [in, want] : expand)
    EXPECT_EQ(ExpandCapabilityBaseURLAliases(in), want);
}

}  // namespace
}  // namespace providers
