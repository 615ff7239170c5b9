/*
 * Drives the gene vault against a scripted in-memory keyring and pins down its stored JSON, its
 * caching and what it does when the keyring fails. The fixture hands the vault two callbacks, one
 * that yields the keyring or null and one that records events, so a test can take the keyring away
 * or make it fail between two calls. Seeds go straight into the keyring under "gene::secret", past
 * the vault, and results are checked both through the vault and in the stored text. The vault
 * learns of a stored secret only when a lookup, a write or a registration reads it, so tests of
 * variant edits load the secrets first.
 */
#include "secretsmanager/gene_vault.h"

#include <gtest/gtest.h>

#include "auditmanager/auditmanager.h"
#include "base/testing/status_text.h"
#include "secretsmanager/testing/fake_keyring.h"

namespace secretsmanager {
namespace {

using base::testing::StatusText;
using testing::FakeKeyring;

constexpr const char* kGeneVaultService = "orlune-vault";

TEST(GeneSecretFormat, EncodesCompactSortedAndOmitsEmptyKeyMaps) {
  // The nested braces are a variant map, then the variant's struct, then its key map. Here the
  // variant named "" holds the key "" with an empty value.
  EXPECT_EQ(EncodeGeneSecret({{"", {{{"", ""}}}}}), R"({"Variants":{"":{"secrets":{"":""}}}})");
  EXPECT_EQ(EncodeGeneSecret({}), R"({"Variants":{}})");
  EXPECT_EQ(EncodeGeneSecret({{"prod", {}}, {"", {{{"b", "2"}, {"a", "<&>"}}}}}),
            R"({"Variants":{"":{"secrets":{"a":"\u003c\u0026\u003e","b":"2"}},"prod":{}}})");
}

TEST(GeneSecretFormat, DecodesWhatItWritesAndToleratesGaps) {
  // The sample mixes a non-ASCII letter, a quote, a newline and a variant without keys, so
  // escaping and the omitted "secrets" member both have to survive the round trip.
  const GeneSecretVariants sample = {{"", {{{"", "v"}, {"k", "ü\"\n"}}}}, {"prod", {}}};
  auto round = DecodeGeneSecret(EncodeGeneSecret(sample));
  ASSERT_TRUE(round.ok());
  EXPECT_EQ(*round, sample);

  // Missing and null members read as empty, member names match in either case ("variants",
  // "Secrets"), and unknown members such as "Other" are ignored. A null value keeps its key with
  // an empty string, so {"k":null} gives k = "" and not a missing key.
  struct Case {
    const char* text;
    GeneSecretVariants want;
  } cases[] = {
      {"null", {}},
      {"{}", {}},
      {R"({"Variants":null})", {}},
      {R"({"variants":{"x":{}}})", {{"x", {}}}},
      {R"({"Variants":{"x":null,"y":{"secrets":null}}})", {{"x", {}}, {"y", {}}}},
      {R"({"Variants":{"":{"Secrets":{"k":null}}},"Other":1})", {{"", {{{"k", ""}}}}}},
  };
  for (const auto& c : cases) {
    auto got = DecodeGeneSecret(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Tolerance ends at wrong types: an array or number where an object belongs, or a number as a
  // value, fails the whole decode.
  for (const char* bad : {"hunter2", "[]", R"({"Variants":[]})", R"({"Variants":{"":5}})",
                          R"({"Variants":{"":{"secrets":{"k":1}}}})"}) {
    auto got = DecodeGeneSecret(bad);
    ASSERT_FALSE(got.ok()) << bad;
    // An item that doesn't parse may itself be a secret in plain text, so the error must not quote
    // its input.
    EXPECT_EQ(got.error().message().find("hunter2"), std::string::npos);
  }
}

class GeneVaultTest : public ::testing::Test {
 protected:
  // The callbacks read the fixture's members at call time, so flipping keyring_available_ in the
  // middle of a test takes effect at the vault's next request for a keyring.
  GeneVaultTest()
      : vault_([this] { return keyring_available_ ? &keyring_ : nullptr; },
               [this](std::string_view facility, std::string_view level, std::string_view message) {
                 // The three views are copied into one owned "facility|level|message" string,
                 // because they need not outlive the call.
                 events_.push_back(std::string(facility) + "|" + std::string(level) + "|" +
                                   std::string(message));
               }) {}

  // Writes behind the vault's back, as another program would. Put isn't counted in sets(), so that
  // counter shows the vault's own writes alone.
  void Store(const std::string& user, const GeneSecretVariants& variants) {
    keyring_.Put(kGeneVaultService, user, EncodeGeneSecret(variants));
  }
  // Gives an empty map both for a missing item and for text that doesn't decode; tests that must
  // tell these apart compare Item directly. It still works while get_error is set, which lets a
  // test inspect the store during a simulated failure.
  GeneSecretVariants Stored(const std::string& user) {
    auto text = keyring_.Item(kGeneVaultService, user);
    if (!text) return {};
    return DecodeGeneSecret(*text).value_or({});
  }

  FakeKeyring keyring_;
  bool keyring_available_ = true;
  std::vector<std::string> events_;
  // Declared last so that it is built after, and destroyed before, the members its callbacks use.
  GeneVaultType vault_;
};

TEST_F(GeneVaultTest, RegistrationCreatesMissingItemsOnce) {
  Store("g::kept", {{"", {{{"", "x"}}}}, {"prod", {{{"", "p"}}}}});
  vault_.RegisterSecrets("g", "what g needs", {"new", "kept"});
  // A newly registered secret gets a default variant with an empty value, so it exists in the
  // keyring before anyone sets it.
  EXPECT_EQ(keyring_.Item(kGeneVaultService, "g::new"), R"({"Variants":{"":{"secrets":{"":""}}}})");
  EXPECT_EQ(Stored("g::kept"), (GeneSecretVariants{{"", {{{"", "x"}}}}, {"prod", {{{"", "p"}}}}}));
  // Two names are registered but one write happens: "kept" was found and is left as it was.
  EXPECT_EQ(keyring_.sets(), 1);

  // Registering again replaces the description and writes nothing.
  vault_.RegisterSecrets("g", "what g needs now", {"new", "kept"});
  EXPECT_EQ(keyring_.sets(), 1);
  const auto snapshot = vault_.GetGeneSecretsSnapshot("g");
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->description, "what g needs now");
  EXPECT_EQ(snapshot->secrets.size(), 2u);
  // The list is the union over the gene's secrets: "new" has "" and "kept" has "" and "prod", and
  // the shared name appears once.
  EXPECT_EQ(vault_.ListSecretVariants("g"), (std::vector<std::string>{"", "prod"}));
}

TEST_F(GeneVaultTest, LookupsReadTheKeyringOnceAndNeverFallBack) {
  Store("g::s", {{"", {{{"", "value"}, {"user", "bob"}}}}});
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "", ""), "value");
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "", "user"), "bob");
  // An unknown variant doesn't fall back to the default one, nor, below, an unknown key to the key
  // "".
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "prod", ""), std::nullopt);
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "", "other"), std::nullopt);
  // One read served all four lookups, the two misses included, since an item is loaded whole with
  // its variants and keys.
  EXPECT_EQ(keyring_.gets(), 1);
  // Later changes by another program are not seen.
  Store("g::s", {{"", {{{"", "changed"}}}}});
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "", ""), "value");

  // A failed read keeps nothing, so the next lookup asks again.
  keyring_.get_error = base::Error("bus down");
  EXPECT_EQ(vault_.GetSecretVariant("g", "t", "", ""), std::nullopt);
  keyring_.get_error.reset();
  Store("g::t", {{"", {{{"", "late"}}}}});
  EXPECT_EQ(vault_.GetSecretVariant("g", "t", "", ""), "late");
  // The gene's entry stays even when nothing was found.
  EXPECT_EQ(vault_.GetSecretVariant("other", "x", "", ""), std::nullopt);
  EXPECT_TRUE(vault_.GetGeneSecretsSnapshot("other").has_value());
}

