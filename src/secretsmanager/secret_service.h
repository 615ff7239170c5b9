// The desktop Secret Service, spoken directly over D-Bus, as a KeyringProvider.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/result.h"
#include "base/timers.h"
#include "platform/dbus/connection.h"
#include "secretsmanager/keyring.h"

namespace secretsmanager {

// How a conversation with the service reaches its bus: the process's session
// bus in the app, a private bus in tests.
using BusConnector = std::function<base::Result<std::shared_ptr<platform::dbus::Connection>>()>;

// The Secret Service keyring. Every operation starts a conversation of its own
// (probe, collection, session); nothing is cached between operations. Every call
// waits for its reply at most platform::dbus::kCallTimeout, and a prompt's answer
// at most 2 minutes (on `timers`). While a prompt to unlock a keyring is shown, an
// operation that would need the same prompt waits for that one's answer instead of
// opening another, and an operation that was under way when the person refused it fails
// with that refusal too; one begun after the answer asks again. A prompt the person
// dismissed or left unanswered fails the operation with an error that names the keyring
// (IsPromptRefusal).
std::unique_ptr<KeyringProvider> NewLinuxKeychain(BusConnector connect = platform::dbus::SessionBus,
                                                  base::Timers& timers = base::SystemTimers());

// Whether the service answers on the bus within `timeout`: takes the bus and reads the
// service's Collections property, as every operation does first.
base::Status ProbeSecretService(const BusConnector& connect = platform::dbus::SessionBus,
                                std::chrono::milliseconds timeout = platform::dbus::kCallTimeout);

}  // namespace secretsmanager
