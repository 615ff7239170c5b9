// The answer a gene gets for one of its settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "schemas/gene_setting.h"

namespace genemanager::host {

// {"type","value"} for the requested type ("number", "string" or "boolean"),
// read from the stored setting. A setting that was only declared (never read
// from the stored configuration) answers its default where its value is still
// the zero value. Fails with "setting type mismatch: ..." when the stored type
// cannot answer the requested one, "invalid setting type: ..." for any other
// requested type, and "failed to serialize setting to JSON: ..." for a number
// JSON cannot carry.
base::Result<std::string> marshalGeneSettingValue(std::string_view requested,
                                                  const schemas::GeneSetting& setting);

// A number as JSON writes it: the shortest digits that read back to the same
// value, plain for 1e-6 <= |x| < 1e21 and with an exponent beyond ("1e-7",
// "1e+21"). Fails for NaN and the infinities.
base::Result<std::string> JsonNumber(double x);

// A text that is exactly a floating-point number ("2.5", "-1e3", "0x1p-2",
// "inf", "NaN"); nothing for anything else.
std::optional<double> ParseWholeFloat(std::string_view text);

}  // namespace genemanager::host
