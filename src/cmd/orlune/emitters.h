// The background loops that feed the shell's pages: the clock ("time"), the welcome lines
// of the loading page ("log", then "ready") and the health checks ("health").
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "cmd/orlune/clock.h"
#include "cmd/orlune/health_checks.h"

namespace orlune {

// Sends the named event to all pages with the payload as its one value.
using EmitFunc = std::function<void(std::string_view name, const base::Json& data)>;
// Whether some page listens to the named event. A loop whose event nobody would see skips
// its work: the health checks read the store, ask the bus and call the MCP server.
using ListenedFunc = std::function<bool(std::string_view name)>;

inline constexpr std::array<const char*, 5> kLoadingMessages = {
    "Welcome to Orlune.",
    "The Orlune team is glad to have you aboard.",
    "Orlune runs your genes and flows on this computer.",
    "Tools, prompts and flows are ready for your AI clients.",
    "Let's get started.",
};

inline constexpr std::chrono::seconds kTimePeriod{1};
inline constexpr std::chrono::milliseconds kWelcomePeriod{1500};
inline constexpr std::chrono::milliseconds kHealthCheckPause{600};
inline constexpr std::chrono::seconds kHealthRoundPause{5};
// How often the health loop looks again for a page that listens while none does.
inline constexpr std::chrono::seconds kHealthIdleLook{1};

// "Mon, 02 Jan 2006 15:04:05 MST" in local time.
std::string FormatRFC1123(std::chrono::system_clock::time_point t);

// Each runs until `stop` is requested (the welcome loop also ends after "ready"). Without
// `listened`, every event is taken as listened to.
void RunTimeEmitter(const EmitFunc& emit, Clock& clock, std::stop_token stop,
                    const ListenedFunc& listened = {});
void RunWelcomeEmitter(const EmitFunc& emit, Clock& clock, std::stop_token stop);
void RunHealthEmitter(const EmitFunc& emit, const std::vector<HealthCheck>& checks, Clock& clock,
                      std::stop_token stop, const ListenedFunc& listened = {});

// The running loops; destroying it stops them and waits for them.
struct Emitters {
  std::vector<std::jthread> threads;
};

// The "time" and welcome loops, each on a thread of its own.
Emitters StartLoadingEmitters(EmitFunc emit, Clock& clock = RealClock(),
                              ListenedFunc listened = {});
// The health loop over `checks`, on a thread of its own.
Emitters StartHealthChecks(EmitFunc emit, std::vector<HealthCheck> checks,
                           Clock& clock = RealClock(), ListenedFunc listened = {});

}  // namespace orlune
