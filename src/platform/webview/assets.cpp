/*
 * Turns request paths into embedded files and picks a content type for each. The constructor
 * settles the root folder once, and Lookup then puts that root in front of a cleaned relative
 * path. Find drops the query, decodes, cleans and tries the file. NotFound is meant for the caller
 * to ask after a miss, and it sends the configured page back through Find.
 */
#include "platform/webview/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/path.h"

namespace platform::webview {

namespace {

constexpr std::string_view kIndex = "index.html";

// One pass only, so "%252e" yields "%2e" and not a dot. An escape that is cut short or has a
// non-hex digit stays as written; "%2e" gives 2 * 16 + 14 = 46, a dot.
std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex(text[i + 1]);
      const int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Looks only at the last segment, so "dir.d/file" has no extension.
bool HasExtension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name.find('.') != std::string_view::npos;
}

}  // namespace

AssetServer::AssetServer(base::EmbeddedFiles files, std::string not_found_page)
    : files_(files), not_found_page_(std::move(not_found_page)) {
  std::optional<std::string> best;
  for (const auto& f : files_) {
    const std::string_view p = f.path;
    if (p == kIndex) {
      best = "";
      break;
    }
    // The size test keeps the subtraction from wrapping, and the slash test rejects names such as
    // "myindex.html". For "dist/index.html" the folder is the first 15 - 10 = 5 characters,
    // "dist/".
    if (p.size() > kIndex.size() && p.ends_with(kIndex) && p[p.size() - kIndex.size() - 1] == '/') {
      std::string folder(p.substr(0, p.size() - kIndex.size()));
      if (!best || folder.size() < best->size()) best = std::move(folder);
    }
  }
  root_ = best.value_or("");
}

// The root is empty or ends in "/", so joining needs no separator.
const base::EmbeddedFile* AssetServer::Lookup(const std::string& path) const {
  return base::FindEmbedded(files_, root_ + path);
}

std::optional<Asset> AssetServer::Find(std::string_view request_path) const {
  const auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  const std::string decoded = PercentDecode(request_path);
  // Cleaning below a leading "/" folds every ".." at the top, so the result stays inside.
  std::string clean = base::CleanPath("/" + decoded).substr(1);
  // The slash is looked for in the decoded text because cleaning drops it: "/sub/" becomes "sub",
  // then "sub/index.html".
  const bool folder = clean.empty() || decoded.ends_with('/');
  if (folder) clean = clean.empty() ? std::string(kIndex) : clean + "/" + std::string(kIndex);

  const base::EmbeddedFile* file = Lookup(clean);
  if (!file && !folder && !HasExtension(clean)) {
    clean += ".html";
    file = Lookup(clean);
  }
  if (!file) return std::nullopt;
  // The type is a view into static text, so it outlives the local path.
  return Asset{clean, file->data, MimeType(clean)};
}

std::optional<Asset> AssetServer::NotFound(std::string_view request_path) const {
  if (not_found_page_.empty()) return std::nullopt;
  const auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  const std::string clean = base::CleanPath("/" + PercentDecode(request_path));
  if (HasExtension(clean) && !clean.ends_with(".html")) return std::nullopt;
  // Going through Find applies the same cleaning and root to the configured page, and gives none
  // when that page is not among the files.
  return Find(not_found_page_);
}

std::string_view MimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes = {{
      {".html", "text/html"},       {".htm", "text/html"},    {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},     {".json", "application/json"},
      {".map", "application/json"}, {".txt", "text/plain"},   {".md", "text/markdown"},
      {".svg", "image/svg+xml"},    {".png", "image/png"},    {".gif", "image/gif"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},  {".webp", "image/webp"},
      {".ico", "image/x-icon"},     {".ttf", "font/ttf"},     {".otf", "font/otf"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"}, {".wasm", "application/wasm"},
      {".xml", "application/xml"},
  }};
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Whole extensions are compared, so ".woff2" does not stop at ".woff".
    for (const auto& [e, type] : kTypes)
      if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace platform::webview
