/*
 * Runs the Linux keychain end to end against a fake Secret Service on a private test bus, both
 * directly and through the gene vault. A test puts the fake in a state (items, locks, a missing
 * default alias, a prompt mode or a one-time failure), calls the keychain, then checks the error
 * text and what the fake recorded: items, collections, member calls and open sessions. Prompt
 * waits run on manual timers, so no test waits out the real time limit. Where an operation must
 * block on a prompt it runs on another thread, while the test thread waits for the prompt and then
 * answers it or advances the clock.
 */
#include "secretsmanager/secret_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "platform/dbus/testing/test_bus.h"
#include "secretsmanager/gene_vault.h"
#include "secretsmanager/testing/fake_secret_service.h"

namespace secretsmanager {
namespace {

using testing::FakeSecretService;
using PromptMode = FakeSecretService::PromptMode;

// gtest builds a new fixture for each test, so bus, connection, clock and keychain are never
// shared between tests. The fake service is the one part a test starts itself.
class SecretServiceTest : public ::testing::Test {
 protected:
  // The keychain is built while nothing on the bus offers the service yet. That works because each
  // operation does its own probe, so a service started afterwards is still found.
  void SetUp() override {
    auto bus = platform::dbus::testing::TestBus::Start();
    ASSERT_TRUE(bus.ok()) << bus.error().message();
    bus_ = std::move(*bus);
    auto conn = platform::dbus::Connect(bus_->address());
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    conn_ = std::move(*conn);
    keychain_ = NewLinuxKeychain(Connector(), timers_);
  }

  // Kept out of SetUp so that a test can run with no service on the bus, or start a new fake with
  // empty call records for each of its rounds.
  void StartService() {
    auto fake = FakeSecretService::Start(bus_->address());
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
  }

  // Hands out the one connection made in SetUp, so keychain calls from several threads all travel
  // over the same connection. The lambda reads conn_ through `this` when it is called, so it must
  // not outlive the fixture.
  BusConnector Connector() {
    return [this]() -> base::Result<std::shared_ptr<platform::dbus::Connection>> { return conn_; };
  }

  // Turns success into "ok" so that one string comparison covers both outcomes, and a mismatch
  // prints the actual error text.
  static std::string ErrorText(const base::Status& s) {
    return s.ok() ? "ok" : s.error().message();
  }
  // The same for a Result. The value is dropped, so a successful Get also reads as "ok"; tests
  // that care about the value must look at it themselves.
  template <typename T>
  static std::string ErrorText(const base::Result<T>& r) {
    return r.ok() ? "ok" : r.error().message();
  }

  // Declared first so that it is destroyed last: members go in reverse order, which takes down the
  // keychain, then the fake, the connection and the bus, before the timers the keychain was given.
  base::ManualTimers timers_;
  std::unique_ptr<platform::dbus::testing::TestBus> bus_;
  std::shared_ptr<platform::dbus::Connection> conn_;
  std::unique_ptr<FakeSecretService> fake_;
  std::unique_ptr<KeyringProvider> keychain_;
};

TEST_F(SecretServiceTest, StoresReplacesReadsAndDeletesItems) {
  StartService();
  // Text in, text out: no trimming, any bytes.
  const std::string secret = std::string(" pw\n\0\xff ", 7);
  // The length 7 is passed because the text contains a NUL: space, p, w, newline, NUL, 0xff,
  // space. Built from the bare literal, the string would stop after 4 bytes and the test would no
  // longer cover NUL or non-UTF-8 bytes.
  ASSERT_TRUE(keychain_->Set("svc", "user", secret).ok());
  EXPECT_EQ(fake_->ItemSecret("svc", "user"), secret);
  EXPECT_EQ(fake_->ItemLabel("svc", "user"), "Key for 'user' on 'svc'");

  auto got = keychain_->Get("svc", "user");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, secret);

