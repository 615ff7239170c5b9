/*
 * Decides which names and paths from a client may be used and where they lead. A data space name
 * is turned into an existing folder; a relative path is first cleaned as text, then tested for the
 * internal trash, and finally checked on disk with links resolved. Callers need both halves, since
 * the text checks cannot see links and the disk checks expect a path already joined to its data
 * space. Failures come back as values with text meant for the client.
 */
#include "coreTools/dataspace/sandbox.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/dataspace/args.h"

namespace dataspace {
namespace {

// The format characters (general category Cf) of Unicode 15. Kept as a table because the
// check must hold whatever locale the process runs in.
constexpr std::array<std::pair<char32_t, char32_t>, 21> kFormatRanges{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

// Covers the ASCII controls, DEL and the range up to U+009F directly, and the invisible formatting
// characters through the table.
bool IsControlOrFormat(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  for (const auto& [lo, hi] : kFormatRanges) {
    if (cp >= lo && cp <= hi) return true;
  }
  return false;
}

// Slashes and backslashes from other Unicode blocks, such as the fraction slash and the full-width
// forms, which look like separators but do not act as such.
bool IsSeparatorLookalike(char32_t cp) {
  return cp == 0x2044 || cp == 0x2215 || cp == 0x29F8 || cp == 0x29F9 || cp == 0xFF0F ||
         cp == 0xFF3C;
}

std::string CodePoint(char32_t cp) {
  char buf[16];
  // At least four digits, so U+00AD keeps its zeros; eight digits still fit the buffer.
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

// Scans for the first code point that `pred` flags; invalid bytes read as U+FFFD.
template <typename Pred>
char32_t FirstMatching(std::string_view text, Pred pred) {
  while (!text.empty()) {
    auto [cp, len] = base::DecodeUtf8(text);
    // Always step on by at least one byte, or the loop would never end.
    if (len == 0) len = 1;
    if (pred(cp)) return cp;
    text.remove_prefix(len);
  }
  // 0 means that nothing was found, so a flagged NUL could not be told apart. SanitizeRelPath
  // therefore looks for NUL bytes before it calls this.
  return 0;
}

}  // namespace

bool IsSafeDataspaceName(std::string_view name) {
  const std::string_view n = base::TrimSpace(name);
  if (n.empty() || n == "." || n == "..") return false;
  return n.find('/') == std::string_view::npos && n.find('\\') == std::string_view::npos;
}

// The name is judged before the disk is touched. A missing root is created, but a missing data
// space is an error.
std::variant<std::string, schemas::MCPToolResult> ResolveDataspace(std::string_view name) {
  if (!IsSafeDataspaceName(name))
    return Failure("Invalid dataspace name " + base::Quote(name) + ".");
  const std::string root = GeneRootDir();
  if (root.empty()) return Failure("Data directory is not configured.");
  if (auto made = base::MakeDirs(root, 0750); !made.ok()) {
    return Failure("Cannot initialize dataspace root: " + made.error().message());
  }
  std::string folder = base::JoinPath({root, name});
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Failure("Dataspace " + base::Quote(name) + " does not exist.");
  }
  return folder;
}

base::Result<std::string> SanitizeRelPath(std::string_view path) {
  const std::string_view p = base::TrimSpace(path);
  if (p.empty()) return base::Error("empty path");
  if (p.find('\0') != std::string_view::npos) return base::Error("path contains null byte");
  if (char32_t cp = FirstMatching(p, IsControlOrFormat)) {
    return base::Error("path contains disallowed control character " + CodePoint(cp));
  }
  if (char32_t cp = FirstMatching(p, IsSeparatorLookalike)) {
    return base::Error("path contains disallowed unicode character " + CodePoint(cp) +
                       " that resembles a path separator");
  }
  if (p.front() == '/') return base::Error("path must be relative, not absolute");
  std::string cleaned = base::CleanPath(p);
  // After cleaning, a harmless detour is gone: b/../a has become a. A ".." that is still there
  // climbs above the start, as in ../x.
  if (cleaned == ".." || cleaned.starts_with("../") || cleaned.find("/../") != std::string::npos ||
      cleaned.ends_with("/..")) {
    return base::Error("path contains directory traversal");
  }
  if (cleaned == ".") return base::Error("path resolves to current directory");
  return cleaned;
}

// Blank and "." mean the data space itself. Other spellings that clean to "." are still refused by
// SanitizeRelPath.
base::Result<std::string> SanitizeOptionalRelPath(std::string_view path) {
  const std::string_view p = base::TrimSpace(path);
  if (p.empty() || p == ".") return std::string(".");
  return SanitizeRelPath(p);
}

// Both sides are resolved, because the base may itself be reached through a link and would then
// not match a resolved target. Both must exist, or realpath fails and the error is returned.
base::Result<std::string> EnsureResolvedWithin(const std::string& base, const std::string& target) {
  std::array<char, PATH_MAX> b{};
  std::array<char, PATH_MAX> t{};
  if (realpath(base.c_str(), b.data()) == nullptr) return base::Error(std::strerror(errno));
  if (realpath(target.c_str(), t.data()) == nullptr) return base::Error(std::strerror(errno));
  return base::EnsurePathWithin(b.data(), t.data());
}

base::Status EnsureAncestorsWithin(const std::string& base, const std::string& target) {
  std::string probe = base::DirName(base::CleanPath(target));
  struct stat st {};
  // Climbs to the nearest existing folder, for targets not yet created. lstat makes a dangling
  // link end the climb; resolving it then fails instead of the link being passed over.
  while (lstat(probe.c_str(), &st) != 0 && probe != "/" && probe != ".") {
    probe = base::DirName(probe);
  }
  auto resolved = EnsureResolvedWithin(base, probe);
  if (!resolved.ok()) return resolved.error();
  return base::Ok();
}

// Expects a cleaned path relative to the data space. .trash and .trash/x match, .trashcan does
// not.
bool IsTrashRelativePath(std::string_view rel) {
  const std::string_view p = base::TrimSpace(rel);
  return p == ".trash" || p.starts_with(".trash/");
}

base::Status EnsureUserVisiblePath(std::string_view rel, std::string_view label) {
  if (IsTrashRelativePath(rel)) {
    return base::Error(std::string(label) + " cannot target the reserved internal trash path");
  }
  return base::Ok();
}

}  // namespace dataspace
