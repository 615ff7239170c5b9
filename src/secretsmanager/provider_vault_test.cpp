/*
 * Checks the provider key vault against a fake keyring, watching both the keys it hands out and
 * how many reads reach the keyring. The fake's error fields and its read hook bring about failures
 * and overlaps. The last test runs a read and a change on two threads in a fixed order, without
 * sleeping.
 */
#include "secretsmanager/provider_vault.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/testing/status_text.h"
#include "secretsmanager/testing/fake_keyring.h"

namespace secretsmanager {
namespace {

using base::testing::StatusText;
using testing::FakeKeyring;

// Spelled out here instead of using kProviderVaultService: renaming that constant would lose the
// keys already stored, and these tests then fail.
constexpr const char* kProviderKeyService = "orlune-provider-keys";

// A lone \xff, which is never valid UTF-8, stays while the space after it goes.
TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a\xC2\xA0", "a"},
      {"\xE3\x80\x80x\xE2\x80\x83", "x"},
      {"\xC2\x85key\xE2\x80\xA8", "key"},
      {" \t ", ""},
      {"", ""},
      {"\xff ", "\xff"},
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // a zero-width space is not white space
  };
  for (const auto& c : cases)
    EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

class ProviderVaultTest : public ::testing::Test {
 protected:
  // The lambda reads keyring_available_ at each use, so a test can take the keyring away after the
  // vault is built.
  ProviderVaultTest() : vault_([this] { return keyring_available_ ? &keyring_ : nullptr; }) {}

  FakeKeyring keyring_;
  bool keyring_available_ = true;
  ProviderVaultType vault_;
};

TEST_F(ProviderVaultTest, StoresAndFindsTrimmedNamesAndKeys) {
  ASSERT_TRUE(vault_.SetAPIKey(" openai ", "\tsk-1 ").ok());
  EXPECT_EQ(keyring_.Item(kProviderKeyService, "openai"), "sk-1");
  EXPECT_EQ(vault_.GetAPIKey("openai"), "sk-1");
  EXPECT_EQ(vault_.GetAPIKey("  openai\n"), "sk-1");
  // Still 0, because SetAPIKey left the key in memory for both lookups.
  EXPECT_EQ(keyring_.gets(), 0);

  keyring_.Put(kProviderKeyService, "anthropic", "sk-2");
  EXPECT_EQ(vault_.GetAPIKey("anthropic"), "sk-2");
  EXPECT_EQ(vault_.GetAPIKey("anthropic"), "sk-2");
  // The first lookup of this name reads the keyring and the second finds the kept copy.
  EXPECT_EQ(keyring_.gets(), 1);

  EXPECT_EQ(StatusText(vault_.SetAPIKey(" ", "k")), "provider name cannot be empty");
  EXPECT_EQ(vault_.GetAPIKey("  "), std::nullopt);
  EXPECT_EQ(keyring_.gets(), 1);
}

TEST_F(ProviderVaultTest, EmptyKeysDeleteTheItem) {
  ASSERT_TRUE(vault_.SetAPIKey("openai", "sk-1").ok());
  ASSERT_TRUE(vault_.SetAPIKey("openai", " \t").ok());
  EXPECT_EQ(keyring_.Item(kProviderKeyService, "openai"), std::nullopt);
  // Removal leaves no marker in memory, so this lookup goes to the keyring and finds nothing
  // there.
  EXPECT_EQ(vault_.GetAPIKey("openai"), std::nullopt);
  // No item to delete is fine; any other failure is reported.
  EXPECT_TRUE(vault_.SetAPIKey("never-stored", "").ok());
  keyring_.delete_error = base::Error("bus down");
  EXPECT_EQ(StatusText(vault_.SetAPIKey("openai", "")), "bus down");
}

TEST_F(ProviderVaultTest, StoredEmptyKeyIsRememberedAsNotFound) {
  keyring_.Put(kProviderKeyService, "p", "");
  EXPECT_EQ(vault_.GetAPIKey("p"), std::nullopt);
  EXPECT_EQ(vault_.GetAPIKey("p"), std::nullopt);
  // The empty string was kept after the first read, so the second call ends in memory.
  EXPECT_EQ(keyring_.gets(), 1);
}

TEST_F(ProviderVaultTest, FailedReadsAreNotRemembered) {
  keyring_.Put(kProviderKeyService, "p", "sk");
  keyring_.get_error = base::Error("unlock prompt failed: prompt timed out after 2 minutes");
  EXPECT_EQ(vault_.GetAPIKey("p"), std::nullopt);
  keyring_.get_error.reset();
  EXPECT_EQ(vault_.GetAPIKey("p"), "sk");
}

TEST_F(ProviderVaultTest, FailedWritesStillChangeMemory) {
  keyring_.set_error = base::Error("write refused");
  EXPECT_EQ(StatusText(vault_.SetAPIKey("p", "sk-new")), "write refused");
  EXPECT_EQ(vault_.GetAPIKey("p"), "sk-new");

  // Without a keyring a lookup finds nothing, yet a set still reaches memory before it reports the
  // error, and so does a removal.
  keyring_available_ = false;
  EXPECT_EQ(vault_.GetAPIKey("q"), std::nullopt);
  auto set = vault_.SetAPIKey("q", "sk-q");
  ASSERT_FALSE(set.ok());
  EXPECT_TRUE(set.error().Is(ErrKeyringNotInitialized));
  EXPECT_EQ(vault_.GetAPIKey("q"), "sk-q");
  EXPECT_EQ(StatusText(vault_.SetAPIKey("q", "")), "keyring provider not initialized");
  EXPECT_EQ(vault_.GetAPIKey("q"), std::nullopt);
}

// Holds one keyring read in flight while the test changes the key.
class ReadInFlight {
 public:
  // The promises work once: a second read through the same hook would throw at set_value.
  explicit ReadInFlight(FakeKeyring& keyring) {
    keyring.on_get = [this] {
      entered_.set_value();
      release_.get_future().wait();
    };
  }
  void WaitUntilEntered() { entered_.get_future().wait(); }
  void Release() { release_.set_value(); }

 private:
  std::promise<void> entered_;
  std::promise<void> release_;
};

TEST_F(ProviderVaultTest, ReadUnderWayDoesNotUndoANewerSet) {
  struct Case {
    const char* set_to;
    std::optional<std::string> want;
  } cases[] = {{"sk-new", "sk-new"}, {"", std::nullopt}};
  for (const auto& c : cases) {
    // A new vault for each case starts with nothing in memory. With a shared one the second case
    // would find sk-new there, never read the keyring, and leave WaitUntilEntered waiting.
    ProviderVaultType vault([this] { return &keyring_; });
    keyring_.Put(kProviderKeyService, "p", "sk-old");
    ReadInFlight read(keyring_);
    std::optional<std::string> got;
    std::thread reader([&] { got = vault.GetAPIKey("p"); });
    // Once the hook is entered, the reader has noted its change count, so the set that follows is
    // sure to fall within the read.
    read.WaitUntilEntered();
    ASSERT_TRUE(vault.SetAPIKey("p", c.set_to).ok());
    read.Release();
    reader.join();
    // The hook refers to this round's ReadInFlight and is used up; the lookup below may read the
    // keyring again, as it does after a removal.
    keyring_.on_get = nullptr;

    EXPECT_EQ(got, c.want) << c.set_to;
    EXPECT_EQ(vault.GetAPIKey("p"), c.want) << c.set_to;
  }
}

}  // namespace
}  // namespace secretsmanager
