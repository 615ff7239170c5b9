/*
 * Runs the service against a real registry and vault over a fake keyring, with a save that counts
 * its calls and can be made to fail. Each test starts with an empty definition list and one
 * built-in provider, "OpenAI". The tests check results in all the places a change touches:
 * registry record, stored definitions, vault key and header item. A restart is played by calling
 * MakeRegistry and then RestoreProvidersFromConfig, as the keyring and the configuration outlast
 * the registry.
 */
#include "serviceProviders/provider_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "registrymanager/config.h"
#include "registrymanager/testing/test_home.h"
#include "secretsmanager/testing/fake_keyring.h"

namespace serviceProviders {
namespace {

using registrymanager::ProviderDefinition;
using secretsmanager::kProviderVaultService;
using Headers = std::map<std::string, std::string>;

// Registering an API type takes a client factory; one that fails is enough, because these tests
// list models and create no clients.
providers::ClientFactory NoClient() {
  return [](auto&&...) -> base::Result<providers::LLMProviderPtr> {
    return base::Error("no client in these tests");
  };
}

class ProviderServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the home outlives every test in the suite; the configuration is process-wide and
    // is installed once.
    static registrymanager::testing::TestHome home;
    registrymanager::InstallDefaultConfiguration(home.path());
  }
  void SetUp() override {
    {
      // The configuration is shared by the tests, so definitions left by an earlier one are
      // cleared under the writer's lock.
      std::unique_lock lock(registrymanager::ConfigLock());
      registrymanager::CurrentConfig().providers.clear();
    }
    MakeRegistry();
    // Registered straight in the registry, so it leaves no stored definition and does not count as
    // a save. It has no key, which ModelsAndRefusals relies on.
    ASSERT_TRUE(registry
                    ->RegisterProvider("OpenAI", "https://api.example", "/v1/chat/completions",
                                       "/v1/models", "openai", "")
                    .ok());
    // What was registered before this call counts as built in; providers created after it are
    // custom.
    registry->MarkPreconfiguredComplete();
  }
  // A registry as a fresh start has it, over the same keyring.
  void MakeRegistry() {
    // The service holds a raw pointer to the registry, so it goes before the registry is replaced.
    service.reset();
    registry = std::make_unique<providers::Registry>(vault);
    // The one API type known here: "custom" and "unknown" are refused at registration.
    ASSERT_TRUE(registry->RegisterAPIType("openai", NoClient(), Lister()).ok());
    service =
        std::make_unique<ProviderService>(ProviderOptions{.registry = registry.get(),
                                                          .vault = &vault,
                                                          .keyring = [this] { return &keyring; },
                                                          .save = [this]() -> base::Status {
                                                            ++saves;
                                                            if (fail_save)
                                                              return base::Error("disk full");
                                                            return base::Ok();
                                                          }});
  }
  // Answers without a network. The list mixes prefixed, plain, blank and repeated names to
  // exercise the clean-up in ListProviderModels.
  providers::ModelLister Lister() {
    return [this](const std::string&, const std::string&, const std::string&,
                  const std::optional<clients::ClientConfig>& config)
               -> base::Result<std::vector<std::string>> {
      // Keeps the headers the registry passed, so a test can see what a request would carry.
      if (config) listed_headers = config->headers;
      return std::vector<std::string>{"models/beta", "alpha", " ", "models/alpha", "beta"};
    };
  }
  // Returns a copy, so tests compare definitions without holding the lock.
  static std::vector<ProviderDefinition> Stored() {
    std::shared_lock lock(registrymanager::ConfigLock());
    return registrymanager::CurrentConfig().providers;
  }
  // A valid custom provider unless a test changes a field; without a key argument the key is
  // blank, which an update reads as "keep".
  static ProviderCreateRequest Request(const std::string& name, const std::string& key = "",
                                       Headers headers = {}) {
    return {.name = name,
            .api_type = "openai",
            .base_url = "http://127.0.0.1:9",
            .chat_endpoint = "/v1/chat/completions",
            .models_url = "/v1/models",
            .api_key = key,
            .headers = std::move(headers)};
  }
  // Reads the keyring directly, past the service, to show what is really stored there; the user is
  // written "provider/header".
  std::optional<std::string> HeaderItem(const std::string& user) {
    auto v = keyring.Get(kHeaderVaultService, user);
    return v.ok() ? std::optional<std::string>(*v) : std::nullopt;
  }

  // Declaration order matters: the vault and the service use this keyring and the service points
  // at the registry, so members are destroyed from the service back to the keyring.
  secretsmanager::testing::FakeKeyring keyring;
  secretsmanager::ProviderVaultType vault{[this] { return &keyring; }};
  std::unique_ptr<providers::Registry> registry;
  std::unique_ptr<ProviderService> service;
  bool fail_save = false;
  int saves = 0;
  std::map<std::string, std::string> listed_headers;
};

