#include "genemanager/host/url_policy.h"

#include <cctype>
#include <vector>

#include "genemanager/call_context.h"
#include "genemanager/host/regex_cache.h"

namespace genemanager::host {
namespace {

constexpr std::string_view kMask = "xxxxx";

// The string elements of a list member, in order; anything else counts as empty.
std::vector<std::string> Patterns(const base::Json& permissions, std::string_view key) {
  std::vector<std::string> patterns;
  auto it = permissions.find(key);
  if (it == permissions.end() || !it->is_array()) return patterns;
  for (const base::Json& element : *it) {
    if (element.is_string()) patterns.push_back(element.get<std::string>());
  }
  return patterns;
}

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& target) {
  for (const std::string& pattern : patterns) {
    RegexPtr re = getOrCompileRegex(pattern);
    if (re && re->Search(target)) return true;
  }
  return false;
}

// Replaces [begin, end) of `text` with the mask when it is not empty.
void MaskRange(std::string& text, std::size_t begin, std::size_t end) {
  if (end > begin) text.replace(begin, end - begin, kMask);
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// "password=…", "pwd=…", "passwd=…" anywhere (key-value strings, query
// parameters); a value ends at white space, ";" or "&", or is quoted with '.
void MaskKeyValues(std::string& text) {
  std::size_t pos = 0;
  while ((pos = text.find('=', pos)) != std::string::npos) {
    std::size_t key_begin = pos;
    while (key_begin > 0 && (std::isalnum(static_cast<unsigned char>(text[key_begin - 1])) ||
                             text[key_begin - 1] == '_')) {
      --key_begin;
    }
    const std::string_view key(text.data() + key_begin, pos - key_begin);
    std::size_t value_begin = pos + 1;
    while (value_begin < text.size() && text[value_begin] == ' ')
      ++value_begin;
    if (!IEquals(key, "password") && !IEquals(key, "pwd") && !IEquals(key, "passwd")) {
      pos = value_begin;
      continue;
    }
    std::size_t value_end = value_begin;
    if (value_begin < text.size() && text[value_begin] == '\'') {
      value_end = value_begin + 1;
      while (value_end < text.size() && text[value_end] != '\'') {
        if (text[value_end] == '\\') ++value_end;
        ++value_end;
      }
      value_end = std::min(value_end + 1, text.size());
    } else {
      while (value_end < text.size() && text[value_end] != ' ' && text[value_end] != ';' &&
             text[value_end] != '&' && text[value_end] != '\t') {
        ++value_end;
      }
    }
    MaskRange(text, value_begin, value_end);
    pos = value_begin + (value_end > value_begin ? kMask.size() : 0);
  }
}

}  // namespace

std::string MaskTargetPassword(std::string_view target) {
  std::string text(target);
  const std::size_t scheme = text.find("://");
  std::size_t userinfo_begin = 0;
  std::size_t at = std::string::npos;
  if (scheme != std::string::npos) {
    // scheme://user:password@host/...: the authority ends at the path, query or fragment.
    userinfo_begin = scheme + 3;
    const std::size_t authority_end = text.find_first_of("/?#", userinfo_begin);
    const std::size_t last = authority_end == std::string::npos ? text.size() : authority_end;
    const std::size_t found = text.rfind('@', last == 0 ? 0 : last - 1);
    if (found != std::string::npos && found >= userinfo_begin && found < last) at = found;
  } else {
    // user:password@tcp(host)/db: the database name follows the last "/".
    const std::size_t slash = text.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      const std::size_t found = text.rfind('@', slash - 1);
      if (found != std::string::npos && text.find('=') > found) at = found;
    }
  }
  if (at != std::string::npos) {
    const std::size_t colon = text.find(':', userinfo_begin);
    if (colon != std::string::npos && colon < at) MaskRange(text, colon + 1, at);
  }
  MaskKeyValues(text);
  return text;
}

std::pair<std::string, bool> CheckURLPermission(const base::ContextPtr& ctx,
                                                const std::string& target, DebugObject* trace) {
  const auto metadata = ToolMetadataFromContext(ctx);
  if (!metadata) return {target, true};
  const auto it = metadata->find("permissions");
  if (it == metadata->end() || !it->second.is_object()) return {target, true};
  const base::Json& permissions = it->second;

  const auto policy = permissions.find("approval_policy");
  const bool default_deny =
      policy != permissions.end() && policy->is_string() && policy->get<std::string>() == "deny";
  if (default_deny) {
    if (AnyMatches(Patterns(permissions, "url_allowlist"), target)) return {target, true};
    if (trace != nullptr) {
      trace->LogMessage("URL blocked by permission (default deny, not in allowlist): " +
                        MaskTargetPassword(target));
    }
    return {std::string(kBlockedTarget), false};
  }
  if (!AnyMatches(Patterns(permissions, "url_denylist"), target)) return {target, true};
  if (trace != nullptr) {
    trace->LogMessage("URL blocked by permission (default allow, in denylist): " +
                      MaskTargetPassword(target));
  }
  return {std::string(kBlockedTarget), false};
}

}  // namespace genemanager::host
