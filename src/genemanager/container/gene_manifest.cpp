/*
 * Ties each manifest struct to its JSON form through a single field list, which the macros at the
 * end turn into the conversions that decoding and encoding go through. Adding or reordering a
 * field call therefore changes both directions at once.
 */
#include "genemanager/container/gene_manifest.h"

#include "schemas/json_fields.h"

namespace genemanager {
namespace {

namespace json = schemas::json;

template <typename F, typename R>
void ThirdPartyFields(F& field, R& r) {
  field("uses_third_party_services", r.UsesThirdPartyServices, json::kOmitEmpty);
  field("notice", r.Notice, json::kOmitEmpty);
}

template <typename F, typename R>
void ManifestFields(F& field, R& r) {
  field("name", r.Name);
  field("user", r.User, json::kOmitEmpty);
  field("inputfilename", r.InputFileName, json::kOmitEmpty);
  field("outputfilename", r.OutputFileName, json::kOmitEmpty);
  // These two keys differ by the underscore, not by letter case, so case-blind matching keeps them
  // apart and a manifest may carry both.
  field("data_space", r.Data_Space, json::kOmitEmpty);
  field("dataspace", r.DataSpace, json::kOmitEmpty);
  field("version", r.Version);
  field("expires", r.Expires, json::kOmitEmpty);
  field("third_party", r.ThirdParty);
}

}  // namespace

SCHEMAS_JSON_FROM_FIELDS(GeneManifestThirdParty, ThirdPartyFields)
SCHEMAS_JSON_FROM_FIELDS(GeneManifest, ManifestFields)

base::Result<GeneManifest> DecodeGeneManifest(std::string_view json_text) {
  return schemas::FromJsonText<GeneManifest>(json_text);
}

std::string EncodeGeneManifest(const GeneManifest& manifest) {
  return schemas::ToJsonText(manifest);
}

}  // namespace genemanager