// What a failed change must leave as it found: the registry's record, the stored
// definitions, the key in the vault and the header values in the keyring.
struct World {
  // Empty when no such provider is registered, as for "fresh" before and after its failed
  // creation.
  std::optional<providers::RegisteredProvider> record;
  std::vector<ProviderDefinition> stored;
  std::optional<std::string> key;
  std::optional<std::string> header;
};

// The save is the last step that can fail, so failing it makes each change undo everything it did
// before.
TEST_F(ProviderServiceTest, ChangesWhoseSaveFailsLeaveRegistryConfigurationAndVaultAsTheyWere) {
  ASSERT_TRUE(
      service->CreateProvider(Request("mine", "k1", {{"X-A", "1"}, {"Authorization", "Bearer s"}}))
          .ok());
  // Reads all four places anew on each call, so it serves for both before and after.
  auto world = [&](const std::string& name) {
    auto record = registry->GetProviderSnapshot(name);
    return World{record, Stored(), vault.GetAPIKey(name), HeaderItem(name + "/Authorization")};
  };
  // Uses EXPECT so that one run shows every place that differs. The records are compared only when
  // both exist.
  auto same = [](const World& a, const World& b) {
    EXPECT_EQ(a.record.has_value(), b.record.has_value());
    if (a.record && b.record) {
      EXPECT_EQ(a.record->base_url, b.record->base_url);
      EXPECT_EQ(a.record->api_key, b.record->api_key);
      EXPECT_EQ(a.record->headers, b.record->headers);
      EXPECT_EQ(a.record->preconfigured, b.record->preconfigured);
    }
    EXPECT_EQ(a.stored, b.stored);
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.header, b.header);
  };
  struct Case {
    std::string what, name;
    std::function<base::Status()> change;
  };
  // Differs from the stored provider in key, address and headers: X-A goes, X-B comes and
  // Authorization changes, so each part of the rollback has something to restore.
  ProviderCreateRequest update = Request("mine", "k2", {{"X-B", "2"}, {"Authorization", "other"}});
  update.base_url = "http://127.0.0.1:10";
  const std::vector<Case> cases = {
      {"create", "fresh",
       [&] {
         return service->CreateProvider(Request("fresh", "k", {{"Authorization", "x"}}));
       }},
      {"update", "mine", [&] { return service->UpdateProvider(update); }},
      {"delete", "mine", [&] { return service->DeleteProvider("mine"); }},
  };
  // Switched on after "mine" was created, whose own save had to succeed.
  fail_save = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew per case: the update and the deletion both work on "mine" and each must find it
    // intact.
    const World before = world(c.name);
    const auto status = c.change();
    ASSERT_FALSE(status.ok());
    // The save's own error comes back, not one from the rollback.
    EXPECT_EQ(status.error().message(), "disk full");
    same(world(c.name), before);
  }
  // Checked against literal values too, because comparing before with after alone would not notice
  // a wrong starting state.
  EXPECT_EQ(*vault.GetAPIKey("mine"), "k1");
  EXPECT_EQ(*HeaderItem("mine/Authorization"), "Bearer s");
}

TEST_F(ProviderServiceTest, NamesAreUniqueIgnoringCase) {
  ASSERT_TRUE(service->CreateProvider(Request("MyLLM")).ok());
  // Covers another case, surrounding spaces and a clash with the built-in "OpenAI", which has no
  // stored definition: the check runs over the registry.
  for (const std::string name : {"myllm", " MYLLM ", "openai"}) {
    const auto refused = service->CreateProvider(Request(name));
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_TRUE(refused.error().message().starts_with("provider with name '"))
        << refused.error().message();
  }
  // The message names the provider in its registered spelling, not as it was asked for.
  EXPECT_EQ(service->CreateProvider(Request("myllm")).error().message(),
            "provider with name 'MyLLM' is already registered");
  ASSERT_EQ(Stored().size(), 1u);
  EXPECT_EQ(Stored()[0].name, "MyLLM");
  // After a restart the one definition brings the provider back under its first spelling.
  MakeRegistry();
  service->RestoreProvidersFromConfig();
  EXPECT_TRUE(registry->GetProviderSnapshot("MyLLM"));
}

