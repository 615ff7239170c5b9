/*
 * Supplies the default redaction strategy and compiles a user's pattern lazily.
 */
#include "filtermanager/types.h"

namespace filtermanager {

FilterStrategy DefaultStrategy() {
  FilterStrategy s;
  s.strategy = kStrategyRedact;
  s.redaction_format = kDefaultRedactionFormat;
  return s;
}

base::Result<PatternPtr> CustomIdentifier::Compile() const {
  std::call_once(compiled_once_, [this] {
    // A failed compile is kept as well, so changing pattern or case_sensitive after the first call
    // has no effect.
    compiled_ = Pattern::Compile(case_sensitive ? pattern : "(?i)" + pattern);
  });
  return *compiled_;
}

}  // namespace filtermanager
