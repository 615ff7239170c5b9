// The page server's file lookup: request paths to embedded files and their types.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/embedded.h"

namespace platform::webview {

struct Asset {
  std::string path;  // the file's path in the page tree
  std::string_view data;
  std::string_view mime;
};

class AssetServer {
 public:
  // The root of the page tree is the folder of `files` that holds "index.html" (the one
  // nearest the top when there are several); without one, the top of `files`.
  // `not_found_page` (a page path such as "/not_found.html", may be empty) is the page a
  // request for a page that does not exist is answered with.
  explicit AssetServer(base::EmbeddedFiles files, std::string not_found_page = "");

  // The file for a request path such as "/studio", "/themes/dark/theme.css?v=2". The path
  // is percent-decoded and cleaned, so it can never leave the page tree; "/" and folder
  // paths serve their "index.html"; a path that names no file and has no extension is
  // served from the same path with ".html" appended.
  std::optional<Asset> Find(std::string_view request_path) const;
  // What a request that Find has no file for is answered with (status 404): the not-found
  // page when the path names a page (no extension, or ".html") and that page exists; none
  // for any other file, so a missing image or script stays a plain miss.
  std::optional<Asset> NotFound(std::string_view request_path) const;

  const std::string& root() const { return root_; }

 private:
  const base::EmbeddedFile* Lookup(const std::string& path) const;

  base::EmbeddedFiles files_;
  std::string not_found_page_;
  std::string root_;  // "" or "folder/"
};

// The content type for a file name, by extension; "application/octet-stream" otherwise.
std::string_view MimeType(std::string_view path);

}  // namespace platform::webview