TEST_F(ProviderServiceTest, CredentialHeadersLiveInTheKeyringAndReachThePageMasked) {
  // One plain header and three credentials: Authorization by its full name, the others through
  // "key" and "token", in mixed case.
  const Headers headers = {{"Accept", "application/json"},
                           {"Authorization", "Bearer s"},
                           {"X-Api-Key", "k"},
                           {"x-session-token", "t"}};
  ASSERT_TRUE(service->CreateProvider(Request("mine", "key", headers)).ok());
  ASSERT_EQ(Stored().size(), 1u);
  // The definition keeps every header name but holds the reference in place of each credential.
  EXPECT_EQ(Stored()[0].headers, (Headers{{"Accept", "application/json"},
                                          {"Authorization", std::string(kHeaderReference)},
                                          {"X-Api-Key", std::string(kHeaderReference)},
                                          {"x-session-token", std::string(kHeaderReference)}}));
  EXPECT_EQ(*HeaderItem("mine/Authorization"), "Bearer s");
  EXPECT_EQ(*HeaderItem("mine/X-Api-Key"), "k");

  const auto listed = service->ListProviders();
  const auto mine =
      std::find_if(listed.begin(), listed.end(), [](auto& p) { return p.name == "mine"; });
  ASSERT_NE(mine, listed.end());
  EXPECT_EQ(mine->headers.at("Authorization"), kMaskedHeaderValue);
  EXPECT_EQ(mine->headers.at("Accept"), "application/json");
  // In the map's byte order, where capitals sort before small letters: "X-Api-Key" comes before
  // "x-session-token".
  EXPECT_EQ(mine->secret_headers,
            (std::vector<std::string>{"Authorization", "X-Api-Key", "x-session-token"}));
  // Searches the whole JSON text, so a leak through any field would show.
  EXPECT_EQ(mine->ToJson().dump().find("Bearer"), std::string::npos);
  EXPECT_EQ(*service->GetProviderHeaderValue("mine", "Authorization"), "Bearer s");

  // The page sends the mask back for a header it did not change: the value stays.
  Headers edited = mine->headers;
  // Leaves two masked headers and drops the third, so one update covers both keeping and removing.
  edited.erase("x-session-token");
  ASSERT_TRUE(service->UpdateProvider(Request("mine", "", edited)).ok());
  EXPECT_EQ(registry->GetProviderSnapshot("mine")->headers.at("Authorization"), "Bearer s");
  // The dropped header's item has left the keyring along with its place in the record.
  EXPECT_FALSE(HeaderItem("mine/x-session-token"));

  // A fresh start finds the values in the keyring, and requests carry them.
  MakeRegistry();
  service->RestoreProvidersFromConfig();
  const auto restored = registry->GetProviderSnapshot("mine");
  ASSERT_TRUE(restored);
  EXPECT_EQ(
      restored->headers,
      (Headers{{"Accept", "application/json"}, {"Authorization", "Bearer s"}, {"X-Api-Key", "k"}}));
  // The definition holds no key; this one came from the vault, and it also survived the update
  // with a blank key.
  EXPECT_EQ(restored->api_key, "key");
  // Listing is what makes the fake lister record the headers checked next.
  ASSERT_TRUE(service->ListProviderModels("mine").ok());
  EXPECT_EQ(listed_headers.at("Authorization"), "Bearer s");
}

TEST_F(ProviderServiceTest, UpdateKeepsTheKeyWithoutOneAndReplacesHeaders) {
  ASSERT_TRUE(service->CreateProvider(Request("mine", "k1", {{"X-A", "1"}})).ok());
  // Neither key nor headers are sent: a blank key keeps "k1", but the header set is replaced as a
  // whole, so X-A goes.
  ASSERT_TRUE(service->UpdateProvider(Request("mine")).ok());
  const auto p = registry->GetProviderSnapshot("mine");
  EXPECT_EQ(p->api_key, "k1");
  EXPECT_TRUE(p->headers.empty());
  EXPECT_TRUE(Stored()[0].headers.empty());
  EXPECT_EQ(service->UpdateProvider(Request("gone")).error().message(),
            "provider 'gone' not found");
  // The blank addresses are named, and only they.
  const std::pair<std::vector<std::string ProviderCreateRequest::*>, std::string> blanks[] = {
      {{&ProviderCreateRequest::models_url}, "models url is required"},
      {{&ProviderCreateRequest::base_url, &ProviderCreateRequest::chat_endpoint},
       "base url and chat endpoint are required"},
      {{&ProviderCreateRequest::base_url, &ProviderCreateRequest::chat_endpoint,
        &ProviderCreateRequest::models_url},
       "base url, chat endpoint, and models url are required"},
  };
  // The same texts are expected from both calls, as updating and creating share RequireAddresses.
  // A single space shows that addresses are trimmed before the check.
  for (const auto& [fields, text] : blanks) {
    ProviderCreateRequest blank = Request("mine");
    for (auto field : fields)
      blank.*field = " ";
    EXPECT_EQ(service->UpdateProvider(blank).error().message(), text);
    // A name not yet in use, so this is a plain creation failing on its addresses.
    blank.name = "another";
    EXPECT_EQ(service->CreateProvider(blank).error().message(), text);
  }
}

