// The secret store that both vaults write through, and the process's one store.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace secretsmanager {

// How long the start-up probe waits for the Secret Service to answer.
inline constexpr std::chrono::seconds kProbeTimeout{10};

// "secret not found in keyring": an item that does not exist. Returned as the
// error itself, never wrapped, so callers can tell it from other failures.
extern const base::ErrorKind ErrSecretNotFound;

// "keyring provider not initialized": the vaults' answer when the process has no keyring.
extern const base::ErrorKind ErrKeyringNotInitialized;

// The keyring asked the person (to unlock it, or to make it) and got no yes: "prompt was
// dismissed by user", or "prompt timed out after 2 minutes" when nobody answered. The
// keychain's error wraps them with the keyring's name.
extern const base::ErrorKind ErrPromptDismissed;
extern const base::ErrorKind ErrPromptTimedOut;
// True for either: the person was asked and the keyring stays closed.
bool IsPromptRefusal(const base::Error& error);

// A store of small text secrets, each addressed by a service and a user.
class KeyringProvider {
 public:
  virtual ~KeyringProvider() = default;
  virtual base::Status Delete(std::string_view service, std::string_view user) = 0;
  // Removes every item of `service`; a service with no items succeeds.
  virtual base::Status DeleteAll(std::string_view service) = 0;
  virtual base::Result<std::string> Get(std::string_view service, std::string_view user) = 0;
  // Creates the item of (service, user) or replaces its secret.
  virtual base::Status Set(std::string_view service, std::string_view user,
                           std::string_view password) = 0;
  // The users of every item of `service`, in no order; no secret is read.
  virtual base::Result<std::vector<std::string>> Users(std::string_view service) = 0;
};

// The store in use, or null when there is no Secret Service. While the start-up probe
// runs, waits for its outcome; after a probe that found none, probes again (each bounded
// by the probe's time limit).
KeyringProvider* ActiveKeyring();

// Probes the desktop Secret Service on the session bus once per process, in the
// background, and returns at once: a bus that is slow to start a service must not hold
// up the window. When the service answers within kProbeTimeout it becomes the active
// keyring; when it does not, the next ActiveKeyring asks again, so a service that
// appears afterwards is taken up at its next use.
void StartKeyringProbe();
// StartKeyringProbe, then waits for its outcome. The error says why there is no keyring.
base::Status InitActiveKeyring();

namespace testing {
// Puts `keyring` (null for none) in the place of the process's store and answers the one
// it replaced, for tests that run genes against a scripted Secret Service. Not while the
// start-up probe runs.
KeyringProvider* ReplaceActiveKeyring(KeyringProvider* keyring);
}  // namespace testing

}  // namespace secretsmanager
