// The thirteen detectors that find personal data by regular expressions. Their
// patterns are compiled once for the process and shared read-only.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "filtermanager/filter.h"
#include "filtermanager/pattern.h"
#include "filtermanager/prefilter.h"

namespace filtermanager {

// How a detector treats the matches of its patterns.
struct MatchRule {
  // Keeps only matches that pass it when the configuration asks for valid values.
  bool (*validator)(std::string_view text) = nullptr;
  // Reports capture group 1 instead of the whole match and never applies the
  // word-boundary option (the IPv6 detector).
  bool first_group = false;
  // Where matches can lie at all, when the patterns can tell: they then
  // search only there. Their matches must not be empty.
  const Prefilter* prefilter = nullptr;
};

// The common core: a type, its patterns in order, and its match rule.
class RegexFilter : public Filter {
 public:
  RegexFilter(std::string_view type, const std::vector<PatternPtr>& patterns, MatchRule rule = {});

  // Every match of every pattern, in pattern order and within a pattern in text
  // order, less ignored values and (on request) values glued to word
  // characters or failing the check; overlapping matches are all reported.
  base::Result<std::vector<Span>> Detect(FilterContext& ctx, std::string_view text) const override;
  FilterType Type() const override { return type_; }

 private:
  // The matches of `pattern` in text order, where the prefilter lets them lie.
  void Search(const Pattern& pattern, std::string_view text, const std::vector<Range>& runs,
              int group, const std::function<void(Submatches)>& visit) const;

  FilterType type_;
  const std::vector<PatternPtr>& patterns_;
  MatchRule rule_;
  // All patterns as one, which tells cheaply whether a run needs searching.
  PatternPtr any_;
};

class AgeFilter final : public RegexFilter {
 public:
  AgeFilter();
};
class BankRoutingFilter final : public RegexFilter {
 public:
  BankRoutingFilter();
};
class BitcoinAddressFilter final : public RegexFilter {
 public:
  BitcoinAddressFilter();
};
class CreditCardFilter final : public RegexFilter {
 public:
  CreditCardFilter();
};
class DateFilter final : public RegexFilter {
 public:
  DateFilter();
};
class EmailFilter final : public RegexFilter {
 public:
  EmailFilter();
};
class IBANFilter final : public RegexFilter {
 public:
  IBANFilter();
};
class IPv4Filter final : public RegexFilter {
 public:
  IPv4Filter();
};
class IPv6Filter final : public RegexFilter {
 public:
  IPv6Filter();
};
class MACAddressFilter final : public RegexFilter {
 public:
  MACAddressFilter();
};
class URLFilter final : public RegexFilter {
 public:
  URLFilter();
};
class SSNFilter final : public RegexFilter {
 public:
  SSNFilter();
};
class PhoneNumberFilter final : public RegexFilter {
 public:
  PhoneNumberFilter();
};

// Compiles every built-in pattern now instead of at first use; start-up calls
// it so that no run pays for it.
void CompileBuiltinPatterns();

}  // namespace filtermanager