// What a new gene of a name would find: items of a gene no longer loaded count as much as
// secrets in memory, and a keyring that can't be listed is no "none".
TEST_F(GeneVaultTest, HoldsSecretsOfSeesItemsOfGenesNoLongerLoaded) {
  Store("gone::token", {{"", {{{"", "theirs"}}}}});
  // An item without any variants still counts as held, because its name in the keyring's list is
  // enough.
  Store("gone-too::x", {});
  keyring_available_ = false;
  // The call reports failure for want of a keyring, yet the value stays in memory, which is what
  // makes "run" count below.
  ASSERT_FALSE(vault_.SetSecret("run", "s", "", "", "kept in memory").ok());
  keyring_available_ = true;
  // "gon" is a prefix of "gone" and must not match: the gene name has to be followed by "::".
  const struct {
    const char* gene;
    bool held;
  } cases[] = {{"gone", true}, {"gone-too", true}, {"run", true}, {"gon", false}, {"new", false}};
  for (const auto& c : cases) {
    auto held = vault_.HoldsSecretsOf(c.gene);
    ASSERT_TRUE(held.ok()) << c.gene << ": " << held.error().message();
    EXPECT_EQ(*held, c.held) << c.gene;
  }
  // A lookup that found nothing leaves an entry, but no secret.
  EXPECT_EQ(vault_.GetSecretVariant("looked", "x", "", ""), std::nullopt);
  // The fallback of true makes an error fail the check too, so this demands a successful "no".
  EXPECT_FALSE(vault_.HoldsSecretsOf("looked").value_or(true));

  keyring_.users_error = base::Error("bus down");
  const auto unlisted = vault_.HoldsSecretsOf("new");
  ASSERT_FALSE(unlisted.ok());
  EXPECT_EQ(unlisted.error().message(), "bus down");
  // "run" is answered from memory, so the failing list doesn't matter for it.
  EXPECT_TRUE(vault_.HoldsSecretsOf("run").value_or(false));
  keyring_available_ = false;
  // Having no keyring at all is not an error, unlike a failed listing: the answer then rests on
  // memory, where "gone" never was.
  EXPECT_FALSE(vault_.HoldsSecretsOf("gone").value_or(true));
}

