/*
 * Tests the registry against a fake keyring, with factories that record their arguments and
 * listers that echo them, so no service is contacted. The fixture registers the API type "openai"
 * before each test, and its Register helper adds providers that share one endpoint. Results are
 * read back from snapshots, from the recorded clients and from the keyring itself, which lets a
 * test compare the key in use with the key stored. The last two tests hold a vault read and a
 * model listing open on a second thread while the main thread goes on using the registry.
 */
#include "providers/registry.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "secretsmanager/testing/fake_keyring.h"

namespace providers {
namespace {

using secretsmanager::kProviderVaultService;

// A client that only remembers what its factory was handed.
class RecordedClient final : public LLMProvider, public ImageGenerator {
 public:
  // Factory fills this by position, and nearly all fields are strings, so a changed order would
  // still compile and put values under the wrong names.
  struct Made {
    std::string factory;  // which factory built it
    std::string provider, base_url, chat_endpoint, model, models_url, api_key;
    clients::ClientConfig config;
  };
  explicit RecordedClient(Made made) : made(std::move(made)) {}
  Made made;

  std::string APIType() const override { return made.factory; }
  base::Result<schemas::ChatResponse> Chat(const base::ContextPtr&,
                                           const schemas::ChatParams&) override {
    return schemas::ChatResponse{};
  }
  base::Result<std::unique_ptr<clients::ChatStream>> ChatStream(
      const base::ContextPtr&, const schemas::ChatParams&) override {
    return base::Error("no stream");
  }
  base::Result<std::vector<std::string>> GetModels() override { return std::vector<std::string>{}; }
  std::string GetProviderName() const override { return made.provider; }
  std::string ModelName() const override { return made.model; }
  std::string Provider() const override { return made.factory; }
  base::Result<ChatSession> NewSession(const std::string& system) const override {
    return ChatSession(TRY(sessions::Session::Start(system)), {});
  }
  SendMessageResult SendMessage(const base::ContextPtr&, ChatSession&, const std::string&,
                                const std::string&,
                                const std::vector<schemas::ToolResult*>&) override {
    return {};
  }
  bool SupportChatStream() const override { return true; }
  base::Result<std::vector<schemas::ImageContent>> GenerateImages(
      const base::ContextPtr&, const ImageGenerationParams*) override {
    return base::Error(ErrImageGenerationNotSupported);
  }
  // Answers false although the class implements ImageGenerator, which lets a test tell the
  // interface apart from this answer.
  bool SupportsImageGeneration() override { return false; }
};

// The tag is copied into the returned function and ends up in the client, so a test can tell which
// of two registrations under one name built it.
ClientFactory Factory(std::string tag) {
  return [tag](const std::string& provider, const std::string& base_url,
               const std::string& chat_endpoint, const std::string& model,
               const std::string& models_url, const std::string& api_key,
               const clients::ClientConfig& config) -> base::Result<LLMProviderPtr> {
    return LLMProviderPtr(std::make_shared<RecordedClient>(RecordedClient::Made{
        tag, provider, base_url, chat_endpoint, model, models_url, api_key, config}));
  };
}

// Answers the arguments it was called with, one per entry, so a test sees them.
ModelLister EchoLister() {
  return [](const std::string& base_url, const std::string& models_url, const std::string& key,
            const std::optional<clients::ClientConfig>& config)
             -> base::Result<std::vector<std::string>> {
    std::vector<std::string> out{base_url, models_url, key};
    // Adds a fourth entry when a config with a timeout arrives, which shows that the provider's
    // client config reached the lister.
    if (config && config->timeout) out.push_back(std::to_string(config->timeout->count()));
    return out;
  };
}

const RecordedClient& Recorded(const LLMProviderPtr& client) {
  // A cast to a reference throws on a client of another type instead of giving null. The result
  // refers into the client, so the caller must keep the client alive.
  return dynamic_cast<const RecordedClient&>(*client);
}

// The member order matters: the vault's function hands out the keyring and the registry refers to
// the vault, so each is built after what it uses and destroyed before it.
struct RegistryTest : ::testing::Test {
  secretsmanager::testing::FakeKeyring keyring;
  secretsmanager::ProviderVaultType vault{[this] { return &keyring; }};
  Registry registry{vault};