  // Setting the same service and user again must replace the item. The count of 1 shows this,
  // since a second item could still let the read below pass.
  ASSERT_TRUE(keychain_->Set("svc", "user", "second").ok());
  EXPECT_EQ(fake_->ItemCount(), 1u);
  EXPECT_EQ(keychain_->Get("svc", "user").value_or(""), "second");

  ASSERT_TRUE(keychain_->Delete("svc", "user").ok());
  EXPECT_EQ(fake_->ItemCount(), 0u);
  for (const auto& missing :
       {ErrorText(keychain_->Get("svc", "user")), ErrorText(keychain_->Delete("svc", "user"))}) {
    EXPECT_EQ(missing, "secret not found in keyring");
  }
  // Callers tell a missing secret from other failures by the error's identity, so that is checked
  // as well as its text.
  EXPECT_TRUE(keychain_->Get("svc", "user").error().Is(ErrSecretNotFound));
  // Every operation above, including the two that found nothing, must have closed the session it
  // opened.
  EXPECT_EQ(fake_->OpenSessions(), 0u);
}

TEST_F(SecretServiceTest, DeleteAllRemovesOneServiceOnly) {
  StartService();
  fake_->PutItem("a", "1", "x");
  fake_->PutItem("a", "2", "y");
  fake_->PutItem("b", "1", "z");
  ASSERT_TRUE(keychain_->DeleteAll("a").ok());
  EXPECT_EQ(fake_->ItemCount(), 1u);
  EXPECT_EQ(fake_->ItemSecret("b", "1"), "z");
  // A service with no items is a success, unlike Delete of one missing item, which answers
  // ErrSecretNotFound.
  EXPECT_TRUE(keychain_->DeleteAll("nothing-here").ok());

  // An empty service name must be refused locally. Comparing the number of recorded calls before
  // and after proves that not even a probe went out.
  const auto before = fake_->Calls().size();
  auto empty = keychain_->DeleteAll("");
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(empty.error().Is(ErrSecretNotFound));
  EXPECT_EQ(fake_->Calls().size(), before);  // refused before any call
}

TEST_F(SecretServiceTest, UsersListsOneServiceWithoutReadingASecret) {
  StartService();
  fake_->PutItem("a", "g::1", "x");
  fake_->PutItem("a", "g::2", "y");
  fake_->PutItem("b", "h::1", "z");
  auto users = keychain_->Users("a");
  ASSERT_TRUE(users.ok()) << users.error().message();
  // The listing's order is not promised, so it is sorted before the comparison.
  std::sort(users->begin(), users->end());
  EXPECT_EQ(*users, (std::vector<std::string>{"g::1", "g::2"}));
  // The "?" fallback keeps an error from passing as an empty list: a failed call would give {"?"},
  // which differs from {}.
  EXPECT_EQ(keychain_->Users("nothing-here").value_or({"?"}), std::vector<std::string>{});
  const auto calls = fake_->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetSecret"), 0);

  // Without a default collection nothing was stored: the listing is empty, and it neither makes
  // a keyring nor asks the person for one (a desktop whose keyring was never set up).
  fake_->RemoveAlias("default");
  // Collection creation would now go through a prompt, which the fake accepts unless told
  // otherwise. A listing that tried to make a keyring would therefore raise the collection count
  // checked below.
  fake_->SetPromptForCreateAndDelete(true);
  const std::size_t collections = fake_->Collections().size();
  EXPECT_EQ(keychain_->Users("a").value_or({"?"}), std::vector<std::string>{});
  EXPECT_EQ(fake_->Collections().size(), collections);
}

TEST_F(SecretServiceTest, FindsOrCreatesTheDefaultCollection) {
  StartService();
  // ReadAlias failing still reaches the collection through the alias path.
  fake_->FailNext("ReadAlias", "no alias support");
  // Still one collection afterwards: the failed alias lookup must not be taken to mean that there
  // is no keyring, which would make a second one.
  ASSERT_TRUE(keychain_->Set("svc", "u", "v").ok());
  EXPECT_EQ(fake_->Collections().size(), 1u);

  // No default collection at all: one labelled "Default keyring" is made and used.
  fake_->RemoveAlias("default");
  ASSERT_TRUE(keychain_->Set("svc", "u2", "v2").ok());
  const auto made = fake_->Alias("default");
  ASSERT_TRUE(made.has_value());
  // The alias must point at a new collection. RemoveAlias takes away only the alias, so the first
  // collection still exists and must not simply be picked up again.
  EXPECT_NE(*made, testing::kLoginCollection);
  EXPECT_EQ(fake_->Collections().at(*made), "Default keyring");
  EXPECT_EQ(keychain_->Get("svc", "u2").value_or(""), "v2");

  // A collection that arrives through a prompt is taken from the prompt's answer.
  fake_->RemoveAlias("default");
  fake_->SetPromptForCreateAndDelete(true);
  ASSERT_TRUE(keychain_->Set("svc", "u3", "v3").ok());
  // Three in all: the first collection, the one made without a prompt, and this one made through a
  // prompt. Removing the alias never removed a collection.
  EXPECT_EQ(fake_->Collections().size(), 3u);
  EXPECT_EQ(keychain_->Get("svc", "u3").value_or(""), "v3");
}

TEST_F(SecretServiceTest, UnlocksThroughAcceptedPrompts) {
  StartService();
  fake_->PutItem("svc", "u", "old");
  fake_->LockAll();
  ASSERT_TRUE(keychain_->Set("svc", "u", "new").ok());
  fake_->LockAll();
  EXPECT_EQ(keychain_->Get("svc", "u").value_or(""), "new");
  const auto calls = fake_->Calls();
  // One prompt for the Set and one for the Get, because LockAll ran before each. The list was
  // copied before the Delete below, whose own prompt is not in it.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Prompt"), 2);
  fake_->SetPromptForCreateAndDelete(true);
  ASSERT_TRUE(keychain_->Delete("svc", "u").ok());
  EXPECT_EQ(fake_->ItemCount(), 0u);
}

// Covers the ways an accepted request can still end without an unlock: a dismissal, and answers
// whose signal body is malformed. Only the dismissal gets the prefix naming the keyring; a
// malformed answer is reported as a plain step failure.
TEST_F(SecretServiceTest, PromptFailuresFailTheStep) {
  StartService();
  struct Case {
    PromptMode mode;
    const char* error;
  } cases[] = {
      // A refusal names the keyring it was for.
      {PromptMode::kDismiss,
       "Secret Service keyring \"Login\" stays locked: unlock prompt failed: prompt was "
       "dismissed by user"},
      {PromptMode::kShortBody, "unlock prompt failed: invalid prompt signal body"},
      {PromptMode::kNotBool, "unlock prompt failed: invalid dismissed value in prompt signal"},
      {PromptMode::kNotVariant, "unlock prompt failed: invalid result value in prompt signal"},
  };
  fake_->PutItem("svc", "u", "kept");
  for (const auto& c : cases) {
    fake_->LockAll();
    fake_->SetPromptMode(c.mode);
    // Get and Set share the unlock step, so both must fail with the same text. The failed Get
    // leaves the keyring locked, which is why the Set prompts again without another LockAll.
    EXPECT_EQ(ErrorText(keychain_->Get("svc", "u")), c.error);
    EXPECT_EQ(ErrorText(keychain_->Set("svc", "u", "lost")), c.error);
  }
  fake_->LockAll();
  fake_->SetPromptMode(PromptMode::kDismiss);
  auto refused = keychain_->Get("svc", "u");
  ASSERT_FALSE(refused.ok());
  // The refusal must stay recognisable after the keyring's name and the step have been wrapped
  // around it, since callers decide by identity and not by text.
  EXPECT_TRUE(IsPromptRefusal(refused.error()));
  EXPECT_TRUE(refused.error().Is(ErrPromptDismissed));
  EXPECT_EQ(fake_->ItemSecret("svc", "u"), "kept");
  EXPECT_EQ(fake_->OpenSessions(), 0u);

  // An accepted unlock, then a dismissed deletion: the item stays.
  fake_->SetPromptMode(PromptMode::kAccept);
  // This read unlocks the keyring first. Otherwise the Delete would stop at the unlock prompt and
  // never reach the deletion prompt being tested.
  ASSERT_TRUE(keychain_->Get("svc", "u").ok());
  fake_->SetPromptMode(PromptMode::kDismiss);
  fake_->SetPromptForCreateAndDelete(true);
  EXPECT_EQ(ErrorText(keychain_->Delete("svc", "u")),
            "Secret Service keyring \"Login\" stays locked: delete prompt failed: prompt was "
            "dismissed by user");
  EXPECT_EQ(fake_->ItemSecret("svc", "u"), "kept");
  // With no default alias the Set has to create a collection, so the refusal names the label the
  // new one would have had, "Default keyring", instead of "Login".
  fake_->RemoveAlias("default");
  EXPECT_EQ(ErrorText(keychain_->Set("svc", "v", "x")),
            "Secret Service keyring \"Default keyring\" stays locked: login collection "
            "unavailable and failed to create: create collection prompt failed: prompt was "
            "dismissed by user");
}

TEST_F(SecretServiceTest, PromptWaitEndsAfterTwoMinutes) {
  StartService();
  fake_->LockAll();
  fake_->SetPromptMode(PromptMode::kSilent);
  // The Set blocks until its prompt ends, and with a silent prompt only the clock can end it, so
  // it runs on its own thread.
  auto set = std::async(std::launch::async, [&] { return keychain_->Set("svc", "u", "v"); });
  // Time may move only once the prompt has been shown. Advanced earlier, the two minutes could
  // pass before the wait had begun, and set.get() would then never return.
  fake_->WaitForPrompt();
  timers_.Advance(std::chrono::minutes(2));
  const auto timed_out = set.get();
  EXPECT_EQ(ErrorText(timed_out),
            "Secret Service keyring \"Login\" stays locked: unlock prompt failed: prompt timed out "
            "after 2 minutes");
  EXPECT_TRUE(timed_out.error().Is(ErrPromptTimedOut));
  EXPECT_EQ(fake_->ItemCount(), 0u);
  EXPECT_EQ(fake_->OpenSessions(), 0u);
}

TEST_F(SecretServiceTest, LateAnswerWithinTheWindowCounts) {
  StartService();
  fake_->LockAll();
  fake_->SetPromptMode(PromptMode::kSilent);
  auto set = std::async(std::launch::async, [&] { return keychain_->Set("svc", "u", "v"); });
  const std::string prompt = fake_->WaitForPrompt();
  // 119 seconds is one short of the 120-second limit, so the wait must still be open when the
  // answer arrives.
  timers_.Advance(std::chrono::seconds(119));
  // Answers another prompt's dismissal first, then this one's acceptance.
  fake_->CompletePrompt(prompt, false);
  EXPECT_EQ(ErrorText(set.get()), "ok");
  EXPECT_EQ(fake_->ItemSecret("svc", "u"), "v");
}

// Callers that wait on one locked keyring at the same time (gene secrets read on several
// threads, the same secret and others, beside a direct read and a write) see one prompt,
// and its one answer is every caller's. A caller that begins after the answer asks again.
TEST_F(SecretServiceTest, CallersUnderWayShareOnePromptAndItsAnswer) {
  StartService();
  const std::string refused =
      "Secret Service keyring \"Login\" stays locked: unlock prompt failed: prompt was "
      "dismissed by user";
  // Stored in the vault's own encoding under its service name, so the vault reads below go through
  // the same keyring as the direct calls on "other".
  fake_->PutItem(std::string(kGeneVaultService), "g::A", EncodeGeneSecret({{"", {{{"", "a"}}}}}));
  fake_->PutItem(std::string(kGeneVaultService), "g::B", EncodeGeneSecret({{"", {{{"", "b"}}}}}));
  fake_->PutItem("other", "u", "o");
  auto count = [&](const std::string& member) {
    const auto calls = fake_->Calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), member));
  };
  for (const bool dismiss : {false, true}) {
    SCOPED_TRACE(dismiss ? "dismissed" : "accepted");
    // A new vault for each round: one that had already read A and B in the accepted round could
    // answer from memory in the dismissed round and never reach the locked keyring.
    GeneVaultType vault([this] { return keychain_.get(); },
                        [](std::string_view, std::string_view, std::string_view) {});
    auto read = [&vault](const char* secret) {
      return [&vault, secret] {
        auto r = vault.ReadSecretVariant("g", secret, "", "");
        return r.ok() ? r->value_or("<none>") : r.error().message();
      };
    };
    // Six callers: two vault reads each of A and B, a direct read and a direct write. `accepted`
    // is what each returns once the prompt is accepted; after a dismissal all six must return the
    // same refusal.
    const struct {
      std::function<std::string()> call;
      std::string accepted;
    } callers[] = {
        {read("A"), "a"},
        {read("A"), "a"},
        {read("B"), "b"},
        {read("B"), "b"},
        {[this] {
           auto r = keychain_->Get("other", "u");
           return r.ok() ? *r : r.error().message();
         },
         "o"},
        {[this] { return ErrorText(keychain_->Set("other", "w", "x")); }, "ok"},
    };
    fake_->LockAll();
    fake_->SetPromptMode(PromptMode::kSilent);
    // The fake's call list keeps growing over both rounds, so each round compares with the counts
    // taken at its start.
    const std::size_t prompts = count("Prompt");
    const std::size_t begun = count("ReadAlias");
    std::vector<std::future<std::string>> answers;
    for (const auto& c : callers)
      answers.push_back(std::async(std::launch::async, c.call));
    const std::string prompt = fake_->WaitForPrompt();
    // Every caller is under way (each looks the keyring up once) before the answer.
    const bool under_way = fake_->WaitForCalls("ReadAlias", begun + std::size(callers));
    // Any later prompt is answered at once the same way, so a fault fails instead of hanging.
    fake_->SetPromptMode(dismiss ? PromptMode::kDismiss : PromptMode::kAccept);
    fake_->CompletePrompt(prompt, dismiss);
    // Checked only after the prompt has been answered. A future from std::async waits for its
    // thread when destroyed, so leaving the test with callers still blocked on the prompt would
    // hang it.
    EXPECT_TRUE(under_way) << "callers queued behind the first before reaching the keyring";
    for (std::size_t i = 0; i < answers.size(); ++i)
      EXPECT_EQ(answers[i].get(), dismiss ? refused : callers[i].accepted) << "caller " << i;
    EXPECT_EQ(count("Prompt"), prompts + 1);
    EXPECT_EQ(fake_->OpenSessions(), 0u);
  }
  // Begun after the refusal: the keyring asks again.
  fake_->SetPromptMode(PromptMode::kDismiss);
  // The last round was the dismissed one, so a remembered refusal would show here as an unchanged
  // prompt count.
  const std::size_t prompts = count("Prompt");
  EXPECT_EQ(ErrorText(keychain_->Get("other", "u")), refused);
  EXPECT_EQ(count("Prompt"), prompts + 1);
}

