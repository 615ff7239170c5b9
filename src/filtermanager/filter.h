// The two extension points of the package: detectors and fake-value generators.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "filtermanager/context.h"
#include "filtermanager/types.h"

namespace filtermanager {

// A detector of one filter type. Detectors keep no state between calls: one
// detector serves several runs and threads at once.
class Filter {
 public:
  virtual ~Filter() = default;
  // The spans of `text`, in the detector's own order.
  virtual base::Result<std::vector<Span>> Detect(FilterContext& ctx,
                                                 std::string_view text) const = 0;
  virtual FilterType Type() const = 0;
};

using FilterPtr = std::shared_ptr<const Filter>;

// Makes a fake value of the same kind as the text it is given.
class Anonymizer {
 public:
  virtual ~Anonymizer() = default;
  virtual std::string Anonymize(std::string_view text) const = 0;
};

}  // namespace filtermanager
