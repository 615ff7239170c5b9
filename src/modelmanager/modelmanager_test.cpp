// The start-up step against a registry of its own: what it registers, how
// the keys in the vault meet the definitions, and the requests the clients
// of the definitions send, with all nine services pointed at the fake.
#include "modelmanager/modelmanager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "providers/testing/fake_server.h"
#include "secretsmanager/provider_vault.h"
#include "secretsmanager/testing/fake_keyring.h"

namespace modelmanager {
namespace {

using secretsmanager::kProviderVaultService;

// Gives each test its own keyring, vault, registry and fake server, so nothing reaches the
// process's registry or carries over from one test to the next.
class ModelManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = providers::testing::FakeServer::Start();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use fake_
    // without checking it.
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
    const std::string at = fake_->URL();
    // All nine services share one address, so the tests tell requests apart by their path.
    fake_hosts_ = Hosts{at, at, at, at, at, at, at, at, at};
  }

  // The order of these members matters: the registry is built from the vault, and the vault's
  // callback returns the address of the keyring, so each is declared after what it uses and
  // destroyed before it.
  secretsmanager::testing::FakeKeyring keyring_;
  secretsmanager::ProviderVaultType vault_{[this] { return &keyring_; }};
  providers::Registry registry_{vault_};
  std::unique_ptr<providers::testing::FakeServer> fake_;
  Hosts fake_hosts_;
};

// Pins the table as literal text, so a changed host, path, type or position has to be changed here
// as well.
TEST_F(ModelManagerTest, TheNineDefinitionsInTheirOrderAndShape) {
  const std::vector<Definition> defs = BuiltInDefinitions(DefaultHosts());
  std::vector<std::string> rows;
  // Each definition becomes one string, so a failure shows the whole row rather than a single
  // field.
  for (const Definition& d : defs)
    rows.push_back(d.name + " " + d.base_url + " " + d.chat_endpoint + " " + d.models_url + " " +
                   d.api_type);
  const std::vector<std::string> want = {
      "ollama-default http://localhost:11434/v1 /chat/completions /models openai",
      "xai-default https://api.x.ai/v1 /chat/completions /models openai",
      "perplexity-default https://api.perplexity.ai/v1 /chat/completions /models openai",
      "anthropic-default https://api.anthropic.com /v1/messages /v1/models anthropic",
      "gemini-default https://generativelanguage.googleapis.com/v1beta/ /chat/completions /models "
      "gemini",
      "mistral-default https://api.mistral.ai /v1/chat/completions /v1/models mistral",
      "groq-default https://api.groq.com/openai/v1 /chat/completions /models openai",
      "openai-default https://api.openai.com/v1 /chat/completions /models openai",
      "github-default https://models.github.ai /inference/chat/completions /catalog/models openai",
  };
  EXPECT_EQ(rows, want);
  for (const Definition& d : defs) {
    // Compares two booleans, which checks both directions at once: ollama-default must have a key
    // (false equals false), and every other row must have none (true equals true).
    EXPECT_EQ(d.api_key.empty(), d.name != "ollama-default") << d.name;
    EXPECT_EQ(d.headers.empty(), d.name != "github-default") << d.name;
  }
  EXPECT_EQ(defs.back().headers,
            (std::map<std::string, std::string>{{"accept", "application/vnd.github+json"},
                                                {"x-Github-Api-Version", "2025-04-01"}}));
}