TEST_F(SecretServiceTest, CallersFindingNoKeyringShareOneNewKeyringPrompt) {
  StartService();
  fake_->SetPromptForCreateAndDelete(true);
  auto count = [&](const std::string& member) {
    const auto calls = fake_->Calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), member));
  };
  for (const bool dismiss : {false, true}) {
    SCOPED_TRACE(dismiss ? "dismissed" : "accepted");
    // Also undoes the previous round, whose accepted prompt left a new default collection behind.
    fake_->RemoveAlias("default");
    fake_->SetPromptMode(PromptMode::kSilent);
    const std::size_t prompts = count("Prompt");
    const std::size_t made = count("CreateCollection");
    const std::size_t begun = count("ReadAlias");
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 6; ++i) {
      answers.push_back(std::async(std::launch::async, [this, i] {
        const std::string user = "first-use-" + std::to_string(i);
        // Even callers write and odd ones read. Reads take part because a Get without a default
        // keyring also tries to make one, unlike Users.
        if (i % 2 == 0) return ErrorText(keychain_->Set("svc", user, "v"));
        return ErrorText(keychain_->Get("svc", user));
      }));
    }
    const std::string prompt = fake_->WaitForPrompt();
    // Every caller is under way before the answer: each looked the keyring up
    // once, and the one making it looked again.
    const bool under_way = fake_->WaitForCalls("ReadAlias", begun + 7);
    fake_->SetPromptMode(dismiss ? PromptMode::kDismiss : PromptMode::kAccept);
    fake_->CompletePrompt(prompt, dismiss);
    EXPECT_TRUE(under_way);
    for (int i = 0; i < 6; ++i) {
      const std::string answer = answers[static_cast<std::size_t>(i)].get();
      if (dismiss) {
        EXPECT_EQ(answer,
                  "Secret Service keyring \"Default keyring\" stays locked: login collection "
                  "unavailable and failed to create: create collection prompt failed: prompt was "
                  "dismissed by user")
            << "caller " << i;
      } else {
        // The reads look in a keyring that was only just made, so after an accepted prompt they
        // find nothing, and that is the right answer, not a failure.
        EXPECT_EQ(answer, i % 2 == 0 ? "ok" : "secret not found in keyring") << "caller " << i;
      }
    }
    EXPECT_EQ(count("Prompt"), prompts + 1);
    // Counted apart from the prompts: the other five callers must reuse the one creation, not
    // merely avoid showing a prompt of their own.
    EXPECT_EQ(count("CreateCollection"), made + 1);
  }
}

