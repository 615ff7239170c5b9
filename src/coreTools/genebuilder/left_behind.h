// What a gene that is no longer installed left for the next gene of its name or data space:
// secrets in the keyring, stored settings, files. None of them goes away with the gene's file,
// and a new gene of that name or data space would read them all.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace genebuilder {

// What the name `gene` holds, as phrases for a refusal ("secrets ... in the keyring", "settings
// ..."); empty: nothing. A keyring that can't be listed fails.
base::Result<std::vector<std::string>> LeftUnderName(const std::string& gene);

// The folder of the data space `data_space` when it holds anything; empty when it holds
// nothing, is missing, or `data_space` is empty. A folder that can't be read fails.
base::Result<std::string> LeftInDataSpace(const std::string& data_space);

}  // namespace genebuilder
