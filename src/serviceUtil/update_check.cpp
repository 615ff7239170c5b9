/*
 * Asks an endpoint for the latest version and tells whether it is newer than the running one.
 * CheckForUpdates fetches the body and hands it to ParseLatestVersion, which checks every entry
 * before it gives out the version text; IsNewerVersion then compares the dotted numbers. A failure
 * on the way ends up in the result's error text and stops the check there. Nothing is kept between
 * calls.
 */
#include <cctype>

#include "base/context.h"
#include "platform/http/client.h"
#include "serviceUtil/util_service.h"

#ifndef ORLUNE_UPDATE_HOST
#define ORLUNE_UPDATE_HOST ""
#endif
#ifndef ORLUNE_DOWNLOAD_PAGE
#define ORLUNE_DOWNLOAD_PAGE ""
#endif

namespace serviceUtil {
namespace {

// The version answer is a few hundred bytes; more is not an answer.
constexpr std::size_t kMaxVersionBody = 1 << 20;

// The length is tested first, so callers may ask about positions past the end and get false.
bool IsDigits(std::string_view s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// "2006-01-02T15:04:05[.frac](Z|±hh:mm)", the form RFC 3339 gives times.
bool IsRfc3339(std::string_view s) {
  // The order matters: the length test comes before the first direct index. Twenty is the shortest
  // valid form, 19 characters of date and time plus "Z".
  if (!IsDigits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !IsDigits(s, 5, 2) || s[7] != '-' ||
      !IsDigits(s, 8, 2) || (s[10] != 'T' && s[10] != 't') || !IsDigits(s, 11, 2) || s[13] != ':' ||
      !IsDigits(s, 14, 2) || s[16] != ':' || !IsDigits(s, 17, 2))
    return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
      ++i;
    // A dot must be followed by at least one digit, so "10:04:05.Z" is refused.
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  // An offset such as "+01:00" is exactly six characters; testing that first keeps the reads at i
  // and i + 3 in range.
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && IsDigits(s, i + 1, 2) &&
         s[i + 3] == ':' && IsDigits(s, i + 4, 2);
}

// Every field is optional, but one that is present must have the right type.
base::Status CheckEntry(const base::Json& entry) {
  if (!entry.is_object()) return base::Error("entry is not an object");
  for (const char* key : {"filename", "md5", "ext", "platform", "timestamp"}) {
    if (entry.contains(key) && !entry[key].is_string())
      return base::Error(std::string("entry field ") + key + " is not text");
  }
  if (entry.contains("size") && !entry["size"].is_number_integer())
    return base::Error("entry field size is not an integer");
  // The loop above has already established that a present timestamp is text, which
  // get<std::string>() relies on.
  if (entry.contains("timestamp") && !IsRfc3339(entry["timestamp"].get<std::string>()))
    return base::Error("entry timestamp is not an RFC 3339 time: " +
                       entry["timestamp"].get<std::string>());
  return base::Ok();
}

// The `version` of a latest-version answer, after every entry has been checked.
base::Result<std::string> ParseLatestVersion(std::string_view body) {
  auto json = TRY(base::ParseJson(body));
  if (!json.is_object()) return base::Error("answer is not an object");
  // Stays empty when the answer has no version; ParseVersion then finds no number in it, and no
  // update is reported.
  std::string version;
  if (json.contains("version")) {
    if (!json["version"].is_string()) return base::Error("version is not text");
    version = json["version"].get<std::string>();
  }
  // A null list counts the same as a missing one.
  if (json.contains("entries") && !json["entries"].is_null()) {
    if (!json["entries"].is_array()) return base::Error("entries is not a list");
    for (const auto& entry : json["entries"])
      TRY(CheckEntry(entry));
  }
  return version;
}

}  // namespace

base::Json UpdateCheckResult::ToJson() const {
  base::Json out = {{"updateAvailable", update_available},
                    {"currentVersion", current_version},
                    {"latestVersion", latest_version}};
  if (!error.empty()) out["error"] = error;
  if (!download_page.empty()) out["downloadPage"] = download_page;
  return out;
}

UpdateEndpoint BuiltInUpdateEndpoint() {
  UpdateEndpoint endpoint;
  const std::string host = ORLUNE_UPDATE_HOST;
  if (!host.empty()) endpoint.base_url = "https://" + host;
  return endpoint;
}

std::string BuiltInDownloadPage() {
  return ORLUNE_DOWNLOAD_PAGE;
}

// Reads one number per turn and then drops it with its dot: "v2.10.0" gives {2, 10, 0}.
std::optional<std::vector<long long>> ParseVersion(const std::string& text) {
  std::string_view s = text;
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  std::vector<long long> parts;
  while (true) {
    std::size_t n = 0;
    long long value = 0;
    // At most nine digits are taken, which fits a long long with room to spare. A tenth digit is
    // then found where a dot should be, and the text is rejected.
    while (n < s.size() && n < 9 && std::isdigit(static_cast<unsigned char>(s[n])))
      value = value * 10 + (s[n++] - '0');
    // No digits at this point means empty text, a doubled dot as in "2..1", or a trailing dot as
    // in "2.1.".
    if (n == 0 || (n < s.size() && s[n] != '.')) return std::nullopt;
    parts.push_back(value);
    if (n == s.size()) return parts;
    s.remove_prefix(n + 1);
  }
}

bool IsNewerVersion(const std::string& latest, const std::string& current) {
  auto a = ParseVersion(latest);
  auto b = ParseVersion(current);
  if (!a || !b) return false;
  // The shorter version is padded with zeros so that "2.1" equals "2.1.0"; without this the longer
  // vector would compare as greater.
  a->resize(std::max(a->size(), b->size()));
  b->resize(a->size());
  return *a > *b;
}

UpdateCheckResult CheckForUpdates(const std::string& current_version,
                                  const UpdateEndpoint& endpoint) {
  UpdateCheckResult result;
  result.current_version = current_version;
  if (endpoint.base_url.empty()) {
    result.error = "update endpoint not configured";
    return result;
  }
  platform::http::ClientOptions client_options;
  client_options.ca_pem = endpoint.ca_pem;
  const platform::http::Client client(client_options);
  platform::http::RequestOptions options;
  options.timeout = endpoint.timeout;
  options.connect_timeout = endpoint.timeout;
  options.max_response_bytes = kMaxVersionBody;
  // The check trusts what it reads only over TLS, redirects included.
  options.allow_redirect = [](const std::string& url) -> base::Status {
    if (url.rfind("https://", 0) != 0) return base::Error("refusing a redirect off HTTPS");
    return base::Ok();
  };
  auto response =
      client.Do(base::Background(),
                {.method = "GET", .url = endpoint.base_url + kLatestVersionPath}, options);
  if (!response.ok()) {
    result.error = "failed to fetch version info: " + response.error().message();
    return result;
  }
  if (response->status != 200) {
    result.error = "unexpected status code: " + std::to_string(response->status);
    return result;
  }
  auto version = ParseLatestVersion(response->body);
  if (!version.ok()) {
    result.error = "failed to parse response: " + version.error().message();
    return result;
  }
  // Kept even when it is not newer or not a version at all, so the caller can still show what the
  // endpoint said.
  result.latest_version = *version;
  result.update_available = IsNewerVersion(*version, current_version);
  return result;
}

}  // namespace serviceUtil