// Genes loading at start each register their secrets. Over a keyring that stays locked, or that
// has none to make, one registration asks; the person's no holds for the others, who are not
// asked again, while a read the person starts still asks. Once a read gets through, the
// registrations use the keyring again.
TEST_F(SecretServiceTest, GenesRegisteringOverAKeyringThatStaysClosedShowOnePrompt) {
  auto count = [&](const std::string& member) {
    const auto calls = fake_->Calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), member));
  };
  for (const bool no_keyring : {false, true}) {
    SCOPED_TRACE(no_keyring ? "no default keyring" : "locked keyring");
    // A new fake for each round starts its call list empty, so the prompt counts below are
    // absolute: 1 and 2.
    StartService();
    if (no_keyring) {
      fake_->SetPromptForCreateAndDelete(true);
      fake_->RemoveAlias("default");
    } else {
      fake_->LockAll();
    }
    // The prompter answers at once, as one that cannot be shown does.
    fake_->SetPromptMode(PromptMode::kDismiss);
    GeneVaultType vault([this] { return keychain_.get(); },
                        [](std::string_view, std::string_view, std::string_view) {});
    // Runs alone so that the refusal is settled before the loaders start. From here on a
    // registration must not prompt.
    vault.RegisterSecrets("gene-0", "", {"key", "token"});
    EXPECT_EQ(count("Prompt"), 1u);
    std::vector<std::future<void>> loaders;
    for (int loader = 0; loader < 8; ++loader) {
      loaders.push_back(std::async(std::launch::async, [&vault, loader] {
        // Steps of 8 from different starts give each gene from 1 to 99 to exactly one loader:
        // loader 0 takes 1, 9, up to 97, and loader 7 takes 8, 16, up to 96.
        for (int gene = 1 + loader; gene < 100; gene += 8)
          vault.RegisterSecrets("gene-" + std::to_string(gene), "", {"key", "token"});
      }));
    }
    for (auto& loader : loaders)
      loader.get();
    EXPECT_EQ(count("Prompt"), 1u);
    EXPECT_EQ(fake_->ItemCount(), 0u);

    // A read counts as the person's own request, so the earlier refusal must not silence it. It
    // prompts, is dismissed again, and brings the count to 2.
    EXPECT_FALSE(vault.ReadSecretVariant("gene-7", "key", "", "").ok());
    EXPECT_EQ(count("Prompt"), 2u);
    fake_->SetPromptMode(PromptMode::kAccept);
    // Only success is asked for here. No item had been stored a moment ago, so this also shows
    // that a secret without a value is not an error once the keyring opens.
    auto read = vault.ReadSecretVariant("gene-7", "key", "", "");
    ASSERT_TRUE(read.ok()) << read.error().message();
    // Loader 7 registered gene-8 while the keyring was refused and nothing was stored. Registering
    // it again must now write the item, under the user name "gene-8::key".
    vault.RegisterSecrets("gene-8", "", {"key"});
    EXPECT_TRUE(fake_->ItemSecret(std::string(kGeneVaultService), "gene-8::key").has_value());
    // Stops this round's service before the next StartService. Without it the new fake would be
    // started while the old one was still alive on the same bus.
    fake_.reset();
  }
}