TEST_F(ProviderServiceTest, BuiltInProvidersChangeOnlyTheirKey) {
  struct Case {
    std::string api_type, base_url, chat_endpoint, want;
  };
  // The first two cases repeat present values, in another case or with spaces around them, and
  // pass. The last two change fields and are refused; the last one shows that all changed fields
  // are listed.
  const std::vector<Case> cases = {
      {"", "https://api.example", "", ""},
      {"OPENAI", "", " /v1/chat/completions ", ""},
      {"", "https://other.example", "", "preconfigured provider fields are read-only (base_url)"},
      {"anthropic", "", "/chat",
       "preconfigured provider fields are read-only (api_type, chat_endpoint)"},
  };
  for (const auto& c : cases) {
    ProviderCreateRequest r{.name = "OpenAI",
                            .api_type = c.api_type,
                            .base_url = c.base_url,
                            .chat_endpoint = c.chat_endpoint,
                            .api_key = "sk-new"};
    const auto status = service->UpdateProvider(r);
    EXPECT_EQ(status.ok() ? "" : status.error().message(), c.want) << c.base_url;
  }
  // Set by the cases that passed; the key is the one field of a built-in provider that can be
  // changed.
  EXPECT_EQ(registry->GetProviderSnapshot("OpenAI")->api_key, "sk-new");
  EXPECT_EQ(service->DeleteProvider("OpenAI").error().message(),
            "preconfigured providers cannot be deleted");
  // The key goes to the vault and built-in providers have no definition, so none of this saved the
  // configuration.
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(service->ListProviders()[0].preconfigured);
}

TEST_F(ProviderServiceTest, RestoreSkipsWhatCannotRegisterAndKeepsItStored) {
  {
    std::unique_lock lock(registrymanager::ConfigLock());
    // Four kinds of definition: an API type nobody registered, a blank address, a name taken by
    // the built-in provider, and a usable one whose credential is stored in clear.
    registrymanager::CurrentConfig().providers = {
        {.name = "alien",
         .api_type = "unknown",
         .base_url = "u",
         .chat_endpoint = "c",
         .models_url = "m"},
        {.name = "half",
         .api_type = "openai",
         .base_url = "u",
         .chat_endpoint = "",
         .models_url = "m"},
        {.name = "OpenAI",
         .api_type = "openai",
         .base_url = "x",
         .chat_endpoint = "c",
         .models_url = "m"},
        {.name = "ok",
         .api_type = "openai",
         .base_url = "u",
         .chat_endpoint = "c",
         .models_url = "m",
         .headers = {{"Authorization", "clear, stored before"}}},
    };
  }
  service->RestoreProvidersFromConfig();
  EXPECT_FALSE(registry->GetProviderSnapshot("alien"));
  EXPECT_FALSE(registry->GetProviderSnapshot("half"));
  // The built-in address stands; the stored "x" was skipped because the name was already
  // registered.
  EXPECT_EQ(registry->GetProviderSnapshot("OpenAI")->base_url, "https://api.example");
  const auto ok = registry->GetProviderSnapshot("ok");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->preconfigured);
  // The value is not the reference, so it is used as it is and the empty keyring is not asked.
  EXPECT_EQ(ok->headers.at("Authorization"), "clear, stored before");
  // Restoring writes nothing back, so the three that could not register are still stored.
  EXPECT_EQ(Stored().size(), 4u);
}

TEST_F(ProviderServiceTest, ModelsAndRefusals) {
  ASSERT_TRUE(service->CreateProvider(Request("mine", "k")).ok());
  // The padded name is trimmed, and the lister's five entries come down to two.
  EXPECT_EQ(*service->ListProviderModels(" mine "), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(service->ListProviderModels(" ").error().message(), "provider name is required");
  EXPECT_EQ(service->ListProviderModels("none").error().message(), "provider 'none' not found");
  // The service passes on the registry's own refusal; "OpenAI" was registered without a key.
  EXPECT_EQ(service->ListProviderModels("OpenAI").error().message(),
            "API key is not set for provider");
  EXPECT_EQ(service->CreateProvider(Request(" ")).error().message(), "provider name is required");
  ProviderCreateRequest no_type = Request("typeless");
  // A blank type becomes "custom", which this registry does not know, so the error names a type
  // the request did not contain.
  no_type.api_type = "";
  EXPECT_EQ(service->CreateProvider(no_type).error().message(),
            "API type 'custom' is not registered");
  EXPECT_EQ(service->DeleteProvider(" ").error().message(), "provider name cannot be empty");
  EXPECT_EQ(service->DeleteProvider("none").error().message(), "provider 'none' not found");
  // Removes the definition and the vault's key together with the record, so a later provider of
  // this name starts without the old key.
  ASSERT_TRUE(service->DeleteProvider("mine").ok());
  EXPECT_TRUE(Stored().empty());
  EXPECT_FALSE(vault.GetAPIKey("mine"));
}

}  // namespace
}  // namespace serviceProviders