  void SetUp() override {
    ASSERT_TRUE(registry.RegisterAPIType("openai", Factory("first"), EchoLister()).ok());
  }
  // Returns nothing because ASSERT_TRUE needs a void function. A failed assertion ends this
  // helper, not the test that called it.
  void Register(const std::string& name, const std::string& key = "",
                std::map<std::string, std::string> headers = {}) {
    auto status = registry.RegisterProvider(name, "http://127.0.0.1:1", "/chat", "/models",
                                            "openai", key, std::move(headers));
    ASSERT_TRUE(status.ok()) << status.error().message();
  }
};

// Runs the refused calls first and then checks that the API type, the provider and the stored key
// are still those of the first registration.
TEST_F(RegistryTest, RefusalsNameTheirCauseAndChangeNothing) {
  Register("p", "k1");
  struct Case {
    const char* name;
    base::Status status;
    std::string want;
  };
  // The calls run in list order while the vector is built, so every refusal has happened before
  // the loop compares a message. Setting a key takes the name as given and refuses " p ", while
  // deleting trims it, so " q " is reported as 'q'.
  const std::vector<Case> cases = {
      {"api type empty", registry.RegisterAPIType("", Factory("x"), nullptr),
       "API type name cannot be empty"},
      {"api type taken", registry.RegisterAPIType("openai", Factory("second"), nullptr),
       "API type with name 'openai' is already registered"},
      {"provider empty", registry.RegisterProvider("", "u", "", "", "openai", ""),
       "provider name cannot be empty"},
      {"provider taken", registry.RegisterProvider("p", "other", "", "", "openai", "k2"),
       "provider with name 'p' is already registered"},
      {"unknown api type", registry.RegisterProvider("q", "u", "", "", "nope", "kq"),
       "API type 'nope' is not registered"},
      {"set key empty name", registry.SetProviderAPIKey("", "k"), "provider name cannot be empty"},
      {"set key untrimmed", registry.SetProviderAPIKey(" p ", "k"),
       "provider with name ' p ' is not registered"},
      {"delete blank", registry.DeleteProvider("  "), "provider name cannot be empty"},
      {"delete unknown", registry.DeleteProvider(" q "),
       "provider with name 'q' is not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.error().message(), c.want);
  }
  // These return a result with a value rather than a plain status, so they stand outside the
  // table.
  EXPECT_EQ(registry.ListModels("").error().message(), "provider name cannot be empty");
  EXPECT_EQ(registry.ListModels("q").error().message(), "provider with name 'q' is not registered");
  // NewClient words an unknown name differently from ListModels, although both look it up the same
  // way.
  EXPECT_EQ(registry.NewClient("q", "m").error().message(), "provider not registered: q");

  // The first factory and the first provider stay; the refused key was not stored.
  EXPECT_EQ(registry.ListAPITypes(), std::vector<std::string>{"openai"});
  auto client = registry.NewClient("p", "m");
  ASSERT_TRUE(client.ok());
  // "second" was offered for the same API type and refused, so it must not appear here.
  EXPECT_EQ(Recorded(*client).made.factory, "first");
  EXPECT_EQ(Recorded(*client).made.base_url, "http://127.0.0.1:1");
  EXPECT_EQ(Recorded(*client).made.api_key, "k1");
  EXPECT_FALSE(registry.GetProviderSnapshot("q").has_value());
  EXPECT_FALSE(registry.GetProviderSnapshot(" p ").has_value());
  // Neither "k2", given for the taken name, nor "k", given for the untrimmed one, reached the
  // keyring.
  EXPECT_EQ(keyring.Item(std::string(kProviderVaultService), "p"), "k1");
  // The unknown API type is found before the vault is asked, so "kq" was not written.
  EXPECT_FALSE(keyring.Item(std::string(kProviderVaultService), "q").has_value());
}

TEST_F(RegistryTest, UnknownAPITypeLeavesTheNameOutOfThePreconfiguredSet) {
  // Refused while the window is still open, because no API type "gemini" exists; the name must not
  // be remembered as preconfigured.
  ASSERT_FALSE(registry.RegisterProvider("late", "u", "", "", "gemini", "").ok());
  Register("builtin-default");
  registry.MarkPreconfiguredComplete();
  // The same name now succeeds, but after the window closed, so it counts as an ordinary provider.
  Register("late");
  Register("custom");
  // Deleting and registering again after the close tests that the mark belongs to the name and not
  // to the deleted record.
  ASSERT_TRUE(registry.DeleteProvider("builtin-default").ok());
  Register("builtin-default");
  // Closing a second time must change no provider's mark.
  registry.MarkPreconfiguredComplete();

  EXPECT_TRUE(registry.GetProviderSnapshot("builtin-default")->preconfigured);
  EXPECT_FALSE(registry.GetProviderSnapshot("late")->preconfigured);
  EXPECT_FALSE(registry.GetProviderSnapshot("custom")->preconfigured);
}

TEST_F(RegistryTest, KeysComeFromTheVaultFirst) {
  // Placed straight into the fake, past the registry, so it is not among the writes counted below.
  keyring.Put(std::string(kProviderVaultService), "stored", "from-vault");
  Register("stored", "given");
  Register("fresh", "given");
  Register("keyless");
  // Makes the next key write fail; the registration must still succeed and use the given key.
  keyring.set_error = base::Error("keyring locked");
  Register("unwritable", "given");

  EXPECT_EQ(registry.GetProviderSnapshot("stored")->api_key, "from-vault");
  EXPECT_EQ(keyring.Item(std::string(kProviderVaultService), "stored"), "from-vault");
  EXPECT_EQ(registry.GetProviderSnapshot("fresh")->api_key, "given");
  EXPECT_EQ(keyring.Item(std::string(kProviderVaultService), "fresh"), "given");
  EXPECT_EQ(registry.GetProviderSnapshot("unwritable")->api_key, "given");
  // "stored" adds no write because the vault's key wins, and "keyless" adds none because it has no
  // key to store.
  EXPECT_EQ(keyring.sets(), 2);  // "fresh", and the failed try for "unwritable"

  // Without a key the models cannot be listed, but a client is still built.
  EXPECT_EQ(registry.GetProviderSnapshot("keyless")->api_key, "");
  // The refusal comes from the record's own check; EchoLister would have answered even with an
  // empty key.
  EXPECT_EQ(registry.ListModels("keyless").error().message(), "API key is not set for provider");
  auto client = registry.NewClient("keyless", "m");
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(Recorded(*client).made.api_key, "");

  auto models = registry.ListModels("stored");
  ASSERT_TRUE(models.ok());
  // The echoed base URL, models URL and key, then the default timeout of 300 seconds counted in
  // nanoseconds: 300 times 1,000,000,000.
  EXPECT_EQ(*models, (std::vector<std::string>{"http://127.0.0.1:1", "/models", "from-vault",
                                               "300000000000"}));
}

// Covers a successful change, a change the vault refuses, and a removal, comparing the provider's
// key with the keyring's.
TEST_F(RegistryTest, SetProviderAPIKeyWritesTheVaultBeforeTheProvider) {
  Register("p", "old");
  ASSERT_TRUE(registry.SetProviderAPIKey("p", "new").ok());
  EXPECT_EQ(registry.GetProviderSnapshot("p")->api_key, "new");
  EXPECT_EQ(keyring.Item(std::string(kProviderVaultService), "p"), "new");

  // The vault's error must come back unchanged and before the provider is touched, so "new" stays
  // in use below.
  keyring.set_error = base::Error("keyring locked");
  const auto refused = registry.SetProviderAPIKey("p", "newer");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "keyring locked");
  EXPECT_EQ(registry.GetProviderSnapshot("p")->api_key, "new");

  // An empty key removes the stored item instead of writing one, so the write error set above does
  // not stop it.
  ASSERT_TRUE(registry.SetProviderAPIKey("p", "").ok());
  EXPECT_EQ(registry.GetProviderSnapshot("p")->api_key, "");
  EXPECT_FALSE(keyring.Item(std::string(kProviderVaultService), "p").has_value());
}

TEST_F(RegistryTest, DeleteTrimsAndTakesTheKeyWhileSnapshotsStayAsTaken) {
  Register("p", "k", {{"X-Team", "a"}});
  Register("q", "kq");
  // Taken before the key becomes "k2" and before the provider is deleted; it must show neither
  // change.
  const auto before = registry.GetProviderSnapshot("p");
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(registry.SetProviderAPIKey("p", "k2").ok());
  // The tab, spaces and line break are trimmed, which leaves "p".
  ASSERT_TRUE(registry.DeleteProvider("\t p \n").ok());
  // From here the keyring refuses to delete, yet "q" must still leave the registry and the call
  // must report success.
  keyring.delete_error = base::Error("keyring locked");
  EXPECT_TRUE(registry.DeleteProvider("q").ok());

  EXPECT_EQ(before->api_key, "k");
  EXPECT_EQ(before->headers.at("X-Team"), "a");
  EXPECT_FALSE(registry.GetProviderSnapshot("p").has_value());
  // Empty means that both are gone, "q" included, in spite of the keyring's error.
  EXPECT_TRUE(registry.ListProviderSnapshots().empty());
  EXPECT_FALSE(keyring.Item(std::string(kProviderVaultService), "p").has_value());
}

// Three cases: no headers keep the default, a name in the same case overwrites it, and a name in
// another case removes it before being added.
TEST_F(RegistryTest, ProviderHeadersReplaceDefaultsInAnyLetterCase) {
  Register("plain");
  Register("exact", "k", {{"Accept", "text/plain"}});
  Register("custom", "k", {{"accept", "text/event-stream"}, {"X-Org", "o"}});
  auto plain = registry.NewClient("plain", "m");
  auto exact = registry.NewClient("exact", "m");
  auto custom = registry.NewClient("custom", "m");
  ASSERT_TRUE(plain.ok() && exact.ok() && custom.ok());

  // The default config has one header, so any leftover entry in the two comparisons that follow
  // comes from a failed replacement.
  EXPECT_EQ(Recorded(*plain).made.config.headers,
            (std::map<std::string, std::string>{{"Accept", "application/json"}}));
  EXPECT_EQ(Recorded(*exact).made.config.headers,
            (std::map<std::string, std::string>{{"Accept", "text/plain"}}));
  const auto& config = Recorded(*custom).made.config;
  EXPECT_EQ(config.headers,
            (std::map<std::string, std::string>{{"accept", "text/event-stream"}, {"X-Org", "o"}}));
  // Replacing headers must leave the other defaults as they were.
  EXPECT_EQ(config.timeout, std::chrono::seconds(300));
  EXPECT_EQ(config.max_idle_conns, 100);
  EXPECT_EQ(config.max_idle_conns_per_host, 5);
  EXPECT_EQ(Recorded(*custom).made.provider, "custom");
  EXPECT_EQ(Recorded(*custom).made.chat_endpoint, "/chat");
  EXPECT_EQ(Recorded(*custom).made.models_url, "/models");
  EXPECT_EQ(Recorded(*custom).made.model, "m");
  // The client is found as an image generator although its SupportsImageGeneration answers false.
  EXPECT_NE(AsImageGenerator(custom->get()), nullptr);
}

// An API type may be registered with null functions and a provider may use it; the error appears
// when a client or a model list is asked for.
TEST_F(RegistryTest, MissingFunctionsOfAnAPITypeFailOnUse) {
  ASSERT_TRUE(registry.RegisterAPIType("bare", nullptr, nullptr).ok());
  ASSERT_TRUE(registry.RegisterProvider("b", "u", "", "", "bare", "k").ok());
  EXPECT_EQ(registry.NewClient("b", "m").error().message(),
            "no NewClient function defined for provider");
  EXPECT_EQ(registry.ListModels("b").error().message(),
            "no GetModels function defined for provider");
  // "bare" was registered second but comes first, because the names are sorted.
  EXPECT_EQ(registry.ListAPITypes(), (std::vector<std::string>{"bare", "openai"}));

  // This vault has no keyring behind it. Creating a registry and listing its types ask the vault
  // nothing, and a new registry starts with no API types.
  secretsmanager::ProviderVaultType empty_vault{[] { return nullptr; }};
  EXPECT_TRUE(Registry(empty_vault).ListAPITypes().empty());
}

// A vault read that waits on a person (a keyring prompt) must hold up no
// other caller of the registry.
TEST_F(RegistryTest, AVaultReadInFlightBlocksNoOtherCaller) {
  // Registered before the hook is set, since its own vault read would otherwise wait for a release
  // that comes much later.
  Register("ready", "k");
  // The first promise reports that the read has begun, the second lets it finish.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Serves one read: a promise can be set once, and a second set_value throws. The checks below
  // must therefore not register another provider.
  keyring.on_get = [&entered, released] {
    entered.set_value();
    released.wait();
  };
  std::thread stuck([this] { Register("slow", "k"); });
  // Without this wait the checks could run before the read had started and would prove nothing.
  entered.get_future().wait();

  EXPECT_TRUE(registry.NewClient("ready", "m").ok());
  EXPECT_TRUE(registry.GetProviderSnapshot("ready").has_value());
  // "slow" is not counted, because a record enters the map after the vault has answered.
  EXPECT_EQ(registry.ListProviderSnapshots().size(), 1u);
  // Needs the exclusive lock, so it would hang here if the waiting registration held even a shared
  // one.
  EXPECT_TRUE(registry.SetProviderAPIKey("ready", "k2").ok());

  // Must come before the join, or the thread would wait for the release and the test for the
  // thread.
  release.set_value();
  stuck.join();
  EXPECT_TRUE(registry.GetProviderSnapshot("slow").has_value());
}

// Likewise a model listing that waits for its answer.
TEST_F(RegistryTest, AModelListingInFlightBlocksNoOtherCaller) {
  std::promise<void> entered;
  std::promise<void> release;
  // The lister is kept in a std::function, which needs a copyable callable; a shared_future can be
  // copied and a plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(registry
                  .RegisterAPIType(
                      "slow", Factory("slow"),
                      [&entered, released](auto&&...) -> base::Result<std::vector<std::string>> {
                        // Allows one listing in this test, as setting the promise again would
                        // throw.
                        entered.set_value();
                        released.wait();
                        return std::vector<std::string>{"m1"};
                      })
                  .ok());
  ASSERT_TRUE(registry.RegisterProvider("s", "u", "", "", "slow", "k").ok());
  // The result is checked inside the thread, since the listing returns after the main thread
  // releases it.
  std::thread listing(
      [this] { EXPECT_EQ(*registry.ListModels("s"), std::vector<std::string>{"m1"}); });
  entered.get_future().wait();

  // Registering and deleting both take the exclusive lock, so they would hang if the listing still
  // held the shared one.
  Register("other");
  EXPECT_TRUE(registry.DeleteProvider("other").ok());
  // Uses the very provider being listed, which works because the listing runs on its own copy of
  // the record.
  EXPECT_TRUE(registry.NewClient("s", "m").ok());

  // Releases the lister before the join, which would otherwise not return.
  release.set_value();
  listing.join();
}

}  // namespace
}  // namespace providers
