/*
 * Looks in a zip package's manifest for encryption data on content.xml and turns it into an error.
 */
#include "docreader/odf_package.h"

#include "docreader/xml_walk.h"

namespace docreader {

base::Status CheckOdfNotEncrypted(ZipArchive& zip) {
  auto manifest = zip.ReadFile("META-INF/manifest.xml");
  if (!manifest.ok()) return base::Ok();  // a package may leave its manifest out
  pugi::xml_document doc;
  std::string error;
  // A malformed manifest passes like an absent one, so Ok does not prove the package readable.
  if (!ParseXml(*manifest, doc, error)) return base::Ok();
  for (pugi::xml_node entry : ChildrenNamed(doc.document_element(), "file-entry")) {
    // Encryption data on any other entry is ignored.
    if (AttributeNamed(entry, "full-path") == "content.xml" && ChildNamed(entry, "encryption-data"))
      return base::Error("the document is encrypted with a password");
  }
  return base::Ok();
}

}  // namespace docreader
