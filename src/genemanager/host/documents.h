// The document readers behind "readAsMarkdown" and "convertToMarkdown".
//
// The readers themselves belong to the document package; LookupMarkdownReader
// is the one place where the file functions ask for them.
#pragma once

#include <string>
#include <string_view>

#include "docreader/docreader.h"

namespace genemanager::host {

using MarkdownReader = docreader::Reader;

// The reader for `ext`, or null. "csv", ".csv" and ".CSV" are one extension;
// the empty extension has none.
const MarkdownReader* LookupMarkdownReader(std::string_view ext);

// The extension of a path: from the last "." after the last "/", lower-cased;
// empty when there is none.
std::string PathExtension(std::string_view path);

}  // namespace genemanager::host
