/*
 * Judges by text alone, without resolving names, whether an origin, a Host value or a listening
 * address is loopback, and looks for relay headers. An origin loses its scheme and is then judged
 * as a host, which must equal one of three spellings once its port is split off. Listening
 * addresses take a separate, wider rule that accepts hosts beginning with "127.".
 */
#include "mcpservermanager/origin.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace mcpservermanager {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "name", "name:port", "[v6]" or "[v6]:port" split into the name (brackets kept) and the
// port part (":" included); none when the text is not of that form.
bool SplitHost(std::string_view text, std::string_view& host, std::string_view& port) {
  // Both views point into the caller's text and are set even when the result is false, so the
  // result must be tested first.
  host = text;
  port = {};
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(0, close + 1);
    port = text.substr(close + 1);
  } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    // A bare "::1" gives an empty host and the port "::1", which the digit test refuses.
    host = text.substr(0, colon);
    port = text.substr(colon);
  }
  if (port.empty()) return true;
  // The size includes the colon: 2 to 6 means one to five digits.
  if (port.front() != ':' || port.size() < 2 || port.size() > 6) return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLoopbackName(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

bool IsLoopbackOrigin(std::string_view origin) {
  const std::string o = Lower(origin);
  std::string_view rest;
  if (o.rfind("http://", 0) == 0) {
    // The view points into the local copy, which lives until the check below returns.
    rest = std::string_view(o).substr(7);
  } else if (o.rfind("https://", 0) == 0) {
    rest = std::string_view(o).substr(8);
  } else {
    return false;
  }
  return IsLoopbackHost(rest);
}

bool IsLoopbackHost(std::string_view host_header) {
  const std::string h = Lower(host_header);
  std::string_view host, port;
  return SplitHost(h, host, port) && IsLoopbackName(host);
}

std::string_view RelayMark(const platform::http::Headers& headers) {
  for (std::string_view name : {"Via", "Forwarded", "X-Forwarded-For"})
    if (headers.Has(name)) return name;
  return {};
}

bool IsLoopbackBind(std::string_view address) {
  const std::string a = Lower(address);
  // The last colon is taken so that "[::1]:42600" keeps its address whole. ":42600" gives an empty
  // host, which is not loopback.
  const std::size_t colon = a.rfind(':');
  std::string host = colon == std::string::npos ? a : a.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace mcpservermanager
