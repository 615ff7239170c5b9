// What the OpenDocument readers (ODT, ODS) check in a package before they read it.
#pragma once

#include "base/result.h"
#include "docreader/zip_archive.h"

namespace docreader {

// Fails when the package's manifest says its content is encrypted: the
// content part is then ciphertext, which would read as no document at all.
base::Status CheckOdfNotEncrypted(ZipArchive& zip);

}  // namespace docreader
