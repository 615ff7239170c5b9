/*
 * Lists and reads resources of two kinds, told apart by their URI prefix. A gene resource is
 * produced in full by its handler and then cut to the requested chunk, while a reference file is
 * read from disk only around that chunk. Both ways let ChunkEnd adjust the end of the chunk and
 * build their answer with ReadResult. The reference folder is shared state behind a mutex and must
 * be set before files can be listed or read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/resources/resources.h"
#include "genemanager/item_fields.h"

namespace resources {
namespace {

namespace fs = std::filesystem;

// Listing builds URIs from these prefixes and reading strips them again, so both sides must share
// them.
constexpr std::string_view kGenePrefix = "resource://gene/";
constexpr std::string_view kReferencePrefix = "resource://reference/";

std::mutex& FolderMutex() {
  static std::mutex mu;
  return mu;
}
std::string& Folder() {
  static std::string folder;
  return folder;
}

// chunkSize counts the raw bytes of the chunk, not those of the content after ToValidUtf8, which
// may differ. A caller can therefore add it to chunkOffset to get the next offset.
base::OrderedJson ReadResult(const std::string& uri, const std::string& mime,
                             std::string_view chunk, std::int64_t total, std::int64_t offset) {
  base::OrderedJson j;
  j["uri"] = uri;
  if (!mime.empty()) j["mimeType"] = mime;
  j["content"] = base::ToValidUtf8(chunk);
  j["totalSize"] = total;
  j["chunkOffset"] = offset;
  j["chunkSize"] = static_cast<std::int64_t>(chunk.size());
  return j;
}

// Leading blanks, a sign and digits; anything else 0; negative values 0.
std::int64_t ChunkValue(const std::map<std::string, std::string>& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end() || it->second.empty()) return 0;
  const std::string& s = it->second;
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t v = 0;
  // Digits are taken up to the first other character, so "12abc" gives 12.
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    // The test comes before the multiplication, since signed overflow is undefined. With v at
    // 922337203685477580, a next digit 7 still fits exactly, while an 8 clamps to INT64_MAX.
    if (v > (INT64_MAX - (s[i] - '0')) / 10) return negative ? 0 : INT64_MAX;
    v = v * 10 + (s[i] - '0');
  }
  return negative ? 0 : v;
}

base::Result<std::pair<std::string, std::string>> ExecuteGeneResource(
    const schemas::MCPResource& r) {
  if (!r.wasm_execute_func) {
    return base::Error("resource " + base::Quote(r.name) + " has no handler");
  }
  auto response = TRY(r.wasm_execute_func(base::Background(), r.wasm_tool_idx, {}));
  // When the handler reports no success, its result field carries the message for the caller.
  if (!response.success) return base::Error(response.result);
  return std::pair{response.data, r.mime_type};
}

schemas::MCPToolResult ReadGeneResource(registrymanager::Registries& registries,
                                        const std::string& uri, std::int64_t offset,
                                        std::int64_t size) {
  auto name = base::PercentDecode(std::string_view(uri).substr(kGenePrefix.size()));
  if (!name.ok()) return Failure("Invalid gene resource name in URI: " + name.error().message());
  // Copies the record out of the registry, so the gene's handler runs after the With callback has
  // returned and not inside it.
  auto record =
      registries.resource_registry.With([&](auto& m) -> std::optional<schemas::MCPResource> {
        auto it = m.find(*name);
        if (it == m.end()) return std::nullopt;
        return it->second;
      });
  if (!record) return Failure("Gene resource " + base::Quote(*name) + " not found.");
  auto produced = ExecuteGeneResource(*record);
  if (!produced.ok()) {
    return Failure("Failed to read gene resource " + base::Quote(*name) + ": " +
                   produced.error().message());
  }
  const std::string& content = produced->first;
  const auto n = static_cast<std::int64_t>(content.size());
  std::string_view chunk;
  // An offset at or past the end leaves the chunk empty and is reported back as given, unlike for
  // files.
  if (offset < n) {
    // Comparing size with n - offset avoids the sum offset + size, which could overflow for a huge
    // size. With n 10, offset 2 and size 999999999999 the end becomes 10.
    std::size_t end = (size == 0 || size > n - offset) ? content.size() : offset + size;
    end = ChunkEnd(content, offset, end);
    chunk = std::string_view(content).substr(offset, end - offset);
  }
  return Plain(ReadResult(uri, produced->second, chunk, n, offset).dump());
}

schemas::MCPToolResult ReadReferenceResource(const std::string& uri, std::int64_t offset,
                                             std::int64_t size) {
  const std::string folder = ReferenceFolder();
  if (folder.empty()) return Failure("Reference data directory is not configured.");
  const std::string base_dir = base::CleanPath(fs::absolute(folder).string());
  // The path is used as it stands in the URI, without percent-decoding, which matches the
  // unescaped paths that ListResources gives out.
  const std::string target = base::CleanPath(
      base_dir + "/" + std::string(std::string_view(uri).substr(kReferencePrefix.size())));
  // Cleaning has already resolved ".." segments, so a prefix test is enough to spot a path that
  // climbs out. The added slash matters: without it a sibling such as "Resources2" would pass as
  // part of "Resources".
  if (target != base_dir && !target.starts_with(base_dir + "/")) {
    return Failure("Path escapes the reference directory.");
  }
  struct stat st {};
  if (stat(target.c_str(), &st) != 0) {
    return Failure("Resource not found: stat " + target + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return Failure("Cannot read a directory as a resource.");
  const std::string mime = MimeTypeByExtension(target);
  const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Failure("Failed to open resource: open " + target + ": " + std::strerror(errno));
  }
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  // Asks again through the descriptor, so the total belongs to the file that was opened even if
  // the path was replaced after the first stat.
  if (fstat(fd, &st) != 0) {
    return Failure("Failed to open resource: " + std::string(std::strerror(errno)));
  }
  const std::int64_t total = st.st_size;
  // An offset past the end is cut down to the file size: 20 in a file of 10 bytes reads nothing
  // and reports offset 10.
  offset = std::min(offset, total);
  const std::int64_t remaining = total - offset;
  if (size == 0 || size > remaining) size = remaining;
  // Up to three bytes more show whether the chunk's end cuts a character.
  const std::int64_t extra = std::min<std::int64_t>(3, remaining - size);
  std::string buffer(static_cast<std::size_t>(size + extra), '\0');
  std::size_t got = 0;
  // pread may deliver less than asked, so it is repeated until the buffer is full. A result of 0
  // means the file ended earlier than fstat said; an error after some bytes keeps what was already
  // read.
  while (got < buffer.size()) {
    const ssize_t n = pread(fd, buffer.data() + got, buffer.size() - got, offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (got == 0) return Failure("Failed to read resource: " + std::string(std::strerror(errno)));
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buffer.resize(got);
  // The window holds the chunk and what follows it, so the end of the window is the
  // end of the file only when nothing follows.
  std::size_t end = std::min<std::size_t>(got, static_cast<std::size_t>(size));
  // For "a" followed by a two-byte character, size 2 puts the end inside that character; the
  // window shows bytes after the end, so ChunkEnd moves it back to 1.
  if (end < got) end = ChunkEnd(buffer, 0, end);
  return Plain(
      ReadResult(uri, mime, std::string_view(buffer).substr(0, end), total, offset).dump());
}

}  // namespace

// Returns a copy made under the lock, so a later SetReferenceFolder cannot change the string a
// caller is using.
std::string ReferenceFolder() {
  std::lock_guard lock(FolderMutex());
  return Folder();
}

void SetReferenceFolder(std::string folder) {
  std::lock_guard lock(FolderMutex());
  Folder() = std::move(folder);
}

schemas::MCPToolResult ListResources(registrymanager::Registries& registries) {
  base::OrderedJson list = base::OrderedJson::array();
  registries.resource_registry.With([&](auto& m) {
    for (const auto& [name, r] : m) {
      base::OrderedJson e;
      // Escaping keeps a name with slashes or blanks in one segment: "my notes/2026" becomes
      // "my%20notes%2F2026", which ReadGeneResource decodes again.
      e["uri"] = std::string(kGenePrefix) + genemanager::EscapePathSegment(r.name);
      e["source"] = "gene";
      e["name"] = r.name;
      if (!r.mime_type.empty()) e["mimeType"] = r.mime_type;
      list.push_back(std::move(e));
    }
  });
  const std::string folder = ReferenceFolder();
  if (!folder.empty()) {
    // Depth first, each folder's entries in name order.
    std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& dir,
                                                                        const std::string& rel) {
      std::error_code ec;
      std::vector<fs::directory_entry> entries;
      // The error code form does not throw on file system errors: a missing or unreadable folder
      // adds no entries, and an error midway keeps those found so far.
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
      }
      // Directory iteration has no defined order; sorting makes the answer repeatable.
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
      });
      for (const auto& entry : entries) {
        const std::string path = rel.empty() ? entry.path().filename().string()
                                             : rel + "/" + entry.path().filename().string();
        std::error_code type_ec;
        // A link to a folder is not entered but listed as an item, so links that form a cycle
        // cannot make the walk endless.
        if (entry.is_directory(type_ec) && !entry.is_symlink(type_ec)) {
          walk(entry.path(), path);
          continue;
        }
        base::OrderedJson e;
        e["uri"] = std::string(kReferencePrefix) + path;
        e["source"] = "reference";
        e["name"] = path;
        if (auto mime = MimeTypeByExtension(path); !mime.empty()) e["mimeType"] = mime;
        list.push_back(std::move(e));
      }
    };
    walk(folder, "");
  }
  return Plain(list.dump());
}

schemas::MCPToolResult ReadResource(registrymanager::Registries& registries, const std::string& uri,
                                    const std::map<std::string, std::string>& data) {
  if (uri.empty()) return Failure("parameter (resource URI) is required for read");
  // ChunkValue never returns a negative number; the readers rely on that when they convert offset
  // and size to unsigned types.
  const std::int64_t offset = ChunkValue(data, "chunk_offset");
  const std::int64_t size = ChunkValue(data, "chunk_size");
  if (uri.starts_with(kGenePrefix)) return ReadGeneResource(registries, uri, offset, size);
  if (uri.starts_with(kReferencePrefix)) return ReadReferenceResource(uri, offset, size);
  return Failure(
      "Invalid resource URI. Must start with resource://gene/ or resource://reference/.");
}

}  // namespace resources
