/*
 * Compares whole manifest texts, so the order of the members, the two-space indent, the empty
 * "third_party" object and the missing final line break are all fixed by these cases. A change to
 * any of them has to be made here too.
 */
#include "coreTools/genebuilder/manifest.h"

#include <gtest/gtest.h>

namespace genebuilder {
namespace {

TEST(NewManifestText, FromTheAgentsData) {
  const struct {
    DataMap data;
    const char* text;
  } cases[] = {
      {{}, "{\n  \"name\": \"\",\n  \"version\": \"\",\n  \"third_party\": {}\n}"},
      {{{"name", "demo"},
        {"author", "A<B>"},
        {"version", "1.0"},
        {"dataspace", "d"},
        {"uses_third_party_services", "true"},
        {"third_party_notice", "https://x.example"}},
       "{\n  \"name\": \"demo\",\n  \"user\": \"A\\u003cB\\u003e\",\n  \"dataspace\": \"d\",\n"
       "  \"version\": \"1.0\",\n  \"third_party\": {\n    \"uses_third_party_services\": true,\n"
       "    \"notice\": \"https://x.example\"\n  }\n}"},
      // Only the exact text "true" flags an outside service.
      {{{"uses_third_party_services", "True"}, {"third_party_notice", "n"}},
       "{\n  \"name\": \"\",\n  \"version\": \"\",\n  \"third_party\": {}\n}"},
      {{{"data_space", "old"}},
       "{\n  \"name\": \"\",\n  \"dataspace\": \"old\",\n  \"version\": \"\",\n  \"third_party\": "
       "{}\n}"},
      {{{"data_space", "old"}, {"dataspace", "new"}},
       "{\n  \"name\": \"\",\n  \"dataspace\": \"new\",\n  \"version\": \"\",\n  \"third_party\": "
       "{}\n}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NewManifestText(c.data), c.text);
}

}  // namespace
}  // namespace genebuilder