// A caller that found no keyring an instant before another caller's was made
// takes that one instead of making, and prompting for, a second.
TEST_F(SecretServiceTest, ACallerThatMissedTheNewKeyringTakesItInsteadOfMakingAnother) {
  StartService();
  fake_->SetPromptForCreateAndDelete(true);
  fake_->RemoveAlias("default");
  ASSERT_TRUE(keychain_->Set("svc", "first", "1").ok());
  const auto made = fake_->Alias("default");
  ASSERT_TRUE(made.has_value());

  // The next caller's first look-up misses, as it would have just before.
  fake_->FailNext("Get Label", "No such object");
  // The default alias is in place and only the first look at the collection fails, so the keychain
  // must look again before it decides to create.
  ASSERT_TRUE(keychain_->Set("svc", "second", "2").ok());
  EXPECT_EQ(fake_->Alias("default"), made);
  EXPECT_EQ(fake_->Collections().size(), 2u);  // "Login" and the one made
  const auto calls = fake_->Calls();
  // The single creation and the single prompt both belong to the first Set; the second Set must
  // add neither.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "CreateCollection"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Prompt"), 1);
  EXPECT_EQ(keychain_->Get("svc", "second").value_or(""), "2");
}

TEST_F(SecretServiceTest, ASecretBeingWrittenThroughAPromptHoldsNoReaderUp) {
  StartService();
  GeneVaultType vault([this] { return keychain_.get(); },
                      [](std::string_view, std::string_view, std::string_view) {});
  // Written while the keyring is open, so the vault already holds this value when the keyring is
  // locked.
  ASSERT_TRUE(vault.SetSecret("g", "kept", "", "", "k").ok());
  fake_->LockAll();
  fake_->SetPromptMode(PromptMode::kSilent);
  auto write = std::async(std::launch::async,
                          [&] { return ErrorText(vault.SetSecret("g", "new", "", "", "n")); });
  const std::string prompt = fake_->WaitForPrompt();
  // While the keyring asks, what the vault holds reads at once.
  EXPECT_EQ(vault.GetSecretVariant("g", "kept", "", "").value_or("<none>"), "k");
  EXPECT_EQ(vault.ListSecretVariants("g"), std::vector<std::string>{""});
  fake_->SetPromptMode(PromptMode::kAccept);
  fake_->CompletePrompt(prompt, false);
  EXPECT_EQ(write.get(), "ok");
  EXPECT_EQ(fake_->ItemSecret(std::string(kGeneVaultService), "g::new"),
            EncodeGeneSecret({{"", {{{"", "n"}}}}}));
}

