// Runs against the desktop Secret Service of the session bus it finds, so
// scripts/test.d/30-secrets starts it inside a session bus of its own:
//   RealKeyring.*       a real gnome-keyring daemon, unlocked
//   NoSecretService.*   a bus where nobody serves org.freedesktop.secrets, or no bus
// ORLUNE_TEST_SECRET is the secret value to store; every text the tests see
// (events of the internal event log, error texts) goes to $ORLUNE_TEST_OUTPUT/collected.txt, where
// the script looks for that value. Assertions never print a secret.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "auditmanager/auditmanager.h"
#include "platform/dbus/testing/test_bus.h"
#include "secretsmanager/secretsmanager.h"
#include "secretsmanager/testing/fake_secret_service.h"

extern char** environ;

namespace secretsmanager {
namespace {

// A variable set to an empty string counts as unset.
std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

const std::string& Secret() {
  static const std::string secret = Env("ORLUNE_TEST_SECRET", "orlune-keyring-test-secret-0f3b");
  return secret;
}

// Every event and error text of the run, written out when the program ends.
class Collected {
 public:
  // A function-local static is destroyed at normal program exit, and its destructor then writes
  // the file, after all tests have run.
  static Collected& Get() {
    static Collected c;
    return c;
  }
  void Add(std::string text) {
    std::lock_guard lock(mu_);
    texts_.push_back(std::move(text));
  }
  void Add(const base::Status& s) {
    // A success has no text, so callers can pass any outcome without checking it first.
    if (!s.ok()) Add(s.error().message());
  }
  template <typename T>
  void Add(const base::Result<T>& r) {
    if (!r.ok()) Add(r.error().message());
  }
  ~Collected() {
    // Opened for appending, so several runs of this program with the same output directory add to
    // one file.
    std::ofstream out(Env("ORLUNE_TEST_OUTPUT", "/tmp") + "/collected.txt", std::ios::app);
    for (const auto& t : texts_)
      out << t << "\n";
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

struct ToolRun {
  // Stays -1 when the pipes or the start failed, and is -1 too when a signal ended the tool, so 0
  // always means a clean exit.
  int status = -1;
  std::string out;
};

// Runs a command with fixed arguments (no shell), feeding `input` on stdin.
ToolRun RunTool(std::vector<std::string> args, const std::string& input = "") {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the raw pipe ends; the copies made by dup2 lose
  // that flag and stay open as its stdin and stdout. A child that held the write end of its own
  // stdin would never see the end of its input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The pointers lead into args, which is taken by value so that the strings are writable and live
  // until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Searches PATH for the tool and returns the error number itself rather than setting errno.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. If it kept out[1] open, the read loop below would never
  // reach the end of the output.
  close(in[0]);
  close(out[1]);
  ToolRun run;
  if (rc == 0) {
    (void)!write(in[1], input.data(), input.size());
    // Closing the pipe is what tells the tool that its input is complete.
    close(in[1]);
    char buf[4096];
    // Output is drained before waiting: a tool that printed more than a pipe holds would block on
    // its write, and waitpid would then never return.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
      run.out.append(buf, n);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else {
    close(in[1]);
  }
  close(out[0]);
  return run;
}

// What `secret-tool lookup` finds for an item, without its closing newline.
std::optional<std::string> Lookup(const std::string& service, const std::string& user) {
  // Goes to the Secret Service through a separate program, so a test sees what was really stored
  // and not the vault's memory. The vault's service and user are the item attributes "service" and
  // "username".
  auto run = RunTool({"secret-tool", "lookup", "service", service, "username", user});
  if (run.status != 0) return std::nullopt;
  if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

// The vault's events as the internal event log holds them.
void CollectEvents() {
  // Metadata is gathered along with the message, so a value that slipped into either one ends up
  // in the collected text.
  for (const auto& event : auditmanager::DefaultEventLog().Queued("secretsmanager")) {
    std::string text = event.level + " " + event.message;
    for (const auto& [key, value] : event.metadata)
      text += " " + key + "=" + value.dump();
    Collected::Get().Add(std::move(text));
  }
}

// Compares without printing either side: one of them is a secret.
#define EXPECT_SECRET_EQ(got, want) EXPECT_TRUE((got) == (want)) << #got " differs from " #want

TEST(RealKeyring, ProbeFindsTheService) {
  // Waits for the one probe of the process. Later tests that call this get the recorded outcome
  // without a new probe.
  const auto probe = InitActiveKeyring();
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  ASSERT_NE(ActiveKeyring(), nullptr);
}

TEST(RealKeyring, GeneSecretsWithVariants) {
  ASSERT_TRUE(InitActiveKeyring().ok());
  const std::string gene = "it-gene", secret = Secret();
  GeneVaultType& vault = GeneVault();

  vault.RegisterSecrets(gene, "secrets of the test gene", {"token", "password"});
  // Registration alone must have created the item, with an empty default value, before any
  // SetSecret.
  EXPECT_EQ(Lookup("orlune-vault", "it-gene::token"), R"({"Variants":{"":{"secrets":{"":""}}}})");

  Collected::Get().Add(vault.SetSecret(gene, "token", "", "", secret));
  ASSERT_TRUE(vault.SetSecret(gene, "token", "prod", "", secret + "-prod").ok());
  ASSERT_TRUE(vault.SetSecret(gene, "token", "prod", "user", "bob").ok());
  const auto stored = Lookup("orlune-vault", "it-gene::token");
  ASSERT_TRUE(stored.has_value());
  auto decoded = DecodeGeneSecret(*stored);
  ASSERT_TRUE(decoded.ok());
  // The three writes went to one item: the default variant has one key, while "prod" has both ""
  // and "user".
  EXPECT_SECRET_EQ(*decoded,
                   (GeneSecretVariants{{"", {{{"", secret}}}},
                                       {"prod", {{{"", secret + "-prod"}, {"user", "bob"}}}}}));

  // A vault that starts empty reads the same values back from the keyring.
  GeneVaultType fresh;
  EXPECT_SECRET_EQ(fresh.GetSecretVariant(gene, "token", "prod", ""), secret + "-prod");
  // The second key of "prod" comes from the item that the lookup above has already loaded.
  EXPECT_EQ(fresh.GetSecretVariant(gene, "token", "prod", "user"), "bob");
  // An empty value rather than none, because registration stored one for "password".
  EXPECT_EQ(fresh.GetSecretVariant(gene, "password", "", ""), "");
  EXPECT_EQ(fresh.ListSecretVariants(gene), (std::vector<std::string>{"", "prod"}));
  const auto snapshot = fresh.GetGeneSecretsSnapshot(gene);
  ASSERT_TRUE(snapshot.has_value());
  // Both secrets are counted only because the lookups above loaded each of them; a fresh vault
  // starts with none.
  EXPECT_EQ(snapshot->secrets.size(), 2u);

  // Copies "prod" to "prod_1", renames the copy to "staging" and then deletes the original, so
  // "staging" has to carry the old value of "prod" on its own.
  EXPECT_EQ(vault.DuplicateSecretVariant("prod", gene).value_or("?"), "prod_1");
  ASSERT_TRUE(vault.RenameSecretVariant("prod_1", "staging", gene).ok());
  ASSERT_TRUE(vault.DeleteSecretVariant("prod", gene).ok());
  // Yet another empty vault: `fresh` has the secret in memory from before the edits and would not
  // see them.
  GeneVaultType after_edits;
  EXPECT_SECRET_EQ(after_edits.GetSecretVariant(gene, "token", "staging", ""), secret + "-prod");
  EXPECT_EQ(after_edits.GetSecretVariant(gene, "token", "prod", ""), std::nullopt);
  EXPECT_EQ(after_edits.ListSecretVariants(gene), (std::vector<std::string>{"", "staging"}));

  // This call and the next break a naming rule on purpose, so that their error texts are collected
  // as well.
  Collected::Get().Add(vault.RenameSecretVariant("staging", "bad::name", gene));
  Collected::Get().Add(vault.DeleteSecretVariant("", gene));
  CollectEvents();
}

TEST(RealKeyring, ProviderKeys) {
  ASSERT_TRUE(InitActiveKeyring().ok());
  const std::string secret = Secret();
  ProviderVaultType& vault = ProviderVault();

  // The provider name and the key are both trimmed: the lookup below finds the bare name and the
  // secret without its space and newline.
  ASSERT_TRUE(vault.SetAPIKey(" it-provider ", " " + secret + "\n").ok());
  EXPECT_SECRET_EQ(Lookup("orlune-provider-keys", "it-provider"), secret);
  ProviderVaultType fresh;
  EXPECT_SECRET_EQ(fresh.GetAPIKey("it-provider"), secret);

  // A key stored by another program is read as it is.
  ASSERT_EQ(RunTool({"secret-tool", "store", "--label=added by hand", "service",
                     "orlune-provider-keys", "username", "it-other"},
                    secret + "-other")
                .status,
            0);
  // Provider keys are stored as plain text with no JSON around them, so one written by another
  // tool is usable. `fresh` hasn't looked up this name before and therefore goes to the keyring.
  EXPECT_SECRET_EQ(fresh.GetAPIKey("it-other"), secret + "-other");

  // Setting an empty key deletes the item instead of storing an empty one.
  ASSERT_TRUE(vault.SetAPIKey("it-provider", "").ok());
  EXPECT_EQ(Lookup("orlune-provider-keys", "it-provider"), std::nullopt);
  // Asks the keyring directly, past the vault, and expects the kind that callers use to tell a
  // missing item from other failures.
  EXPECT_TRUE(
      ActiveKeyring()->Get("orlune-provider-keys", "it-provider").error().Is(ErrSecretNotFound));
  // Deleting a key that is already gone succeeds too.
  EXPECT_TRUE(vault.SetAPIKey("it-provider", "").ok());
  ProviderVaultType after_delete;
  EXPECT_EQ(after_delete.GetAPIKey("it-provider"), std::nullopt);

  // The name is blank once trimmed. The outcome is collected because this call was handed the real
  // secret.
  Collected::Get().Add(vault.SetAPIKey(" ", secret));
  Collected::Get().Add(ActiveKeyring()->Get("orlune-provider-keys", "it-provider"));
  // Left for the script to find with secret-tool after this program has ended.
  ASSERT_TRUE(vault.SetAPIKey("it-provider-kept", secret).ok());
}

TEST(RealKeyring, KeychainReplacesAndDeletesAll) {
  ASSERT_TRUE(InitActiveKeyring().ok());
  KeyringProvider& keyring = *ActiveKeyring();
  ASSERT_TRUE(keyring.Set("orlune-it-scratch", "a", "1").ok());
  // The second Set for the same user must replace the first item and not add another beside it,
  // which the count of 2 below confirms.
  ASSERT_TRUE(keyring.Set("orlune-it-scratch", "a", "2").ok());
  ASSERT_TRUE(keyring.Set("orlune-it-scratch", "b", "3").ok());
  EXPECT_EQ(keyring.Get("orlune-it-scratch", "a").value_or(""), "2");
  const auto search = RunTool({"secret-tool", "search", "--all", "service", "orlune-it-scratch"});
  EXPECT_EQ(search.status, 0);
  // secret-tool prints one "[/org/freedesktop/secrets/collection/login/N]" line per item.
  std::size_t items = 0;
  // Counts lines that begin with "[" by the newline before them. An item on the very first line
  // has none, so the check after the loop adds it: "[x/1]\n...\n[x/2]" gives 1 from the loop and 1
  // from the check.
  for (std::size_t at = 0; (at = search.out.find("\n[", at)) != std::string::npos; ++at)
    ++items;
  if (search.out.rfind("[", 0) == 0) ++items;
  EXPECT_EQ(items, 2u);
  auto users = keyring.Users("orlune-it-scratch");
  ASSERT_TRUE(users.ok()) << users.error().message();
  // Users promises no order, so the names are sorted before comparing.
  std::sort(users->begin(), users->end());
  EXPECT_EQ(*users, (std::vector<std::string>{"a", "b"}));

  ASSERT_TRUE(keyring.DeleteAll("orlune-it-scratch").ok());
  // The fallback {"?"} keeps a failed call from passing for an empty list.
  EXPECT_EQ(keyring.Users("orlune-it-scratch").value_or({"?"}), std::vector<std::string>{});
  EXPECT_EQ(Lookup("orlune-it-scratch", "a"), std::nullopt);
  EXPECT_EQ(Lookup("orlune-it-scratch", "b"), std::nullopt);
  // A service with no items left is a success, but an empty service name is refused with
  // ErrSecretNotFound.
  EXPECT_TRUE(keyring.DeleteAll("orlune-it-scratch").ok());
  EXPECT_TRUE(keyring.DeleteAll("").error().Is(ErrSecretNotFound));
}

TEST(NoSecretService, VaultsKeepWorkingFromMemory) {
  const auto probe = InitActiveKeyring();
  ASSERT_FALSE(probe.ok());
  Collected::Get().Add(probe);
  std::printf("start-up probe: %s\n", probe.error().message().c_str());
  // After a missed start-up probe this call probes again, so the null here is the result of a
  // second try.
  EXPECT_EQ(ActiveKeyring(), nullptr);
  const std::string secret = Secret();

  GeneVault().RegisterSecrets("it-gene", "", {"token"});
  auto set = GeneVault().SetSecret("it-gene", "token", "", "", secret);
  Collected::Get().Add(set);
  // Storing reports the missing keyring, yet the next line reads the value back, so callers may
  // treat this error as "kept for this run only".
  EXPECT_TRUE(set.error().Is(ErrKeyringNotInitialized));
  EXPECT_SECRET_EQ(GeneVault().GetSecretVariant("it-gene", "token", "", ""), secret);
  EXPECT_EQ(GeneVault().GetSecretVariant("it-gene", "other", "", ""), std::nullopt);

  // The provider vault follows the same rule as the gene vault: the error is reported and the key
  // is served from memory.
  auto key = ProviderVault().SetAPIKey("it-provider", secret);
  Collected::Get().Add(key);
  EXPECT_TRUE(key.error().Is(ErrKeyringNotInitialized));
  EXPECT_SECRET_EQ(ProviderVault().GetAPIKey("it-provider"), secret);
  EXPECT_EQ(ProviderVault().GetAPIKey("it-other"), std::nullopt);
  CollectEvents();
}

TEST(NoSecretService, AServiceStartingLaterIsTakenUpAtTheNextUse) {
  // The start-up probe has to miss before the fake service exists; otherwise no retry would be put
  // to the test.
  ASSERT_FALSE(InitActiveKeyring().ok());
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(address, nullptr) << "needs a session bus to start a service on";
  auto fake = testing::FakeSecretService::Start(address);
  ASSERT_TRUE(fake.ok()) << fake.error().message();
  // The recorded miss makes this call probe again and take up the new keyring. Nothing in the test
  // resets it afterwards, so tests that need there to be no keyring have to run before this one.
  EXPECT_NE(ActiveKeyring(), nullptr);
  // InitActiveKeyring doesn't probe a second time; it succeeds now because the retry above
  // replaced the recorded outcome. The order of these two checks therefore matters.
  EXPECT_TRUE(InitActiveKeyring().ok());
  EXPECT_TRUE(ProviderVault().SetAPIKey("it-late", "k").ok());
  // Exactly one item: the key just set reached the service, and nothing else was written to it.
  EXPECT_EQ((*fake)->ItemCount(), 1u);
}

}  // namespace
}  // namespace secretsmanager
