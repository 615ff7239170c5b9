#include "genemanager/oauth2/form.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "base/text.h"
#include "platform/crypto/crypto.h"

namespace genemanager::oauth2 {
namespace {

bool HasControlOrSpace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as control characters
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first &&
         (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

struct Parsed {
  std::string scheme;
  std::string host;
  std::string port;
};

// The parts of "scheme://[userinfo@]host[:port][/path...]" a sign-in needs.
base::Result<Parsed> ParseURL(std::string_view url) {
  const std::string quoted = "parse " + base::ToJsonText(base::Json(std::string(url))) + ": ";
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
      }))
    return base::Error(quoted + "net/url: invalid control character in URL");
  Parsed out;
  const std::size_t colon = url.find(':');
  const std::size_t stop = url.find_first_of("/?#");
  if (colon == 0) return base::Error(quoted + "missing protocol scheme");
  std::string_view rest = url;
  // A colon ends a scheme only when it comes before the first '/', '?' or '#'. In "/a:b" the slash
  // at 0 precedes the colon at 2, so there is no scheme, while "localhost:8765" yields the scheme
  // "localhost".
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
    const std::string_view scheme = url.substr(0, colon);
    bool valid = true;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      valid = valid && IsSchemeChar(scheme[i], i == 0);
    if (!valid) return base::Error(quoted + "first path segment in URL cannot contain colon");
    out.scheme = std::string(scheme);
    rest = url.substr(colon + 1);
  }
  // Without "//" there is no authority, so host and port stay empty and the caller has to reject
  // that.
  if (rest.substr(0, 2) != "//") return out;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the userinfo: "a@b@host:1" leaves "host:1".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Error(quoted + "missing ']' in host");
    // "[::1]:80" gives the host "::1" and the port "80"; the colons inside the brackets rule out
    // the split at the last colon used below.
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':')
      return base::Error(quoted + "invalid port \"" + std::string(after) + "\" after host");
    if (!after.empty()) port = after.substr(1);
  } else {
    const std::size_t last = authority.rfind(':');
    // Without a colon `last` is npos, and substr takes the whole authority as the host.
    out.host = std::string(authority.substr(0, last));
    if (last != std::string_view::npos) port = authority.substr(last + 1);
  }
  // An empty port passes here, so "host:" parses like "host" and LoopbackAddress reports the
  // missing port.
  if (!std::all_of(port.begin(), port.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
    return base::Error(quoted + "invalid port \":" + std::string(port) + "\" after host");
  out.port = std::string(port);
  return out;
}

void Print(const base::Json& value, std::string& out) {
  static const std::set<std::string, std::less<>> kSecret = {"access_token", "refresh_token",
                                                             "id_token"};
  if (value.is_object()) {
    out += "map[";
    bool first = true;
    // nlohmann's object keeps its keys sorted.
    for (const auto& [key, member] : value.items()) {
      if (!first) out += " ";
      first = false;
      out += key + ":";
      // The key is tested before its value is visited, so a token is withheld at any depth and
      // whatever its JSON type.
      if (kSecret.count(key) != 0) {
        out += "[redacted]";
      } else {
        Print(member, out);
      }
    }
    out += "]";
  } else if (value.is_array()) {
    out += "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += " ";
      Print(value[i], out);
    }
    out += "]";
  } else if (value.is_string()) {
    out += value.get<std::string>();
  } else if (value.is_number_float()) {
    char buf[64];
    // to_chars writes the shortest text that reads back as the same double, independent of the
    // locale. On an error nothing is appended.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.get<double>());
    out.append(buf, ec == std::errc() ? end : buf);
  } else if (value.is_null()) {
    out += "<nil>";
  } else {
    out += value.dump();
  }
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  return base::QueryEscape(text);
}

std::string EncodeForm(FormFields fields) {
  // The sort is stable, so fields with equal keys keep the caller's order. It compares the raw
  // keys, before escaping.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : fields) {
    // After the first field `out` holds at least its "=", so this test works even for an empty
    // key.
    if (!out.empty()) out += '&';
    out += QueryEscape(key) + "=" + QueryEscape(value);
  }
  return out;
}

std::string Base64URL(platform::crypto::ByteView bytes) {
  std::string text = platform::crypto::Base64Encode(bytes);
  // 32 bytes encode to 44 characters ending in one '=', which leaves 43.
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

base::Result<std::string> LoopbackAddress(std::string_view callback_url) {
  auto parsed = ParseURL(callback_url);
  if (!parsed.ok()) return base::Error("invalid callback URL: " + parsed.error().message());
  // The scheme is checked first, so "localhost:8765" is reported for its scheme "localhost" and
  // not for its missing host.
  if (base::ToLowerASCII(parsed->scheme) != "http")
    return base::Error("unsupported callback URL scheme: " + parsed->scheme);
  if (parsed->host.empty()) return base::Error("callback URL must include a host");
  if (parsed->port.empty()) return base::Error("callback URL must include a port");
  // The redirect carries the code; only this machine may receive it.
  const std::string host = base::ToLowerASCII(parsed->host);
  if (host != "localhost" && host != "127.0.0.1")
    return base::Error("failed to listen: listen tcp " + parsed->host + ":" + parsed->port +
                       ": not the loopback address 127.0.0.1");
  // The numeric address replaces "localhost", so no name lookup decides where the listener binds.
  // Path and userinfo are dropped.
  return "127.0.0.1:" + parsed->port;
}

bool IsBrowserAddress(std::string_view url) {
  if (HasControlOrSpace(url)) return false;
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string scheme = base::ToLowerASCII(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view rest = url.substr(sep + 3);
  return !rest.empty() && std::string_view("/?#@:").find(rest.front()) == std::string_view::npos;
}

std::string PrintedAnswer(const base::Json& value) {
  std::string out;
  Print(value, out);
  return out;
}

}  // namespace genemanager::oauth2
