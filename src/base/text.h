// Small text forms shared by every package: durations, quoted texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace base {

// The compact duration text: "0s", "1.5µs", "300ms", "1m30s", "2m0s", "1h0m0s", "-1s".
std::string FormatDuration(std::chrono::nanoseconds d);

// A double-quoted text with backslash escapes for quotes, backslashes, control
// and non-printable characters, and \x escapes for bytes that are not UTF-8.
std::string Quote(std::string_view text);

}  // namespace base