TEST_F(ModelManagerTest, StartUpRegistersTheFourTypesAndTheNinePreconfigured) {
  // Stored before Init, because the test is about registration picking up a key that is already in
  // the vault.
  ASSERT_TRUE(vault_.SetAPIKey("openai-default", "sk-stored").ok());
  Init(registry_, DefaultHosts());
  // The types are listed in alphabetical order, not in the order Init registers them, which starts
  // with openai.
  EXPECT_EQ(registry_.ListAPITypes(),
            (std::vector<std::string>{"anthropic", "gemini", "mistral", "openai"}));
  std::vector<providers::RegisteredProvider> all = registry_.ListProviderSnapshots();
  ASSERT_EQ(all.size(), 9u);
  for (const Definition& d : BuiltInDefinitions(DefaultHosts())) {
    auto p = registry_.GetProviderSnapshot(d.name);
    // Fatal, because the lines below dereference the snapshot.
    ASSERT_TRUE(p.has_value()) << d.name;
    EXPECT_TRUE(p->preconfigured) << d.name;
    EXPECT_EQ(p->api_type, d.api_type) << d.name;
  }
  EXPECT_EQ(registry_.GetProviderSnapshot("ollama-default")->api_key,
            "No API key required for local Ollama");
  EXPECT_EQ(keyring_.Get(kProviderVaultService, "ollama-default").value_or(""),
            "No API key required for local Ollama")
      << "a first start stores the given key";
  EXPECT_EQ(registry_.GetProviderSnapshot("openai-default")->api_key, "sk-stored")
      << "a key in the vault is the key from the start";
  // Neither the definition nor the vault has a key for this provider, so it is registered without
  // one.
  EXPECT_EQ(registry_.GetProviderSnapshot("mistral-default")->api_key, "");

  // A provider the person defines later is not preconfigured.
  registry_.MarkPreconfiguredComplete();
  ASSERT_TRUE(
      registry_.RegisterProvider("mine", "https://x.example", "/c", "/m", "mistral", "").ok());
  EXPECT_FALSE(registry_.GetProviderSnapshot("mine")->preconfigured);
}

// One OpenAI-style answer serves both scripted endpoints, since the github and mistral clients
// both accept that shape.
TEST_F(ModelManagerTest, TheClientsOfTheDefinitionsReachTheirEndpoints) {
  Init(registry_, fake_hosts_);
  const std::string answer =
      R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},)"
      R"("finish_reason":"stop"}]})";
  // Scripts are keyed by method and path. The github base URL is the bare host, so this path comes
  // wholly from the chat endpoint.
  fake_->Script("POST /inference/chat/completions", {{200, {}, answer}});
  fake_->Script("POST /v1/chat/completions", {{200, {}, answer}});

  auto github = registry_.NewClient("github-default", "gpt-test");
  ASSERT_TRUE(github.ok()) << github.error().message();
  ASSERT_TRUE(
      (*github)->Chat(base::Background(), {.messages = {{.role = "user", .content = "hi"}}}).ok());
  // Read right after the call, so the last recorded request is the one Chat has just sent.
  const auto sent = fake_->Requests().back();
  EXPECT_EQ(sent.path, "/inference/chat/completions");
  // The definition spells these names "accept" and "x-Github-Api-Version". HTTP header names
  // ignore case, so the lookups use the usual spelling.
  EXPECT_EQ(sent.Header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(sent.Header("X-Github-Api-Version"), "2025-04-01");
  // Counts both spellings, because a default "Accept" sent next to the definition's "accept" would
  // be the same header twice, which the lookup above could miss.
  EXPECT_EQ(std::count_if(sent.headers.begin(), sent.headers.end(),
                          [](const auto& h) { return h.first == "accept" || h.first == "Accept"; }),
            1)
      << "the provider's header replaces the default one";

  auto mistral = registry_.NewClient("mistral-default", "mistral-small");
  ASSERT_TRUE(mistral.ok()) << mistral.error().message();
  EXPECT_EQ((*mistral)->APIType(), "mistral");
  ASSERT_TRUE(
      (*mistral)->Chat(base::Background(), {.messages = {{.role = "user", .content = "hi"}}}).ok());
  EXPECT_EQ(fake_->Requests().back().path, "/v1/chat/completions");

  // An empty model name makes the client fall back to a default model. Only the name is checked;
  // no request is sent.
  auto gemini = registry_.NewClient("gemini-default", "");
  ASSERT_TRUE(gemini.ok()) << gemini.error().message();
  EXPECT_EQ((*gemini)->ModelName(), "gemini-2.5-flash");
}

}  // namespace
}  // namespace modelmanager
