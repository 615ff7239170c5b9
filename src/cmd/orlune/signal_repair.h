// Keeps SA_ONSTACK on the handlers of the crash signals. Libraries loaded later (the
// webview, the WebAssembly engine) install handlers of their own without it; a crash on a
// thread with an alternate signal stack then runs its handler on the overflowing stack.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>

#include "cmd/orlune/clock.h"

namespace orlune {

inline constexpr int kRepairedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT};
inline constexpr std::chrono::seconds kSignalRepairPeriod{2};

using SigactionFunc = int (*)(int, const struct sigaction*, struct sigaction*);

// Reads the signal's action; when that works and SA_ONSTACK is missing, installs the same
// action again with SA_ONSTACK added. Failures leave the action as it is.
void ensure_sa_onstack(int signal, SigactionFunc sigaction_fn = ::sigaction);

// ensure_sa_onstack for each of kRepairedSignals, in order.
void reinstall_sa_onstack(SigactionFunc sigaction_fn = ::sigaction);

// One repair under a process-wide mutex, so the loop and other callers never overlap.
void reinstallSignalHandlers();

// Runs `repair` (reinstallSignalHandlers when empty) every `period` (2 s when 0 or less)
// on a thread of its own. The returned function stops the loop; later calls do nothing.
std::function<void()> startSignalRepairLoop(std::chrono::nanoseconds period,
                                            Clock& clock = RealClock(),
                                            std::function<void()> repair = {});

}  // namespace orlune
