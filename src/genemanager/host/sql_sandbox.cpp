#include "genemanager/host/sql_sandbox.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "base/path.h"
#include "base/text.h"
#include "genemanager/host/sandbox.h"

namespace genemanager::host {
namespace {

constexpr std::string_view kTag = "sqlOpen";

// The parts of a "file:" URI that decide where the database lies.
struct FileURI {
  std::string path;   // as the URI gives it (opaque part not yet decoded)
  std::string query;  // "?..." or empty
};

base::Result<FileURI> ParseFileURI(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return base::Error("invalid control character in URL");
  }
  std::string_view rest = text.substr(5);  // after "file:"
  rest = rest.substr(0, rest.find('#'));
  FileURI uri;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    if (q + 1 < rest.size()) uri.query = "?" + std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("/")) {
    uri.path = std::string(rest);  // opaque: decoded once, below
    return uri;
  }
  std::string host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    host = TRY(base::PercentDecode(authority));
  }
  // A path with a host or a leading slash is decoded here once, as a URI
  // parser does, and once more below as a path segment.
  uri.path = host + TRY(base::PercentDecode(rest));
  return uri;
}

// `path` as the path of a SQLite URI, which SQLite decodes again: every "%",
// "?" and "#" is escaped so that SQLite opens exactly the checked path.
std::string URIPath(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '%')
      out += "%25";
    else if (c == '?')
      out += "%3f";
    else if (c == '#')
      out += "%23";
    else
      out += c;
  }
  return out;
}

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

std::string Absolute(const std::string& path) {
  if (path.starts_with("/")) return base::CleanPath(path);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return base::CleanPath(path);
  return base::JoinPath({cwd, path});
}

}  // namespace

base::Result<std::string> sandboxSQLiteDSN(std::string_view root_dir, std::string_view space,
                                           std::string_view dsn, const TraceLog& log) {
  if (dsn.empty() || dsn == ":memory:") return std::string(dsn);
  auto clean_space = CleanDataSpaceName(space);
  if (!clean_space.ok()) {
    log.Info(kTag, [&] { return "invalid data space: " + clean_space.error().message(); });
    return clean_space.error();
  }
  const std::string sandbox = base::JoinPath({GeneBaseFolder(root_dir), *clean_space});
  if (auto made = base::MakeDirs(sandbox, 0750); !made.ok()) {
    log.Info(kTag, [&] { return "failed to create sandbox dir: " + made.error().message(); });
    return base::Error::Wrap("failed to create sandbox directory", made.error());
  }

  const bool is_uri = dsn.starts_with("file:");
  std::string raw_path(dsn);
  std::string query;
  if (is_uri) {
    auto uri = ParseFileURI(dsn);
    if (!uri.ok()) {
      log.Info(kTag, [&] { return "invalid file URI: " + uri.error().message(); });
      return base::Error::Wrap("invalid file URI", uri.error());
    }
    raw_path = uri->path;
    query = uri->query;
  }
  if (raw_path == ":memory:") return std::string(dsn);

  auto decoded = base::PercentDecode(raw_path);
  if (!decoded.ok()) {
    log.Info(kTag, [&] { return "invalid path encoding: " + decoded.error().message(); });
    return base::Error::Wrap("invalid path encoding", decoded.error());
  }
  std::string rel = base::CleanPath(*decoded);
  if (rel.starts_with("/")) rel.erase(0, 1);
  if (rel.size() >= 2 && rel[1] == ':') {
    rel.erase(0, 2);
    if (rel.starts_with("/")) rel.erase(0, 1);
  }
  if (rel.find("..") != std::string::npos) {
    log.Info(kTag, [&] { return "path traversal attempt blocked: " + raw_path; });
    return base::Error("path traversal not allowed");
  }
  if (rel.empty() || rel == ".") {
    log.Info(kTag, [&] { return "empty or invalid path after cleaning: " + raw_path; });
    return base::Error("invalid database path");
  }

  const std::string abs_sandbox = Absolute(sandbox);
  const std::string joined = Absolute(base::JoinPath({sandbox, rel}));
  auto escaped = [&](const std::string& where, const std::string& under) {
    log.Info(kTag,
             [&] { return "sandboxed path escaped sandbox: " + where + " not under " + under; });
    return base::Error("path escaped sandbox");
  };
  if (!joined.starts_with(abs_sandbox + "/")) return escaped(joined, abs_sandbox);
  const std::string parent = base::DirName(joined);
  if (auto made = base::MakeDirs(parent, 0750); !made.ok()) {
    log.Info(kTag, [&] { return "failed to create db parent dir: " + made.error().message(); });
    return base::Error::Wrap("failed to create database directory", made.error());
  }
  // The lexical check cannot see links: a link inside the data space (put
  // there by someone else; genes cannot make links) must not lead SQLite out.
  const auto real_sandbox = RealPath(abs_sandbox);
  const auto real_parent = RealPath(parent);
  if (!real_sandbox || !real_parent ||
      (*real_parent != *real_sandbox && !real_parent->starts_with(*real_sandbox + "/"))) {
    return escaped(real_parent.value_or(parent), real_sandbox.value_or(abs_sandbox));
  }
  // The file itself may be a link, also one to a file not there yet, which
  // SQLite would create wherever it points.
  struct stat st {};
  if (::lstat(joined.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const auto real_file = RealPath(joined);
    if (!real_file || !real_file->starts_with(*real_sandbox + "/"))
      return escaped(real_file.value_or(joined), *real_sandbox);
  }
  if (is_uri) return "file:" + URIPath(joined) + query;
  return joined;
}

}  // namespace genemanager::host
