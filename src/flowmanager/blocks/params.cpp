/*
 * Turns loosely typed parameter values into text and integers, with a fallback in place of an
 * error. The Stored functions fetch a member with StoredMember and hand it to the matching Read
 * function, so both routes follow the same rules. An absent member arrives there as a null Value,
 * which matches no accepted kind and so gives the fallback, as a null pointer does.
 */
#include "flowmanager/blocks/params.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace flowmanager::blocks {

std::string ReadChoice(const Value* value, std::initializer_list<std::string_view> choices,
                       std::string_view fallback) {
  const auto* text = value != nullptr ? value->get_if<std::string>() : nullptr;
  if (text != nullptr) {
    for (std::string_view choice : choices) {
      if (*text == choice) return *text;
    }
  }
  return std::string(fallback);
}

// The text "  -12kb" gives -12 and the float -3.9 gives -3, while "kb12" gives the fallback.
std::int64_t ReadSize(const Value* value, std::int64_t fallback) {
  if (value == nullptr) return fallback;
  if (const auto* i = value->get_if<std::int64_t>()) return *i;
  if (const auto* d = value->get_if<double>()) {
    // Beyond the integer range a float has no integer to truncate to.
    if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return fallback;
    return static_cast<std::int64_t>(*d);
  }
  if (const auto* text = value->get_if<std::string>()) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      // Decoding whole characters lets blanks outside ASCII be skipped too.
      auto [cp, len] = base::DecodeUtf8(rest);
      if (!base::IsSpace(cp)) break;
      rest.remove_prefix(len);
    }
    bool negative = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      negative = rest[0] == '-';
      rest.remove_prefix(1);
    }
    // from_chars accepts a minus sign itself, so without this check "--5" would be read as 5.
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') return fallback;
    std::int64_t n = 0;
    // The digits are read without their sign, so n is never negative and negating it cannot
    // overflow. Digits beyond the 64-bit range give the fallback.
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || end == rest.data()) return fallback;
    return negative ? -n : n;
  }
  return fallback;
}

std::int64_t ReadIntegral(const Value* value, std::int64_t fallback) {
  if (value == nullptr) return fallback;
  if (const auto* i = value->get_if<std::int64_t>()) return *i;
  if (const auto* d = value->get_if<double>()) {
    // The range test comes before the cast because converting a float outside the integer range is
    // undefined.
    if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18 || std::trunc(*d) != *d) return fallback;
    return static_cast<std::int64_t>(*d);
  }
  return fallback;
}

Value StoredMember(const base::OrderedJson& parameters, std::string_view key) {
  if (!parameters.is_object()) return Value();
  const auto member = parameters.find(std::string(key));
  return member != parameters.end() ? ValueFromJson(base::Json(*member)) : Value();
}

std::string StoredText(const base::OrderedJson& parameters, std::string_view key,
                       std::string_view fallback) {
  if (parameters.is_object()) {
    const auto member = parameters.find(std::string(key));
    if (member != parameters.end() && member->is_string()) return member->get<std::string>();
  }
  return std::string(fallback);
}

std::string StoredChoice(const base::OrderedJson& parameters, std::string_view key,
                         std::initializer_list<std::string_view> choices,
                         std::string_view fallback) {
  // The Value must be a local here, since the reader takes a pointer to it; the result is a
  // separate string.
  const Value member = StoredMember(parameters, key);
  return ReadChoice(&member, choices, fallback);
}

std::int64_t StoredSize(const base::OrderedJson& parameters, std::string_view key,
                        std::int64_t fallback) {
  const Value member = StoredMember(parameters, key);
  return ReadSize(&member, fallback);
}

std::int64_t StoredIntegral(const base::OrderedJson& parameters, std::string_view key,
                            std::int64_t fallback) {
  const Value member = StoredMember(parameters, key);
  return ReadIntegral(&member, fallback);
}

}  // namespace flowmanager::blocks
