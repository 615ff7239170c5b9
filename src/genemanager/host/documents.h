// The document readers behind "readAsMarkdown" and "convertToMarkdown".
//
// The readers themselves belong to the document package; LookupMarkdownReader
// is the one place where the file functions ask for them. Until that package
// is linked in, no extension has a reader, and both functions answer as they
// do for an unknown extension.
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace genemanager::host {

class MarkdownReader {
 public:
  virtual ~MarkdownReader() = default;
  // The whole stream as Markdown text.
  virtual base::Result<std::string> ReadToMarkdown(std::istream& in) const = 0;
};

// The reader for `ext`, or null. "csv", ".csv" and ".CSV" are one extension;
// the empty extension has none.
const MarkdownReader* LookupMarkdownReader(std::string_view ext);

// The extension of a path: from the last "." after the last "/", lower-cased;
// empty when there is none.
std::string PathExtension(std::string_view path);

}  // namespace genemanager::host
