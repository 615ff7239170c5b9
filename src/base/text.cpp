/*
 * Converts between program values and short texts: durations, RFC 3339 times, and quoted,
 * HTML-escaped or URL-escaped strings. ParseDuration and PercentDecode can fail, so they return a
 * Result holding either the value or an error that shows the offending text. ParseDuration builds
 * that error with Quote, which walks its input through DecodeUtf8 and IsPrintable. Both time
 * formatters go through SplitSeconds and DateTimeWithFraction and differ in the calendar
 * conversion and the zone suffix. Letters and digits are tested as ASCII ranges, so the process
 * locale has no say in them.
 */
#include "base/text.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "base/utf8.h"

namespace base {
namespace {

// Appends `v` / 10^digits with the fraction's trailing zeros dropped.
void AppendFixed(std::string& out, std::uint64_t v, int digits) {
  // With `v` = 1050 and `digits` = 3 the scale is 1000, the whole part 1 and the fraction 50.
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i)
    scale *= 10;
  out += std::to_string(v / scale);
  std::uint64_t frac = v % scale;
  if (frac == 0) return;
  // Filling from the right keeps the fraction's leading zeros: 50 becomes "050", then "05" once
  // trimmed, so 1050 reads 1.05 and not 1.5.
  std::string f(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, frac /= 10)
    f[static_cast<std::size_t>(i)] = char('0' + frac % 10);
  while (!f.empty() && f.back() == '0')
    f.pop_back();
  out += '.';
  out += f;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  if (n == 0) return "0s";
  std::string out;
  // The sign goes out first; everything below works on the magnitude.
  if (n < 0) out += '-';
  // Negate in unsigned arithmetic so the most negative value does not overflow.
  const std::uint64_t u = n < 0 ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
  constexpr std::uint64_t kSecond = 1'000'000'000;
  // Below one second a single unit is chosen and the value is divided down to it: 1500 ns prints
  // as 1.5 with three digits, 300'000'000 ns as 300 with six.
  if (u < kSecond) {
    if (u < 1'000) {
      out += std::to_string(u) + "ns";
    } else if (u < 1'000'000) {
      AppendFixed(out, u, 3);
      out += "\u00b5s";
    } else {
      AppendFixed(out, u, 6);
      out += "ms";
    }
    return out;
  }
  const std::uint64_t total_seconds = u / kSecond;
  const std::uint64_t hours = total_seconds / 3600;
  const std::uint64_t minutes = total_seconds / 60 % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  // The test is on the total, not on `minutes`, so zero minutes still show after hours: 3600 s
  // gives "1h0m0s", while 45 s gives just "45s".
  if (total_seconds >= 60) out += std::to_string(minutes) + "m";
  // Leftover seconds and nanoseconds are joined into one count so the fraction is printed with
  // them: 61.5 s leaves 1'500'000'000, written as 1.5.
  AppendFixed(out, (total_seconds % 60) * kSecond + u % kSecond, 9);
  out += 's';
  return out;
}

// Consumes `s` from the left, one number and unit at a time, and sums the parts in `total`; `text`
// stays whole for the error message. The order of units is free and a unit may repeat.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const auto invalid = [&] { return Error("invalid duration " + Quote(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The one form without a unit. It is tested after the sign is removed, so "-0" and "+0" are
  // accepted too.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  // The magnitude in nanoseconds; 2^63 is allowed for the most negative value.
  constexpr std::uint64_t kLimit = std::uint64_t(1) << 63;
  std::uint64_t total = 0;
  while (!s.empty()) {
    std::uint64_t whole = 0;
    std::size_t digits = 0;
    bool overflow = false;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      // Tested before the multiplication, and the flag stays set for the rest of the number, so a
      // `whole` that has wrapped to something small is still refused below.
      if (whole > (kLimit - 9) / 10) overflow = true;
      whole = whole * 10 + std::uint64_t(s[0] - '0');
      s.remove_prefix(1);
      ++digits;
    }
    // The fraction as a value over `scale`, keeping the digits that matter.
    std::uint64_t frac = 0;
    std::uint64_t scale = 1;
    std::size_t frac_digits = 0;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        // Past 18 digits the rest are consumed but ignored, which keeps `frac` and `scale` within
        // 64 bits.
        if (scale < 1'000'000'000'000'000'000ULL) {
          frac = frac * 10 + std::uint64_t(s[0] - '0');
          scale *= 10;
        }
        s.remove_prefix(1);
        ++frac_digits;
      }
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
    if (digits == 0 && frac_digits == 0) return invalid();
    std::size_t unit_len = 0;
    // The unit runs up to the next digit or point, so a stray blank becomes part of it and matches
    // nothing: "1s 2s" gives the unit "s " and fails.
    while (unit_len < s.size() && s[unit_len] != '.' && (s[unit_len] < '0' || s[unit_len] > '9'))
      ++unit_len;
    const std::string_view unit = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    std::uint64_t per = 0;
    if (unit == "ns") {
      per = 1;
    } else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") {
      per = 1'000;
    } else if (unit == "ms") {
      per = 1'000'000;
    } else if (unit == "s") {
      per = 1'000'000'000;
    } else if (unit == "m") {
      per = 60'000'000'000;
    } else if (unit == "h") {
      per = 3'600'000'000'000;
    } else {
      return invalid();
    }
    // Dividing the limit avoids an overflowing product; for hours the largest `whole` let through
    // is 2562047.
    if (overflow || (whole != 0 && whole > kLimit / per)) return invalid();
    std::uint64_t v = whole * per;
    // "1.5h" adds 5 * 3'600'000'000'000 / 10 nanoseconds, which is half an hour. The product may
    // not fit in 64 bits, hence the floating type; the cast drops any part of a nanosecond.
    if (frac > 0) v += static_cast<std::uint64_t>(static_cast<long double>(frac) * per / scale);
    // `v` is checked first so that the subtraction cannot wrap, and the subtraction stands in for
    // a sum that could.
    if (v > kLimit || total > kLimit - v) return invalid();
    total += v;
  }
  if (!negative && total == kLimit) return invalid();
  // 2^63 has no positive int64 form, so it is lowered by one here and -magnitude - 1 below brings
  // it back as the minimum.
  const auto magnitude = static_cast<std::int64_t>(total == kLimit ? total - 1 : total);
  if (negative) return std::chrono::nanoseconds(total == kLimit ? -magnitude - 1 : -magnitude);
  return std::chrono::nanoseconds(magnitude);
}

