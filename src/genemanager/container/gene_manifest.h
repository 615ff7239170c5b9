// The manifest of a gene: the JSON record a gene project keeps as manifest.json and a gene
// container carries in front of its module.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace genemanager {

struct GeneManifestThirdParty {
  bool UsesThirdPartyServices = false;  // "uses_third_party_services", omitted when false
  std::string Notice;                   // "notice", omitted when empty

  bool operator==(const GeneManifestThirdParty&) const = default;
};

// Keys in field order; every text but "name" and "version" is omitted when empty, and
// "third_party" is always written (as {} when both its fields are empty).
struct GeneManifest {
  std::string Name;                   // "name"
  std::string User;                   // "user": the gene's author
  std::string InputFileName;          // "inputfilename": never stored in a container
  std::string OutputFileName;         // "outputfilename": never stored in a container
  std::string Data_Space;             // "data_space": the data space when "dataspace" is empty
  std::string DataSpace;              // "dataspace"
  std::string Version;                // "version"
  std::string Expires;                // "expires": carried along; nothing acts on it
  GeneManifestThirdParty ThirdParty;  // "third_party"

  bool operator==(const GeneManifest&) const = default;
};

void to_json(base::OrderedJson& j, const GeneManifestThirdParty& value);
void from_json(const base::Json& j, GeneManifestThirdParty& value);
void to_json(base::OrderedJson& j, const GeneManifest& value);
void from_json(const base::Json& j, GeneManifest& value);

// Keys match exactly first, then ignoring letter case; unknown keys are ignored, missing ones
// leave their fields empty. A value of the wrong kind or text that is not JSON fails.
base::Result<GeneManifest> DecodeGeneManifest(std::string_view json_text);

// The compact JSON text, in the system's house escaping.
std::string EncodeGeneManifest(const GeneManifest& manifest);

}  // namespace genemanager