// Fails one service call at a time and checks that the error names the step, that the stored item
// is untouched and that no session is left open.
TEST_F(SecretServiceTest, ServiceFailuresNameTheStep) {
  StartService();
  fake_->PutItem("svc", "u", "kept");
  struct Case {
    const char* member;
    const char* op;
    const char* error;
  } cases[] = {
      {"Get", "get", "secret service not available: boom"},
      {"OpenSession", "get", "failed to open session: boom"},
      {"OpenSession", "set", "failed to open session: boom"},
      {"Unlock", "get", "failed to unlock collection: boom"},
      {"SearchItems", "delete", "failed to search items: boom"},
      {"GetSecret", "get", "failed to get secret: boom"},
      {"CreateItem", "set", "failed to create item: boom"},
      {"Delete", "delete", "failed to delete item: boom"},
      {"Delete", "deleteall", "failed to delete item: boom"},
  };
  for (const auto& c : cases) {
    // The failure hits only the next call of that member. The "Get" case fails the availability
    // probe, hence its "not available" text. The "Unlock" case fails although nothing is locked,
    // because the keychain asks for the unlock regardless.
    fake_->FailNext(c.member, "boom");
    const std::string op = c.op;
    const std::string error = op == "get"      ? ErrorText(keychain_->Get("svc", "u"))
                              : op == "set"    ? ErrorText(keychain_->Set("svc", "u", "lost"))
                              : op == "delete" ? ErrorText(keychain_->Delete("svc", "u"))
                                               : ErrorText(keychain_->DeleteAll("svc"));
    EXPECT_EQ(error, c.error) << c.member << " in " << c.op;
    EXPECT_EQ(fake_->ItemSecret("svc", "u"), "kept") << c.member << " in " << c.op;
    EXPECT_EQ(fake_->OpenSessions(), 0u) << c.member << " in " << c.op;
  }

  // The lock makes the unlock need a prompt, so that showing the prompt is what fails. Nobody
  // refused anything, so the text has no "stays locked" prefix.
  fake_->LockAll();
  fake_->FailNext("Prompt", "boom");
  EXPECT_EQ(ErrorText(keychain_->Get("svc", "u")),
            "unlock prompt failed: failed to trigger prompt: boom");
  fake_->RemoveAlias("default");
  fake_->FailNext("CreateCollection", "boom");
  EXPECT_EQ(ErrorText(keychain_->Set("svc", "u", "x")),
            "login collection unavailable and failed to create: failed to create collection: boom");
}