TEST_F(GeneVaultTest, AKeyringThatStaysLockedIsToldApartFromNoValue) {
  Store("g::s", {{"", {{{"", "value"}}}}});
  // Wrapping puts the keyring's name before the message and keeps the ErrPromptDismissed kind, by
  // which a refusal is recognised.
  keyring_.get_error = base::Error::Wrap("Secret Service keyring \"Login\" stays locked",
                                         base::Error(ErrPromptDismissed));
  auto refused = vault_.ReadSecretVariant("g", "s", "", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "Secret Service keyring \"Login\" stays locked: prompt was dismissed by user");
  // The same refusal through GetSecretVariant comes out as no value; ReadSecretVariant is the call
  // that shows the difference.
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "", ""), std::nullopt);
  // Other failures read as no value; nothing is kept, so the next read asks again.
  keyring_.get_error = base::Error("bus down");
  auto failed = vault_.ReadSecretVariant("g", "s", "", "");
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(*failed, std::nullopt);
  keyring_.get_error.reset();
  auto read = vault_.ReadSecretVariant("g", "s", "", "");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "value");

  // Registration stops at the first refusal: one prompt, no write.
  keyring_.get_error = base::Error(ErrPromptDismissed);
  // Earlier reads in this test are already counted, so the check below compares against this mark.
  const int gets = keyring_.gets();
  vault_.RegisterSecrets("h", "", {"a", "b"});
  EXPECT_EQ(keyring_.gets(), gets + 1);
  EXPECT_EQ(keyring_.sets(), 0);
}

