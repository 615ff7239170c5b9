#include "genemanager/host/documents.h"

#include <cctype>

namespace genemanager::host {

const MarkdownReader* LookupMarkdownReader(std::string_view ext) {
  return docreader::Lookup(ext);
}

std::string PathExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(name.substr(dot));
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace genemanager::host
