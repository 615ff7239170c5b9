// The manifest.json that new writes from the agent's data.
#pragma once

#include <string>

#include "coreTools/genebuilder/args.h"

namespace genebuilder {

// Indented JSON, members in the manifest's order, empty optional members left out, no line
// break at the end: "name", "user" (data "author"), "dataspace" (else data "data_space"),
// "version", "third_party" (flag and notice only when "uses_third_party_services" is
// exactly "true").
std::string NewManifestText(const DataMap& data);

}  // namespace genebuilder
