#include "secretsmanager/keyring.h"

#include <atomic>
#include <memory>

#include "secretsmanager/secret_service.h"

namespace secretsmanager {

const base::ErrorKind ErrSecretNotFound{"secret not found in keyring"};
const base::ErrorKind ErrKeyringNotInitialized{"keyring provider not initialized"};

namespace {

std::atomic<KeyringProvider*> active{nullptr};

}  // namespace

KeyringProvider* ActiveKeyring() {
  return active.load();
}

base::Status InitActiveKeyring() {
  static const base::Status outcome = []() -> base::Status {
    TRY(ProbeSecretService());
    // Lives as long as the process; the vaults hold plain pointers to it.
    static const std::unique_ptr<KeyringProvider> keychain = NewLinuxKeychain();
    active = keychain.get();
    return base::Ok();
  }();
  return outcome;
}

}  // namespace secretsmanager