TEST_F(GeneVaultTest, SetSecretKeepsTheOtherVariantsAndLogsNamesOnly) {
  Store("g::s", {{"", {{{"", "a"}}}}, {"prod", {{{"", "b"}}}}});
  // All variants of a secret share one item, so a write replaces them all. The vault hasn't seen
  // this secret yet and must read it first, or "" and "prod" would be lost.
  ASSERT_TRUE(vault_.SetSecret("g", "s", "test", "", "c").ok());
  EXPECT_EQ(
      Stored("g::s"),
      (GeneSecretVariants{{"", {{{"", "a"}}}}, {"prod", {{{"", "b"}}}}, {"test", {{{"", "c"}}}}}));
  ASSERT_TRUE(vault_.SetSecret("g", "s", "test", "token", "d").ok());
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "test", "token"), "d");
  // The line ends after "Key: " because the key set was ""; the value "c" has no place in it.
  EXPECT_EQ(events_.front(),
            "secretsmanager|info|Setting secret for Gene: g, Secret: s, Variant: test, Key: ");

  // A write that fails leaves the value in memory and reports the failure.
  keyring_.set_error = base::Error("write refused");
  EXPECT_EQ(StatusText(vault_.SetSecret("g", "s", "", "", "e")), "write refused");
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "", ""), "e");
}

TEST_F(GeneVaultTest, UnreadableItemsAreNeverOverwritten) {
  const GeneSecretVariants stored = {{"", {{{"", "a"}}}}, {"prod", {{{"", "b"}}}}};
  Store("g::s", stored);
  // This error has the words of a refusal but not its kind, so it stands for an ordinary failed
  // read.
  keyring_.get_error = base::Error("unlock prompt failed: prompt was dismissed by user");

  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "", ""), std::nullopt);
  EXPECT_EQ(StatusText(vault_.SetSecret("g", "s", "", "", "new")),
            "failed to read gene secret before writing: unlock prompt failed: prompt was "
            "dismissed by user");
  // A failed read must not be taken for a missing item; otherwise registration would replace the
  // stored variants with an empty default.
  vault_.RegisterSecrets("g", "", {"s"});
  EXPECT_EQ(keyring_.sets(), 0);
  EXPECT_EQ(Stored("g::s"), stored);
  // Nothing half-made stays in memory for later rewrites to store.
  EXPECT_EQ(vault_.ListSecretVariants("g"), std::vector<std::string>{""});

  // Once the keyring answers, the write starts from what is stored.
  keyring_.get_error.reset();
  ASSERT_TRUE(vault_.SetSecret("g", "s", "", "", "new").ok());
  // "prod" survives next to the new default value, which shows that the vault read the item again
  // before writing.
  EXPECT_EQ(Stored("g::s"), (GeneSecretVariants{{"", {{{"", "new"}}}}, {"prod", {{{"", "b"}}}}}));

  // A stored text that is not ours to read is left alone too.
  keyring_.Put(kGeneVaultService, "g::odd", "written by something else");
  // Text that doesn't decode blocks the write just as a failed read does.
  EXPECT_EQ(StatusText(vault_.SetSecret("g", "odd", "", "", "x")),
            "failed to read gene secret before writing: failed to unmarshal gene secret: invalid "
            "JSON");
  EXPECT_EQ(keyring_.Item(kGeneVaultService, "g::odd"), "written by something else");
}

TEST_F(GeneVaultTest, WithoutKeyringMemoryServesTheRun) {
  keyring_available_ = false;
  vault_.RegisterSecrets("g", "d", {"s"});
  // Registration made the default variant in memory, so the answer is an empty value, whereas
  // "never-set" below has no value at all.
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "", ""), "");
  auto set = vault_.SetSecret("g", "s", "", "", "v");
  ASSERT_FALSE(set.ok());
  EXPECT_TRUE(set.error().Is(ErrKeyringNotInitialized));
  EXPECT_EQ(set.error().message(), "keyring provider not initialized");
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "", ""), "v");
  EXPECT_EQ(vault_.GetSecretVariant("g", "never-set", "", ""), std::nullopt);
  // Variant edits succeed on memory alone; only SetSecret reports the absent keyring.
  EXPECT_EQ(vault_.DuplicateSecretVariant("", "g").value_or("?"), "Default_1");
  EXPECT_EQ(keyring_.gets() + keyring_.sets(), 0);
}

