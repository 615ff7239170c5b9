// The base-URL forms under which the capability registry files its providers.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "providers/capability_registry.h"

namespace providers {
namespace {

// path is a view into the text given to SplitUrl and must not outlive it; scheme and host are
// copies of their own. path is either empty or starts with "/".
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, with the port
  std::string_view path;
};

// ASCII only and free of the locale, so the bytes of a multi-byte UTF-8 character pass through
// unchanged.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

bool IsSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Only URLs with a scheme and a host count; everything else is left to the
// callers' fallbacks.
std::optional<UrlParts> SplitUrl(std::string_view url) {
  url = url.substr(0, url.find('#'));
  url = url.substr(0, url.find('?'));
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(url[i], i == 0)) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  // "localhost:8080/v1" gets this far with "localhost" as its scheme and is turned away here.
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // User information is dropped, so it never reaches a result: "u:p@h:80" leaves "h:80". The
  // search stays within the authority, so an "@" in the path does no harm.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty() || authority.find_first_of(" \t") != std::string_view::npos) {
    return std::nullopt;
  }
  UrlParts parts{Lowered(url.substr(0, colon)), Lowered(authority), {}};
  if (slash != std::string_view::npos) parts.path = rest.substr(slash);
  return parts;
}

// An absolute path with repeated "/" collapsed and "." and ".." resolved; ".."
// never climbs above the root.
std::string CleanPath(std::string_view path) {
  // "/a//b/../v1/" becomes "/a/v1": the empty segment is skipped, ".." takes "b" away again, and
  // the trailing slash leaves no segment behind.
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    out += segment;
  }
  return out;  // empty for the root
}

// The port stays as written, even a default one, so "h" and "h:443" remain different keys.
std::string Join(const UrlParts& parts, std::string_view path) {
  return parts.scheme + "://" + parts.host + CleanPath(path);
}

std::string_view WithoutOneTrailingSlash(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

}  // namespace

std::string NormalizeCapabilityBaseURL(std::string_view url) {
  url = base::TrimSpace(url);
  if (url.empty()) return "";
  const auto parts = SplitUrl(url);
  if (!parts) {
    while (url.ends_with('/'))
      url.remove_suffix(1);
    return std::string(url);
  }
  return Join(*parts, parts->path);
}

// Empty means there is no shorter form, whether the URL did not split or its path has no version
// at the end.
std::string TrimTerminalVersionSegment(std::string_view url) {
  const auto parts = SplitUrl(base::TrimSpace(url));
  if (!parts) return "";
  std::string_view path = WithoutOneTrailingSlash(parts->path);
  // The leading "/" makes the ending match a whole segment: "/api/v1" qualifies, "/apiv1" does
  // not. One segment at most is removed.
  for (const std::string_view ending : {"/v1", "/v1beta"}) {
    if (path.ends_with(ending)) {
      path.remove_suffix(ending.size());
      return Join(*parts, path);
    }
  }
  return "";
}

std::string DeriveCapabilityBaseURLFromModelsEndpoint(std::string_view url) {
  url = base::TrimSpace(url);
  if (url.empty()) return "";
  const auto parts = SplitUrl(url);
  if (!parts) return "";
  std::string_view path = WithoutOneTrailingSlash(parts->path);
  // "/catalog/models" must stand before "/models", which also matches it and would leave
  // "/catalog" behind. A path with none of these endings is kept whole.
  for (const std::string_view ending : {"/catalog/models", "/api/tags", "/models"}) {
    if (path.ends_with(ending)) {
      path.remove_suffix(ending.size());
      break;
    }
  }
  return Join(*parts, path);
}

// Each URL gives its normal form and, if it ends in a version, the form without it. Sorting makes
// the result independent of the input order.
std::vector<std::string> ExpandCapabilityBaseURLAliases(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  const auto add = [&out](std::string url) {
    if (!url.empty() && std::find(out.begin(), out.end(), url) == out.end()) {
      out.push_back(std::move(url));
    }
  };
  for (const auto& url : urls) {
    std::string normalized = NormalizeCapabilityBaseURL(url);
    // Must be computed before normalized is moved from.
    std::string versionless = TrimTerminalVersionSegment(normalized);
    add(std::move(normalized));
    add(std::move(versionless));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace providers
