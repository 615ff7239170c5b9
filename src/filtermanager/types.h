// The records that every detector, strategy and the service share: filter
// types, spans, strategies, filter configurations, custom dictionaries and
// identifiers. Positions are byte offsets into UTF-8 text; ranges are
// half-open.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "filtermanager/pattern.h"

namespace filtermanager {

// The kind of a detector and of the spans it finds: one of the names below, or
// the label of a custom word list.
using FilterType = std::string;

inline constexpr std::string_view kTypeAge = "age";
inline constexpr std::string_view kTypeBankRouting = "bank-routing";
inline constexpr std::string_view kTypeBitcoinAddress = "bitcoin-address";
inline constexpr std::string_view kTypeCreditCard = "credit-card";
inline constexpr std::string_view kTypeDate = "date";
inline constexpr std::string_view kTypeEmail = "email";
inline constexpr std::string_view kTypeIBAN = "iban";
inline constexpr std::string_view kTypeIPv4 = "ipv4";
inline constexpr std::string_view kTypeIPv6 = "ipv6";
inline constexpr std::string_view kTypeMACAddress = "mac-address";
inline constexpr std::string_view kTypeURL = "url";
inline constexpr std::string_view kTypeSSN = "ssn";
inline constexpr std::string_view kTypePhoneNumber = "phone-number";
inline constexpr std::string_view kTypePersonName = "person-name";
inline constexpr std::string_view kTypeFirstName = "first-name";
inline constexpr std::string_view kTypeSurname = "surname";
inline constexpr std::string_view kTypeCustomDictionary = "custom-dictionary";
inline constexpr std::string_view kTypeCustomIdentifier = "custom-identifier";

// One detected range, completed by the service and the strategy that replaced it.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;  // the bytes start..end of the input
  FilterType filter_type;
  double confidence = 0;
  std::string replacement;  // what replaces the range when applied
  std::string salt;
  bool applied = false;
  std::vector<std::string> window;  // words around the span
  int priority = 0;
  std::string classification;
  // The redaction id the "REDACT" strategy took for this span; empty otherwise.
  // Text building extends that id's entry when the replacement has to grow.
  std::string redaction_id;

  bool IsIdentical(const Span& other) const { return start == other.start && end == other.end; }
  // Touching ranges do not overlap.
  bool Overlaps(const Span& other) const { return start < other.end && other.start < end; }
};

// The eleven strategy names.
inline constexpr std::string_view kStrategyMask = "MASK";
inline constexpr std::string_view kStrategyLast4 = "LAST_4";
inline constexpr std::string_view kStrategyRedact = "REDACT";
inline constexpr std::string_view kStrategyTruncate = "TRUNCATE";
inline constexpr std::string_view kStrategyAbbreviate = "ABBREVIATE";
inline constexpr std::string_view kStrategyZeroLeading = "ZERO_LEADING";
inline constexpr std::string_view kStrategyCryptoReplace = "CRYPTO_REPLACE";
inline constexpr std::string_view kStrategyRandomReplace = "RANDOM_REPLACE";
inline constexpr std::string_view kStrategyStaticReplace = "STATIC_REPLACE";
inline constexpr std::string_view kStrategyFPEEncryptReplace = "FPE_ENCRYPT_REPLACE";
inline constexpr std::string_view kStrategyHashSHA256Replace = "HASH_SHA256_REPLACE";

inline constexpr std::string_view kDefaultRedactionFormat = "<<<REDACTED-%T-%n>>>";

// One way of replacing a span.
struct FilterStrategy {
  std::string strategy;          // a StrategyType
  std::string redaction_format;  // "REDACT"; the default format when empty
  std::string static_replacement;
  std::string mask_character;
  std::string mask_length;
  std::string truncate_position;
  int truncate_leave_characters = 0;
  std::string replacement_scope;  // "context" or "document"
  std::string condition;          // applies only when it holds; always when empty
  bool salt = false;
};

// "REDACT" with the default format.
FilterStrategy DefaultStrategy();

// The settings of one detector in a policy.
struct FilterConfig {
  bool enabled = false;
  std::vector<FilterStrategy> strategies;  // tried in order
  std::vector<std::string> ignored;        // never reported (whole match, any letter case)
  int priority = 0;
  bool only_valid_values = false;
  bool only_word_boundaries = false;
  std::string classification;
};

struct Crypto {
  std::string key;  // hexadecimal
  std::string iv;   // hexadecimal
};

struct FPE {
  std::string key;
  std::string tweak;
};

// A user term list.
struct CustomDictionary {
  std::string name;
  std::vector<std::string> terms;
  bool case_sensitive = false;
  std::string fuzzy_sensitivity;  // "off" or empty, "low", "medium", "high"
  bool capitalized = false;
  std::string classification;
  std::vector<FilterStrategy> strategies;
  std::vector<std::string> ignored;
  int priority = 0;
};

// A user regular expression.
class CustomIdentifier {
 public:
  std::string name;
  std::string pattern;
  bool case_sensitive = false;  // when false the pattern is compiled with "(?i)" in front
  std::string classification;
  std::vector<FilterStrategy> strategies;
  std::vector<std::string> ignored;
  int priority = 0;

  // The first call compiles the pattern; every call, from any thread, returns
  // that same outcome.
  base::Result<PatternPtr> Compile() const;

 private:
  mutable std::once_flag compiled_once_;
  mutable std::optional<base::Result<PatternPtr>> compiled_;
};

}  // namespace filtermanager
