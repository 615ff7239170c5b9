/*
 * Describes the running Linux system from its release files and the kernel's version text.
 * GetOSInfoLinux takes what it can from os-release, then fills the fields still empty from
 * lsb-release, with ParseKeyValues reading both. CurrentOSInfo keeps the result of one such run
 * for the life of the process.
 */
#include <algorithm>
#include <cctype>
#include <regex>

#include "base/path.h"
#include "machineid/machineid.h"

namespace machineid {
namespace {

// Chosen by the preprocessor, so it names the build target: a 32-bit x86 build reports "386" on a
// 64-bit kernel too.
constexpr const char* BuildArchitecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

// The first source with a non-empty value wins. A key present with an empty value leaves the field
// open for a later source.
void FillIfEmpty(std::string& field, const std::map<std::string, std::string>& values,
                 const char* key) {
  if (!field.empty()) return;
  if (auto it = values.find(key); it != values.end()) field = it->second;
}

}  // namespace

base::Result<std::string> ReadFirstAvailable(const std::vector<std::string>& paths) {
  std::optional<base::Error> first;
  for (const auto& path : paths) {
    auto content = base::ReadFile(path);
    if (content.ok()) return content;
    // Keeps the first failure; a later path that reads still wins. An empty list has no failure to
    // return and gets its own error below.
    if (!first) first = std::move(content).error();
  }
  if (!first) return base::Error("no file to read");
  return *first;
}

std::map<std::string, std::string> ParseKeyValues(std::string_view text) {
  // "." of the original pattern never crosses a line break but does match a
  // carriage return, hence [^\n].
  static const std::regex kPair(R"re(\b([^\n]+)="?([^"\n]*)"?)re");
  std::map<std::string, std::string> out;
  // The match iterator refers to the string it searches, so this copy must outlive the loop.
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kPair); it != std::sregex_iterator();
       ++it) {
    out[(*it)[1].str()] = (*it)[2].str();
  }
  return out;
}

bool CheckWSL(const std::string& proc_version_path) {
  auto content = base::ReadFile(proc_version_path);
  // An unreadable file counts as not being WSL and isn't reported.
  if (!content.ok()) return false;
  std::string lower = *content;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("microsoft") != std::string::npos || lower.find("wsl") != std::string::npos;
}

std::pair<OSInfo, base::Status> GetOSInfoLinux(const SystemSources& sources) {
  OSInfo info;
  info.family = "linux";
  info.architecture = BuildArchitecture();
  // Must be known before the name is read from os-release, since the suffix depends on it.
  info.is_wsl = CheckWSL(sources.proc_version);

  auto os_release = base::ReadFile(sources.os_release);
  if (os_release.ok()) {
    auto values = ParseKeyValues(*os_release);
    FillIfEmpty(info.id, values, "ID");
    FillIfEmpty(info.version, values, "VERSION_ID");
    if (info.name.empty()) {
      if (auto it = values.find("NAME"); it != values.end()) {
        info.name = info.is_wsl ? it->second + " (WSL)" : it->second;
      }
    }
    FillIfEmpty(info.codename, values, "VERSION_CODENAME");
  }
  // Read even when os-release was complete, because single fields such as the codename may still
  // be empty.
  auto lsb_release = base::ReadFile(sources.lsb_release);
  if (lsb_release.ok()) {
    auto values = ParseKeyValues(*lsb_release);
    FillIfEmpty(info.id, values, "DISTRIB_ID");
    FillIfEmpty(info.version, values, "DISTRIB_RELEASE");
    FillIfEmpty(info.codename, values, "DISTRIB_CODENAME");
    FillIfEmpty(info.name, values, "DISTRIB_DESCRIPTION");
  }
  // One readable file is enough for success. When both fail the error is that of lsb-release, and
  // info still carries the family, architecture and WSL flag.
  if (!os_release.ok() && !lsb_release.ok()) return {info, std::move(lsb_release).error()};
  return {info, base::Ok()};
}

const OSInfo& CurrentOSInfo() {
  // A function-local static is initialised once, even with concurrent first calls. The status is
  // dropped, so unreadable release files show up here only as empty fields.
  static const OSInfo info = GetOSInfoLinux().first;
  return info;
}

}  // namespace machineid
