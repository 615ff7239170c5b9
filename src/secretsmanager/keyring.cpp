#include "secretsmanager/keyring.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "secretsmanager/secret_service.h"

namespace secretsmanager {

const base::ErrorKind ErrSecretNotFound{"secret not found in keyring"};
const base::ErrorKind ErrKeyringNotInitialized{"keyring provider not initialized"};
const base::ErrorKind ErrPromptDismissed{"prompt was dismissed by user"};
const base::ErrorKind ErrPromptTimedOut{"prompt timed out after 2 minutes"};

bool IsPromptRefusal(const base::Error& error) {
  return error.Is(ErrPromptDismissed) || error.Is(ErrPromptTimedOut);
}

namespace {

std::atomic<KeyringProvider*> active{nullptr};

// The one probe of the process; never destroyed, since its thread may outlive main.
struct Probe {
  std::once_flag started;
  std::atomic<bool> running{false};
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  base::Status outcome = base::Ok();
};

Probe& TheProbe() {
  static auto* probe = new Probe();
  return *probe;
}

void WaitForProbe(Probe& probe) {
  std::unique_lock lock(probe.mu);
  probe.done_cv.wait(lock, [&] { return probe.done; });
}

// Asks the session bus for the Secret Service; when it answers, the keychain
// on it becomes the active keyring.
base::Status ProbeAndTakeUp() {
  base::Status outcome = ProbeSecretService(platform::dbus::SessionBus, kProbeTimeout);
  if (outcome.ok()) {
    // Lives as long as the process; the vaults hold plain pointers to it.
    static const std::unique_ptr<KeyringProvider> keychain = NewLinuxKeychain();
    active = keychain.get();
  }
  return outcome;
}

// A start-up probe that found no Secret Service is tried again at the next
// use, so a keyring that starts later (a desktop session still coming up) is
// taken up; callers at the same moment share one try.
KeyringProvider* ProbeAgain(Probe& probe) {
  static std::mutex again;
  std::lock_guard one_at_a_time(again);
  if (KeyringProvider* keyring = active.load()) return keyring;
  base::Status outcome = ProbeAndTakeUp();
  std::lock_guard lock(probe.mu);
  probe.outcome = std::move(outcome);
  return active.load();
}

}  // namespace

KeyringProvider* ActiveKeyring() {
  Probe& probe = TheProbe();
  if (probe.running.load()) WaitForProbe(probe);
  if (KeyringProvider* keyring = active.load()) return keyring;
  bool missed = false;
  {
    std::lock_guard lock(probe.mu);
    missed = probe.done && !probe.outcome.ok();
  }
  return missed ? ProbeAgain(probe) : nullptr;
}

void StartKeyringProbe() {
  Probe& probe = TheProbe();
  std::call_once(probe.started, [&probe] {
    probe.running = true;
    std::thread([&probe] {
      base::Status outcome = ProbeAndTakeUp();
      {
        std::lock_guard lock(probe.mu);
        probe.outcome = std::move(outcome);
        probe.done = true;
      }
      probe.running = false;
      probe.done_cv.notify_all();
    }).detach();
  });
}

base::Status InitActiveKeyring() {
  StartKeyringProbe();
  Probe& probe = TheProbe();
  WaitForProbe(probe);
  std::lock_guard lock(probe.mu);
  return probe.outcome;
}

KeyringProvider* testing::ReplaceActiveKeyring(KeyringProvider* keyring) {
  return active.exchange(keyring);
}

}  // namespace secretsmanager