// Folding maps one byte to one byte, so texts of different lengths can never match. Bytes outside
// A-Z and a-z, UTF-8 ones included, must be identical.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input byte is looked at once, so the "&" of a reference written here is not escaped
  // again; one already in the input is, and "&amp;" becomes "&amp;amp;".
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Room for the longest escape, "\U" with eight digits, and the terminating zero.
  char buf[16];
  std::size_t i = 0;
  while (i < text.size()) {
    auto [cp, len] = DecodeUtf8(text.substr(i));
    // A bad byte is escaped alone and decoding resumes right after it, so valid characters that
    // follow stay readable.
    if (cp == kInvalidCodePoint) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      i += 1;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (IsPrintable(cp)) {
          out.append(text.substr(i, len));
        } else if (cp < 0x80) {
          std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
          out += buf;
        } else if (cp < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
          out += buf;
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // The length is tested before the digits are read, so "%4" at the end fails here; substr then
    // shortens the quoted escape to what is left.
    if (i + 2 >= text.size() || HexDigitValue(text[i + 1]) < 0 || HexDigitValue(text[i + 2]) < 0)
      return Error("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"");
    // "%41" gives 4 * 16 + 1 = 65, the letter A. A "+" is an ordinary byte here and is copied as
    // it is.
    out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
    i += 2;
  }
  return out;
}

namespace {

// Whole seconds and the nanoseconds past them, the latter never negative.
std::pair<std::time_t, long> SplitSeconds(std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  long frac = static_cast<long>(ns % 1'000'000'000);
  // Division rounds toward zero, so times before 1970 need a borrow: -750 ms splits into 0 and
  // -750'000'000, which becomes -1 and 250'000'000.
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  return {static_cast<std::time_t>(secs), frac};
}

// The date and clock of `tm`, then the fraction without trailing zeros (none when zero).
std::string DateTimeWithFraction(const std::tm& tm, long frac) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%09ld", frac);
    std::string f = digits;
    // Ends before the point at the latest, because `frac` is not zero and so has some other digit.
    while (f.back() == '0')
      f.pop_back();
    out += f;
  }
  return out;
}

}  // namespace

std::string FormatRfc3339Nano(std::chrono::system_clock::time_point t) {
  const auto [secs, frac] = SplitSeconds(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return DateTimeWithFraction(tm, frac) + "Z";
}

std::string FormatRfc3339NanoLocal(std::chrono::system_clock::time_point t) {
  const auto [secs, frac] = SplitSeconds(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  std::string out = DateTimeWithFraction(tm, frac);
  // Seconds east of UTC at this very instant, daylight time included. -12600 gives 210 minutes,
  // written "-03:30".
  const long offset = tm.tm_gmtoff;
  if (offset == 0) return out + "Z";
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + zone;
}

std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view TrimASCII(std::string_view text, std::string_view chars) {
  const std::size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  // A byte to keep exists by now, so the second search finds one. In "--a-b--" trimmed of "-" the
  // ends are 2 and 4, so three bytes remain. The result points into the caller's text.
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // `char` may be signed, and the shift below needs 0 to 255 to index kHex: byte 0xC3 gives 12
    // and 3, hence "%C3".
    const auto u = static_cast<unsigned char>(c);
    // Not isalnum: the window shell sets the process locale, and escaping must not follow it.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

}  // namespace base
