/*
 * Maps a path to a MIME type through its extension. The table joins a built-in list with
 * /etc/mime.types, is filled on the first lookup and stays unchanged afterwards.
 */
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "coreTools/resources/resources.h"

namespace resources {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Extension (with its dot, as written) to type: the common types, completed by the
// system's table, which never overrides them.
const std::map<std::string, std::string>& Table() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t = {
        {".avif", "image/avif"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".jpeg", "image/jpeg"},
        {".jpg", "image/jpeg"},
        {".js", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".wasm", "application/wasm"},
        {".webp", "image/webp"},
        {".xml", "text/xml; charset=utf-8"},
    };
    // If the file can't be opened, the loop ends at once and the built-in types stand alone.
    std::ifstream in("/etc/mime.types");
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string type;
      fields >> type;
      // A line holds a type and then its extensions without dots; a type with no extension adds
      // nothing. emplace keeps the first entry for an extension.
      for (std::string ext; fields >> ext;)
        t.emplace("." + ext, type);
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string MimeTypeByExtension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "dir.d/README" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  const std::string ext(path.substr(dot));
  const auto& table = Table();
  // The spelling as written goes first, because the system's table may tell extensions apart by
  // case; ".PNG" then falls back to ".png".
  if (auto it = table.find(ext); it != table.end()) return it->second;
  if (auto it = table.find(Lower(ext)); it != table.end()) return it->second;
  return {};
}

}  // namespace resources
