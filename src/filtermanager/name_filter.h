// The detector of "person-name", "first-name" and "surname": name patterns with
// titles and particles in five languages plus a word-by-word look-up in the
// name sets, or (for "person-name" only) the entity classifier.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filtermanager/embedded_lists.h"
#include "filtermanager/entity_classifier.h"
#include "filtermanager/filter.h"
#include "filtermanager/pattern.h"

namespace filtermanager {

class NameFilter final : public Filter {
 public:
  // The name sets are copied in: later changes of the lists reach only filters
  // made afterwards.
  NameFilter(FilterType type, NameSet first_names, NameSet surnames,
             std::vector<PatternPtr> patterns);

  // Configure before the filter is shared.
  NameFilter& WithNER(bool on);
  NameFilter& WithLanguage(Language language);
  NameFilter& WithClassifier(EntityClassifierPtr classifier);
  // The most threads the classifier takes for one long text (0: one per processor).
  NameFilter& WithThreads(std::size_t threads);

  base::Result<std::vector<Span>> Detect(FilterContext& ctx, std::string_view text) const override;
  FilterType Type() const override { return type_; }

 private:
  void DetectPatterns(std::string_view text, const IgnoreSet& ignored,
                      std::vector<Span>& spans) const;
  void DetectWords(std::string_view text, const IgnoreSet& ignored, std::vector<Span>& spans) const;

  FilterType type_;
  NameSet first_names_;
  NameSet surnames_;
  std::vector<PatternPtr> patterns_;
  bool use_ner_ = false;
  Language ner_lang_ = "auto";
  EntityClassifierPtr classifier_;
  std::size_t threads_ = 0;
};

// The sixteen name patterns, compiled once for the process.
const std::vector<PatternPtr>& NamePatterns();

// "person-name" with patterns and both name sets.
std::shared_ptr<NameFilter> NewPersonNameFilter();
// The same with the process-wide classifier switched on.
std::shared_ptr<NameFilter> NewPersonNameFilterWithNER();
// "first-name" or "surname": the one name set, no patterns.
std::shared_ptr<NameFilter> NewFirstNameFilter();
std::shared_ptr<NameFilter> NewSurnameFilter();

}  // namespace filtermanager
