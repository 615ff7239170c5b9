// Files built into the binary (pages, templates, read-me texts).
#pragma once

#include <span>
#include <string_view>

namespace base {

struct EmbeddedFile {
  std::string_view path;  // relative to the embedded folder, "/"-separated
  std::string_view data;
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

// The file at `path` in `files`, or nullptr.
inline const EmbeddedFile* FindEmbedded(EmbeddedFiles files, std::string_view path) {
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

}  // namespace base
