/*
 * Sends the shell's timed events from loops that share one shape: emit, wait through the given
 * Clock, and end when SleepFor() answers false. The Run functions hold the loops and work on the
 * caller's thread, which lets tests drive them with a fake clock. The Start functions put them on
 * jthreads, whose stop tokens reach both the loop and its waits. The clock is captured by
 * reference there, so it must outlive the returned Emitters.
 */
#include "cmd/orlune/emitters.h"

#include <ctime>

namespace orlune {

std::string FormatRFC1123(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Names in English whatever the locale, as the format wants.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so January 2006 arrives as 106 and 0.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %s", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_zone ? tm.tm_zone : "UTC");
  return buf;
}

namespace {

bool Heard(const ListenedFunc& listened, std::string_view name) {
  return !listened || listened(name);
}

}  // namespace

void RunTimeEmitter(const EmitFunc& emit, Clock& clock, std::stop_token stop,
                    const ListenedFunc& listened) {
  // Emits before the first wait, so a page gets the time at once and not a second late.
  do {
    if (Heard(listened, "time")) emit("time", FormatRFC1123(clock.Now()));
  } while (clock.SleepFor(kTimePeriod, stop));
}

void RunWelcomeEmitter(const EmitFunc& emit, Clock& clock, std::stop_token stop) {
  for (const char* line : kLoadingMessages) {
    emit("log", line);
    // The wait follows the last line too, so "ready" comes after 5 × 1.5 s = 7.5 s. A stop during
    // any wait returns without it.
    if (!clock.SleepFor(kWelcomePeriod, stop)) return;
  }
  emit("ready", true);
}

void RunHealthEmitter(const EmitFunc& emit, const std::vector<HealthCheck>& checks, Clock& clock,
                      std::stop_token stop, const ListenedFunc& listened) {
  while (!stop.stop_requested()) {
    // Asked once a round: a round under way runs to its end even if the last page stops listening
    // meanwhile.
    if (!Heard(listened, "health")) {
      if (!clock.SleepFor(kHealthIdleLook, stop)) return;
      continue;
    }
    for (const auto& check : checks) {
      const HealthResult r = RunCheck(check);
      emit("health", base::Json{{"check", check.name},
                                {"status", r.status},
                                {"message", r.message},
                                {"time", FormatRFC1123(clock.Now())}});
      if (!clock.SleepFor(kHealthCheckPause, stop)) return;
    }
    if (!clock.SleepFor(kHealthRoundPause, stop)) return;
  }
}

Emitters StartLoadingEmitters(EmitFunc emit, Clock& clock, ListenedFunc listened) {
  Emitters e;
  // emit is copied here because the welcome thread needs it as well; listened has no second user
  // and is moved.
  e.threads.emplace_back([emit, &clock, listened = std::move(listened)](std::stop_token stop) {
    RunTimeEmitter(emit, clock, stop, listened);
  });
  e.threads.emplace_back(
      [emit, &clock](std::stop_token stop) { RunWelcomeEmitter(emit, clock, stop); });
  return e;
}

Emitters StartHealthChecks(EmitFunc emit, std::vector<HealthCheck> checks, Clock& clock,
                           ListenedFunc listened) {
  Emitters e;
  e.threads.emplace_back([emit = std::move(emit), checks = std::move(checks), &clock,
                          listened = std::move(listened)](std::stop_token stop) {
    RunHealthEmitter(emit, checks, clock, stop, listened);
  });
  return e;
}

}  // namespace orlune