TEST_F(SecretServiceTest, NoServiceOnTheBusFailsCleanly) {
  // Nobody owns org.freedesktop.secrets and the bus starts nothing on demand.
  const std::string prefix = "secret service not available: ";
  // rfind(prefix, 0) can match only at position 0, which makes it a starts-with test. The rest of
  // the text comes from the bus and is left open.
  EXPECT_EQ(ErrorText(ProbeSecretService(Connector())).rfind(prefix, 0), 0u);
  EXPECT_EQ(ErrorText(keychain_->Get("svc", "u")).rfind(prefix, 0), 0u);
  EXPECT_EQ(ErrorText(keychain_->Set("svc", "u", "v")).rfind(prefix, 0), 0u);
  EXPECT_EQ(ErrorText(keychain_->Delete("svc", "u")).rfind(prefix, 0), 0u);
  EXPECT_EQ(ErrorText(keychain_->DeleteAll("svc")).rfind(prefix, 0), 0u);

  BusConnector no_bus = [] { return platform::dbus::Connect("unix:path=/nonexistent/bus"); };
  EXPECT_EQ(ErrorText(ProbeSecretService(no_bus)).rfind("failed to connect to session bus: ", 0),
            0u);
  // Building a keychain on an unreachable bus succeeds; the connection error comes out of the
  // first operation.
  EXPECT_EQ(ErrorText(NewLinuxKeychain(no_bus)->Get("svc", "u"))
                .rfind("failed to connect to session bus: ", 0),
            0u);

  // A service that starts later is found by the next operation's own probe.
  StartService();
  EXPECT_TRUE(ProbeSecretService(Connector()).ok());
}

}  // namespace
}  // namespace secretsmanager
