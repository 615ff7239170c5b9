/*
 * Joins a path to a base URL by resolving both as one list of segments, while host, query and
 * fragment are carried over from the base unchanged.
 */
#include <string>
#include <vector>

#include "base/text.h"
#include "providers/clients/clients.h"

namespace clients {

base::Result<std::string> JoinURLPath(std::string_view base, std::string_view path) {
  const std::size_t scheme_end = base.find("://");
  const std::string_view scheme =
      scheme_end == std::string_view::npos ? "" : base.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") {
    return base::Error("parse " + base::Quote(base) + ": not an absolute http or https URL");
  }
  const std::size_t host_start = scheme_end + 3;
  std::size_t path_start = base.find_first_of("/?#", host_start);
  if (path_start == std::string_view::npos) path_start = base.size();
  if (path_start == host_start) return base::Error("parse " + base::Quote(base) + ": no host");
  std::size_t rest_start = base.find_first_of("?#", path_start);
  if (rest_start == std::string_view::npos) rest_start = base.size();

  std::vector<std::string_view> segments;
  // Empty and "." segments vanish, and ".." removes the one before it but never climbs above the
  // host. The segments are views into the arguments and are copied only when `out` is built.
  auto add = [&](std::string_view p) {
    std::size_t i = 0;
    while (i <= p.size()) {
      std::size_t j = p.find('/', i);
      if (j == std::string_view::npos) j = p.size();
      const std::string_view seg = p.substr(i, j - i);
      if (seg == "..") {
        if (!segments.empty()) segments.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segments.push_back(seg);
      }
      i = j + 1;
    }
  };
  const std::string_view base_path = base.substr(path_start, rest_start - path_start);
  add(base_path);
  add(path);
  std::string out(base.substr(0, path_start));
  for (std::string_view seg : segments) {
    out += '/';
    out += seg;
  }
  const std::string_view last = path.empty() ? base_path : path;
  if (segments.empty() || (!last.empty() && last.back() == '/')) out += '/';
  out += base.substr(rest_start);
  return out;
}

}  // namespace clients