TEST_F(GeneVaultTest, VariantEditsCheckTheirArguments) {
  EXPECT_EQ(vault_.ListSecretVariants("g"), std::vector<std::string>{""});
  // Deleting a variant that isn't there succeeds even in an empty vault, while duplicating and
  // renaming report that the vault is empty.
  EXPECT_EQ(StatusText(vault_.DeleteSecretVariant("prod", "g")), "ok");
  EXPECT_EQ(vault_.DuplicateSecretVariant("", "g").error().message(), "vault is empty");
  EXPECT_EQ(StatusText(vault_.RenameSecretVariant("a", "b", "g")), "vault is empty");

  Store("g::s", {{"", {{{"", "a"}}}}, {"prod", {{{"", "b"}}}}});
  // This lookup is needed for its side effect: it loads gene g into the vault, without which the
  // edits below would still find the vault empty.
  ASSERT_TRUE(vault_.GetSecretVariant("g", "s", "", "").has_value());
  EXPECT_EQ(vault_.DuplicateSecretVariant("", "h\"").error().message(),
            "gene \"h\\\"\" not found in vault");

  const std::string max(128, 'v');
  // Each case but the last breaks one rule for the names. The last renames a variant that no
  // secret has, which counts as success.
  struct Case {
    std::string from, to, error;
  } cases[] = {
      {"", "x", "cannot rename the default variant"},
      {"prod", "", "new variant name must not be empty"},
      {"prod", "a::b", "variant name must not contain \"::\""},
      {"prod", max + "v", "variant name must not exceed 128 characters"},
      {"prod", "prod", "variant \"prod\" already exists for gene g"},
      {"missing", "fresh", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusText(vault_.RenameSecretVariant(c.from, c.to, "g")), c.error) << c.to;
  }
  // Exactly 128 characters is allowed; the case above with 129 was refused.
  EXPECT_EQ(StatusText(vault_.RenameSecretVariant("prod", max, "g")), "ok");
  // The default variant is refused before the gene is looked up, so an unknown gene gives the same
  // error.
  EXPECT_EQ(StatusText(vault_.RenameSecretVariant("", "x", "unknown")),
            "cannot rename the default variant");
  EXPECT_EQ(StatusText(vault_.DeleteSecretVariant("", "g")), "cannot delete the default variant");
}

TEST_F(GeneVaultTest, VariantEditsRewriteEveryTouchedSecret) {
  Store("g::a", {{"", {{{"", "a0"}}}}, {"prod", {{{"", "a1"}}}}});
  Store("g::b", {{"", {{{"", "b0"}}}}});
  vault_.RegisterSecrets("g", "", {"a", "b"});

  // Copies of "" are named after "Default", with the first free number: "Default_1", then
  // "Default_2" since 1 is taken.
  EXPECT_EQ(vault_.DuplicateSecretVariant("", "g").value_or("?"), "Default_1");
  EXPECT_EQ(vault_.DuplicateSecretVariant("", "g").value_or("?"), "Default_2");
  EXPECT_EQ(vault_.DuplicateSecretVariant("prod", "g").value_or("?"), "prod_1");
  EXPECT_EQ(Stored("g::b").at("Default_2").data.at(""), "b0");
  // Only secrets that have the source variant get a copy; b has no "prod", so it gains no
  // "prod_1".
  EXPECT_FALSE(Stored("g::b").contains("prod_1"));
  EXPECT_EQ(Stored("g::a").at("prod_1").data.at(""), "a1");

  ASSERT_TRUE(vault_.RenameSecretVariant("prod_1", "staging", "g").ok());
  EXPECT_EQ(Stored("g::a").at("staging").data.at(""), "a1");
  EXPECT_FALSE(Stored("g::a").contains("prod_1"));
  EXPECT_EQ(vault_.ListSecretVariants("g"),
            (std::vector<std::string>{"", "Default_1", "Default_2", "prod", "staging"}));

  const int writes = keyring_.sets();
  ASSERT_TRUE(vault_.DeleteSecretVariant("no-such", "g").ok());
  // A delete that touches no secret causes no keyring write.
  EXPECT_EQ(keyring_.sets(), writes);
  ASSERT_TRUE(vault_.DeleteSecretVariant("Default_1", "g").ok());
  EXPECT_FALSE(Stored("g::a").contains("Default_1"));
  EXPECT_FALSE(Stored("g::b").contains("Default_1"));

  // Keyring failures during edits are not reported: memory holds the new state.
  keyring_.set_error = base::Error("write refused");
  EXPECT_TRUE(vault_.RenameSecretVariant("staging", "live", "g").ok());
  EXPECT_EQ(vault_.GetSecretVariant("g", "a", "live", ""), "a1");
  // The refused write left the old name in the keyring, so memory and store now differ.
  EXPECT_TRUE(Stored("g::a").contains("staging"));
}

