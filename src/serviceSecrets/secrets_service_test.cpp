// SecretsService over a real gnome-keyring daemon (scripts/test.d/30-secrets starts one on
// a session bus of its own): what the overview counts, what a save puts into the keyring
// and what it refuses, profiles, and provider keys.
#include "serviceSecrets/secrets_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "secretsmanager/keyring.h"

// Runs SecretsService against a live keyring and checks each result from two sides: what the
// service answers and what the keyring really holds. The fixture wires fresh vaults and registries
// into one service, and Load declares a gene in both the vault and the registry before a test
// saves to it. Stored reads items through the external secret-tool program, so a value that sits
// only in a vault object's memory cannot satisfy those checks. Because the keyring outlives each
// fixture, gene names carry the test's name. The last test calls the same service through its
// bound methods with JSON arguments.
extern char** environ;

namespace serviceSecrets {
namespace {

using base::Json;
using Values = std::map<std::string, std::string>;

// The literal is split before the last letter because a hex escape takes as many hex digits as
// follow: joined, \x9F and e would be read as one escape too large for a char.
constexpr const char* kUmlautGene =
    "Gr\xC3\xBC\xC3\x9F"
    "e";  // "Grüße"

// What `secret-tool lookup` finds for an item of the gene vault (none: no item).
std::optional<std::string> Stored(const std::string& user) {
  // Both pipe ends are close-on-exec, so the child keeps only the copy that dup2 puts on its
  // standard output.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args = {"secret-tool",  "lookup",   "service",
                                   "orlune-vault", "username", user};
  // argv points into the strings of args, so args must stay alive and unchanged until the spawn
  // has returned.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  // The spawned program finds the end of its arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself. A nonzero rc means there is no child, so the
  // read loop and waitpid are both skipped below.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed next, before reading: while it stayed open, read would never
  // report end of file and the loop would hang.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  // The output is drained before waitpid, since a child blocked on a full pipe would never exit.
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, n);
  ::close(out[0]);
  int status = 0;
  // rc is tested first so that waitpid never runs with the pid of a failed spawn. A lookup that
  // exits nonzero counts as no item.
  if (rc != 0 || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  // At most one newline is taken off; a text ending in two keeps the first.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The default value of a secret as the keyring holds it.
std::string StoredValue(const std::string& gene, const std::string& secret) {
  // The keyring user name joins gene and secret, as in "g::API_KEY". Failures come back as marker
  // texts, so a mismatch shows in the EXPECT_EQ output whether the item or its default variant was
  // absent.
  auto text = Stored(gene + "::" + secret);
  if (!text) return "<no item>";
  auto variants = secretsmanager::DecodeGeneSecret(*text);
  if (!variants.ok() || !variants->contains("")) return "<no default>";
  return variants->at("").data[""];
}

// gtest builds a new fixture for each test, so vault_, keys_ and the registries start without the
// previous test's entries, while items already in the keyring remain.
class SecretsServiceTest : public ::testing::Test {
 protected:
  // The keyring has to be active before a test touches a vault. The "openai" type is registered
  // here because the provider test registers a provider of that type.
  void SetUp() override {
    ASSERT_TRUE(secretsmanager::InitActiveKeyring().ok()) << "run under gnome-keyring";
    ASSERT_TRUE(providers_.RegisterAPIType("openai", nullptr, nullptr).ok());
    // Every test gets genes of its own: the keyring outlives a test.
    prefix_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // A loaded gene as registration leaves it: in the registry, its secrets in the vault.
  std::string Load(const std::string& name, std::vector<std::string> secrets) {
    // Hands back the full name, such as "RefusedSavesWriteNothing-guarded"; tests pass that, or
    // its GeneID, to the service and not the short name.
    auto gene = std::make_shared<schemas::WASMGene>();
    gene->name = prefix_ + "-" + name;
    gene->secrets = std::move(secrets);
    // The list was moved into the gene above, so the vault is given gene->secrets and no longer
    // the parameter. The description uses the short name, which is why the tests expect "Keys of
    // three".
    vault_.RegisterSecrets(gene->name, "Keys of " + name, gene->secrets);
    registries_.UpsertGene(gene);
    return gene->name;
  }

  // Declaration order matters: providers_ is built from keys_, and service_ takes the addresses of
  // the four members above it. Reverse destruction lets service_ go first.
  secretsmanager::GeneVaultType vault_;
  secretsmanager::ProviderVaultType keys_;
  providers::Registry providers_{keys_};
  registrymanager::Registries registries_;
  SecretsService service_{SecretsDeps{.gene_vault = &vault_,
                                      .provider_vault = &keys_,
                                      .providers = &providers_,
                                      .registries = &registries_}};
  std::string prefix_;
};

// Traces the counts over two listed genes. "three" has 3 fields with 2 filled, "two" has 2 fields
// with 2 filled, so the totals are 5 fields, 4 filled and 1 empty.
TEST_F(SecretsServiceTest, OverviewCountsFieldsOfDeclaredSecrets) {
  const std::string three = Load("three", {"USER_NAME", "API_KEY", "PASSWORD", " "});
  const std::string none = Load("none", {});
  const std::string two = Load("two", {"TOKEN"});
  // Saves address a gene by its GeneID, while the detail and variant calls in these tests take the
  // plain name.
  ASSERT_TRUE(service_.SaveGeneSecrets(GeneID(three), {{"API_KEY", "k"}, {"USER_NAME", "u"}}).ok());
  ASSERT_TRUE(service_.SaveGeneSecrets(GeneID(two), {{"TOKEN", "t"}}).ok());
  // No variant was created beforehand: saving to "Work" brings it into being, which gives "two"
  // its second field.
  ASSERT_TRUE(service_.SaveGeneSecretsForVariant(GeneID(two), "Work", {{"TOKEN", "w"}}).ok());

  const VaultOverview overview = service_.GetVaultOverview();
  std::map<std::string, GeneMeta> by_name;
  for (const auto& g : overview.genes)
    by_name[g.name] = g;
  EXPECT_FALSE(by_name.contains(none)) << "a gene without secrets is not listed";
  // ListGenes leaves out the gene without secrets just as the overview does.
  EXPECT_EQ(service_.ListGenes(), (std::vector<std::string>{three, two}));

  const GeneMeta& g3 = by_name.at(three);
  EXPECT_EQ(g3.total, 3) << "a blank name is no secret; an empty value is a field";
  EXPECT_EQ(g3.filled, 2);
  EXPECT_TRUE(g3.needs_input);
  // Names come back sorted, although USER_NAME was declared first.
  EXPECT_EQ(g3.secret_names, (std::vector<std::string>{"API_KEY", "PASSWORD", "USER_NAME"}));
  EXPECT_EQ(g3.description, "Keys of three");
  EXPECT_EQ(g3.secret_variants, 1);
  // The gene declares no settings, yet the default variant still counts as one.
  EXPECT_EQ(g3.setting_variants, 1);
  const GeneMeta& g2 = by_name.at(two);
  EXPECT_EQ(g2.total, 2) << "two variants with a value each are two fields";
  EXPECT_EQ(g2.filled, 2);
  EXPECT_FALSE(g2.needs_input);
  EXPECT_EQ(g2.secret_variants, 2);

  EXPECT_EQ(overview.total_fields, 5);
  EXPECT_EQ(overview.filled_fields, 4);
  EXPECT_EQ(overview.empty_fields, 1);
  EXPECT_EQ(overview.genes_needing_input, 1);
  EXPECT_EQ(overview.configured_genes, 1);
  const Json json = g3.ToJson();
  EXPECT_EQ(json["id"], GeneID(three));
  // The search includes the quotes, so it matches the saved value "k" as a whole JSON string and
  // not a letter inside some other text.
  EXPECT_FALSE(json.dump().find("\"k\"") != std::string::npos) << "no value in the overview";

  // Details of a gene without secrets answer an empty map, not an error.
  const auto details = service_.GetGeneDetails(none);
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(details->ToJson()["secrets"], Json::object());
}

TEST_F(SecretsServiceTest, SaveReachesTheKeyringUnderTheListedGene) {
  // The gene name has bytes outside ASCII, so the id, the vault and the keyring lookup must all
  // carry the same UTF-8 bytes for the item to be found.
  const std::string gene = Load(kUmlautGene, {"API_KEY", "PASSWORD"});
  const std::string id = GeneID(gene);
  ASSERT_TRUE(service_.SaveGeneSecrets(id, {{"API_KEY", " spaced value "}}).ok());
  EXPECT_EQ(StoredValue(gene, "API_KEY"), " spaced value ") << "stored untrimmed";
  ASSERT_TRUE(service_.SaveGeneSecrets(id, {}).ok()) << "an empty map changes nothing";
  // PASSWORD was never saved and still appears, with an empty value: details list what is
  // declared, not just what is filled.
  const auto details = *service_.GetGeneDetails(gene);
  EXPECT_EQ(details.secrets,
            (std::map<std::string, std::string>{{"API_KEY", " spaced value "}, {"PASSWORD", ""}}));
  EXPECT_EQ(details.id, id);

  // Clearing stores the empty value; the overview counts it as unfilled again.
  ASSERT_TRUE(service_.SaveGeneSecrets(id, {{"API_KEY", ""}}).ok());
  // An empty text here differs from "<no item>": clearing keeps the item and its default variant.
  EXPECT_EQ(StoredValue(gene, "API_KEY"), "");
  EXPECT_EQ(service_.GetVaultOverview().genes.at(0).filled, 0);
}

// Each refusal must leave the keyring as the one good save left it, so the same three items are
// read again after every case.
TEST_F(SecretsServiceTest, RefusedSavesWriteNothing) {
  const std::string gene = Load("guarded", {"API_KEY", "PASSWORD"});
  const std::string id = GeneID(gene);
  ASSERT_TRUE(service_.SaveGeneSecrets(id, {{"API_KEY", "before"}}).ok());
  // The full name is 32 bytes, two more than a multiple of three, so its base64 form ends in one
  // "=". Renaming this test or the gene can remove the padding; find would then return npos,
  // padless would equal id, and the assertion would stop the test.
  const std::string padless = id.substr(0, id.find('='));
  ASSERT_NE(padless, id) << "the fixture's id must end in padding";
  const struct {
    const char* what;
    std::string id;
    Values values;
    std::string error;
  } refusals[] = {
      {"a character outside the alphabet",
       "*" + id.substr(1),
       {{"API_KEY", "x"}},
       "invalid gene id: "},
      {"no closing padding", padless, {{"API_KEY", "x"}}, "invalid gene id: "},
      {"a gene nobody loaded", GeneID("ghost"), {{"API_KEY", "x"}}, "gene not found: ghost"},
      // The map is visited in name order: the declared names come before and after the
      // undeclared one, and none of them may be written.
      {"an undeclared secret among declared ones",
       id,
       {{"API_KEY", "x"}, {"OTHER", "x"}, {"PASSWORD", "x"}},
       "secret not declared by gene " + gene + ": OTHER"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    const auto saved = service_.SaveGeneSecretsForVariant(r.id, "", r.values);
    ASSERT_FALSE(saved.ok());
    // rfind from position 0 can match only at the start, so this compares a prefix and lets the
    // message go on after it.
    EXPECT_EQ(saved.error().message().rfind(r.error, 0), 0u) << saved.error().message();
    // API_KEY sorts before OTHER, so a save that wrote while checking would have left "x" here.
    EXPECT_EQ(StoredValue(gene, "API_KEY"), "before");
    // The empty text, not "<no item>", shows that PASSWORD has an item although no accepted save
    // named it.
    EXPECT_EQ(StoredValue(gene, "PASSWORD"), "");
    EXPECT_EQ(Stored(gene + "::OTHER"), std::nullopt);
  }
  EXPECT_EQ(service_.ListSecretVariants(gene), std::vector<std::string>{""});
}

// Follows one profile through its life: "Default_1" is copied from the default, given its own
// value, renamed to "Work" and read back by a new vault.
TEST_F(SecretsServiceTest, ProfilesAreCopiedRenamedAndDeletedInTheVault) {
  const std::string gene = Load("profiles", {"API_KEY", "PASSWORD"});
  ASSERT_TRUE(service_.SaveGeneSecrets(GeneID(gene), {{"API_KEY", "main"}}).ok());
  // An empty source means the default variant. The copy takes the first free number, so the second
  // call gives "Default_2".
  EXPECT_EQ(*service_.CreateSecretVariant(gene, ""), "Default_1");
  EXPECT_EQ(*service_.CreateSecretVariant(gene, ""), "Default_2");
  EXPECT_EQ(service_.GetGeneDetails(gene)->variants,
            (std::vector<std::string>{"", "Default_1", "Default_2"}));
  EXPECT_EQ(service_.GetGeneDetailsForVariant(gene, "Default_1")->secrets.at("API_KEY"), "main");

  ASSERT_TRUE(
      service_.SaveGeneSecretsForVariant(GeneID(gene), "Default_1", {{"API_KEY", "copy"}}).ok());
  EXPECT_EQ(StoredValue(gene, "API_KEY"), "main") << "the default is untouched";
  EXPECT_EQ(service_.GetGeneDetailsForVariant(gene, "Default_1")->secrets.at("API_KEY"), "copy");
  EXPECT_EQ(service_.GetGeneDetailsForVariant(gene, "nowhere")->secrets.at("API_KEY"), "")
      << "a variant a secret lacks reads empty";

  // The five calls run while this array is being built, before the loop looks at any result. All
  // must be refused without effect, because the steps after the loop still need "Default_1" and
  // "Default_2" under those names.
  const struct {
    const char* what;
    base::Status status;
    const char* error;
  } refusals[] = {
      {"delete default", service_.DeleteSecretVariant(gene, ""),
       "cannot delete the default variant"},
      {"rename default", service_.RenameSecretVariant(gene, "", "x"),
       "cannot rename the default variant"},
      {"rename to ::", service_.RenameSecretVariant(gene, "Default_1", "a::b"),
       "variant name must not contain \"::\""},
      {"rename to a taken name", service_.RenameSecretVariant(gene, "Default_1", "Default_2"),
       "variant \"Default_2\" already exists for gene "},
      {"unknown gene", service_.CreateSecretVariant("ghost", "").error(),
       "gene \"ghost\" not found in vault"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().message().rfind(r.error, 0), 0u) << r.status.error().message();
  }
  ASSERT_TRUE(service_.RenameSecretVariant(gene, "Default_1", "Work").ok());
  ASSERT_TRUE(service_.DeleteSecretVariant(gene, "Default_2").ok());
  EXPECT_EQ(service_.ListSecretVariants(gene), (std::vector<std::string>{"", "Work"}));
  // A vault that starts empty reads the edits back from the keyring.
  secretsmanager::GeneVaultType fresh;
  EXPECT_EQ(fresh.GetSecretVariant(gene, "API_KEY", "Work", ""), "copy");
  EXPECT_EQ(fresh.GetSecretVariant(gene, "API_KEY", "Default_2", ""), std::nullopt);
}

TEST_F(SecretsServiceTest, ProviderKeysGoThroughTheProviderRegistry) {
  ASSERT_TRUE(
      providers_.RegisterProvider("local", "http://127.0.0.1:1", "", "", "openai", "").ok());
  // The name is trimmed before the check, so blanks alone count as empty.
  EXPECT_EQ(service_.GetProviderAPIKey("  ").error().message(), "provider name cannot be empty");
  EXPECT_EQ(service_.SaveProviderAPIKey("", "k").error().message(),
            "provider name cannot be empty");
  EXPECT_EQ(*service_.GetProviderAPIKey("local"), "") << "no key is no error";
  EXPECT_EQ(service_.SaveProviderAPIKey("nobody", "k").error().message(),
            "failed to update provider api key: provider with name 'nobody' is not registered");

  // The padded name reaches the provider registered as "local". The next lines find the key in the
  // service, in the registry's snapshot and in a newly built vault.
  ASSERT_TRUE(service_.SaveProviderAPIKey(" local ", "sk-1").ok());
  EXPECT_EQ(*service_.GetProviderAPIKey("local"), "sk-1");
  EXPECT_EQ(providers_.GetProviderSnapshot("local")->api_key, "sk-1");
  EXPECT_EQ(secretsmanager::ProviderVaultType().GetAPIKey("local"), "sk-1") << "in the keyring";
  ASSERT_TRUE(service_.SaveProviderAPIKey("local", "").ok());
  EXPECT_EQ(*service_.GetProviderAPIKey("local"), "");
}

TEST_F(SecretsServiceTest, BoundMethodsTakeThePagesArguments) {
  const std::string gene = Load("bound", {"API_KEY"});
  // These entries give the list methods something to return; the two flows differ in gene_file,
  // the field that decides what ListGeneFlows reports.
  registries_.RegisterTool({.name = "t1"});
  registries_.RegisterResource({.name = "r1"});
  registries_.RegisterFlow({.name = "from-gene", .gene_file = "/g/x.orlune.gene"});
  registries_.RegisterFlow({.name = "local"});
  const auto bound = BindSecretsService(service_);
  // Looks a method up by its bound name as a page call would. Braced arguments become a JSON array
  // in parameter order, with a nested name and value pair becoming an object.
  auto call = [&](const std::string& method, Json args) -> base::Result<Json> {
    for (const auto& [name, fn] : bound.methods)
      if (name == method) return fn(args);
    return base::Error("no method " + method);
  };
  EXPECT_EQ(bound.name, "SecretsService");
  // A number among the values refuses the call; it is not turned into the text "5".
  EXPECT_EQ(call("SaveGeneSecrets", {GeneID(gene), {{"API_KEY", 5}}}).error().message(),
            "secret values must be a map of texts");
  ASSERT_TRUE(call("SaveGeneSecrets", {GeneID(gene), {{"API_KEY", "v"}}}).ok());
  ASSERT_TRUE(call("SaveGeneSecretsForVariant", {GeneID(gene), "P", {{"API_KEY", "p"}}}).ok());
  // Compares the whole object, so a field added to or dropped from the answer fails here.
  EXPECT_EQ(*call("GetGeneDetails", {gene}), (Json{{"name", gene},
                                                   {"id", GeneID(gene)},
                                                   {"description", "Keys of bound"},
                                                   {"secrets", {{"API_KEY", "v"}}},
                                                   {"variants", {"", "P"}}}));
  EXPECT_EQ((*call("GetGeneDetailsForVariant", {gene, "P"}))["secrets"]["API_KEY"], "p");
  EXPECT_EQ(call("GetGeneDetails", {"ghost"}).error().message(), "gene not found: ghost");
  // The source's name is the stem of the copy's name: "P" gives "P_1", where the empty source gave
  // "Default_1".
  EXPECT_EQ(*call("CreateSecretVariant", {gene, "P"}), "P_1");
  EXPECT_EQ(*call("ListSecretVariants", {gene}), Json::array({"", "P", "P_1"}));
  EXPECT_EQ(*call("ListTools", Json::array()), Json::array({"t1"}));
  EXPECT_EQ(*call("ListResources", Json::array()), Json::array({"r1"}));
  // The flow named "local" has no gene_file and is left out.
  EXPECT_EQ(*call("ListGeneFlows", Json::array()), Json::array({"from-gene"}));
  // Without the application handle the dialogs send nothing and a confirmation is no.
  EXPECT_EQ(*call("DialogConfirm", {"sure?"}), false);
  EXPECT_TRUE(call("DialogError", {"x"}).ok());
  EXPECT_TRUE(call("DialogInfo", {"x"}).ok());
}

}  // namespace
}  // namespace serviceSecrets
