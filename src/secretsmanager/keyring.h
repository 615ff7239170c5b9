// The secret store that both vaults write through, and the process's one store.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace secretsmanager {

// "secret not found in keyring": an item that does not exist. Returned as the
// error itself, never wrapped, so callers can tell it from other failures.
extern const base::ErrorKind ErrSecretNotFound;

// "keyring provider not initialized": the vaults' answer when the process has no keyring.
extern const base::ErrorKind ErrKeyringNotInitialized;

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
};

// The store in use, or null when the start-up probe found no Secret Service.
KeyringProvider* ActiveKeyring();

// Probes the desktop Secret Service on the session bus once per process and,
// when it answers, makes it the active keyring. Later calls return the first
// outcome: a service that appears afterwards is not taken up. The error says
// why there is no keyring, for the start-up to tell the person.
base::Status InitActiveKeyring();

}  // namespace secretsmanager