TEST_F(GeneVaultTest, DuplicateGivesUpAfter999Names) {
  // With Default_1 to Default_999 all present, every number that is tried is taken and the call
  // fails instead of going on to 1000.
  GeneSecretVariants many = {{"", {}}};
  for (int n = 1; n <= 999; ++n)
    many["Default_" + std::to_string(n)] = {};
  Store("g::s", many);
  vault_.RegisterSecrets("g", "", {"s"});
  EXPECT_EQ(vault_.DuplicateSecretVariant("", "g").error().message(),
            "could not generate unique variant name");
  // A source that no secret has still gets a name, and changes nothing.
  EXPECT_EQ(vault_.DuplicateSecretVariant("prod", "g").value_or("?"), "prod_1");
}

TEST_F(GeneVaultTest, SnapshotsAreCopies) {
  Store("g::s", {{"", {{{"", "a"}}}}});
  vault_.RegisterSecrets("g", "d", {"s"});
  auto snapshot = vault_.GetGeneSecretsSnapshot("g");
  ASSERT_TRUE(snapshot.has_value());
  // Changes a value deep in the copy and then adds a secret, so a snapshot sharing any of its maps
  // with the vault would show up below.
  snapshot->secrets["s"].variants[""].data[""] = "changed";
  snapshot->secrets["t"] = {};
  EXPECT_EQ(vault_.GetSecretVariant("g", "s", "", ""), "a");
  EXPECT_EQ(vault_.GetGeneSecretsSnapshot("g")->secrets.size(), 1u);
  EXPECT_FALSE(vault_.GetGeneSecretsSnapshot("nobody").has_value());
}

TEST(GeneVaultEvents, GoToTheInternalEventLogByDefault) {
  // Without an event callback the vault reports to the process-wide log. With no keyring the write
  // below fails, but its event is logged all the same.
  GeneVaultType vault([] { return nullptr; });
  (void)vault.SetSecret("g", "api", "prod", "", "s3cr3t-value");
  const auto events = auditmanager::DefaultEventLog().Queued("secretsmanager");
  ASSERT_FALSE(events.empty());
  // The log is shared by the whole process, so only the newest event is sure to be this test's.
  EXPECT_EQ(events.back().level, "info");
  EXPECT_EQ(events.back().message, "Setting secret for Gene: g, Secret: api, Variant: prod, Key: ");
  EXPECT_TRUE(events.back().metadata.empty());
}

TEST_F(GeneVaultTest, SecretValuesNeverReachEventsOrErrors) {
  const std::string secret = "s3cr3t-7f1c9a2e";
  std::vector<std::string> texts;
  auto keep = [&](const base::Status& s) {
    if (!s.ok()) texts.push_back(s.error().message());
  };
  // The stored text contains the secret itself, so an error that quoted what it failed to parse
  // would be caught.
  keyring_.Put(kGeneVaultService, "g::raw", "not json " + secret);
  keep(vault_.SetSecret("g", "raw", "", "", secret));
  keyring_.set_error = base::Error("write refused");
  // Each SetSecret here fails in its own way: unparsable item, refused write, failed read, no
  // keyring. Each uses a new secret name, since one already in memory wouldn't need the read.
  keep(vault_.SetSecret("g", "s", "v", "k", secret));
  keyring_.get_error = base::Error("bus down");
  keep(vault_.SetSecret("g", "t", "v", "k", secret));
  keyring_available_ = false;
  keep(vault_.SetSecret("g", "u", "v", "k", secret));
  keep(vault_.RenameSecretVariant("v", "w", "g"));
  // Makes sure that the four writes really failed; without their texts the search below would pass
  // with little to look at.
  ASSERT_GE(texts.size(), 4u);
  texts.insert(texts.end(), events_.begin(), events_.end());
  for (const auto& text : texts)
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

}  // namespace
}  // namespace secretsmanager
