// Small text forms shared by every package: durations, times, quoted texts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The compact duration text: "0s", "1.5µs", "300ms", "1m30s", "2m0s", "1h0m0s", "-1s".
std::string FormatDuration(std::chrono::nanoseconds d);

// The duration text that FormatDuration writes, and more: a sign, then one or
// more decimal numbers with an optional fraction, each with one of the units
// ns, us, µs, ms, s, m, h ("1.5s", "2m30s", "-1h"; "0" alone). Fails with
// `invalid duration "..."` for other texts and for values past the range.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// RFC 3339 in UTC with the fraction of the second to the nanosecond, trailing zeros
// dropped: "2026-01-02T03:04:05.5Z", "2026-01-02T03:04:05Z".
std::string FormatRfc3339Nano(std::chrono::system_clock::time_point t);
// The same in local time with the zone as an offset ("+02:00"), or Z where local time is UTC.
std::string FormatRfc3339NanoLocal(std::chrono::system_clock::time_point t);

// A double-quoted text with backslash escapes for quotes, backslashes, control
// and non-printable characters, and \x escapes for bytes that are not UTF-8.
std::string Quote(std::string_view text);

// `text` safe inside HTML text and quoted attribute values: & < > " ' written
// as character references.
std::string EscapeHTML(std::string_view text);

// `text` with ASCII letters in lower case; other bytes as they are, whatever the locale.
std::string ToLowerASCII(std::string_view text);

// The ASCII blanks: space, tab, line feed, carriage return, vertical tab, form feed.
inline constexpr std::string_view kASCIISpace = " \t\n\r\v\f";

// `text` without the bytes of `chars` at either end; other bytes, UTF-8 ones too, stay.
std::string_view TrimASCII(std::string_view text, std::string_view chars = kASCIISpace);

// Whether two texts are equal when ASCII letters are compared without case
// (header names, tokens).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// The value of a hexadecimal digit; -1 for any other character.
int HexDigitValue(char c);

// `text` as a URL query value: ASCII letters, digits and "-_.~" stay, a blank becomes "+",
// every other byte %XX.
std::string QueryEscape(std::string_view text);

// `text` with every %XX replaced by its byte; fails with `invalid URL escape
// "%.."` on a "%" not followed by two hexadecimal digits.
Result<std::string> PercentDecode(std::string_view text);

}  // namespace base
