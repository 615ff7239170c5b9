/*
 * Checks an address by its scheme, then hands it to the desktop's launcher as a single argument.
 * OpenUrl returns RefuseUrl's reason as an error before any process is started. Otherwise it
 * spawns the launcher and detaches it, so this call does not wait and a background thread does the
 * reaping.
 */
#include <algorithm>

#include "base/text.h"
#include "platform/process/process.h"

namespace platform::process {
namespace {

// "http, https or mailto"
std::string SchemeList(std::initializer_list<std::string_view> schemes) {
  std::string out;
  std::size_t i = 0;
  for (const std::string_view scheme : schemes) {
    // Of three schemes the second gets ", " and the third " or "; of two, the second already gets
    // " or ".
    if (i > 0) out += i + 1 == schemes.size() ? " or " : ", ";
    out += scheme;
    ++i;
  }
  return out;
}

}  // namespace

std::optional<std::string> RefuseUrl(std::string_view url,
                                     std::initializer_list<std::string_view> schemes) {
  if (!url.empty() && url.front() == '-') return "refusing to open an address starting with \"-\"";
  const auto colon = url.find(':');
  // Without a colon the scheme is empty, so "example.org" matches none of "http", "https" and
  // "mailto".
  const std::string scheme =
      base::ToLowerASCII(colon == std::string_view::npos ? "" : url.substr(0, colon));
  if (std::ranges::find(schemes, std::string_view(scheme)) == schemes.end())
    return "refusing to open an address that is not " + SchemeList(schemes);
  return std::nullopt;
}

base::Status OpenUrl(const std::string& url, std::initializer_list<std::string_view> schemes,
                     std::function<void()> on_exit) {
  if (auto refusal = RefuseUrl(url, schemes)) return base::Error(*refusal);
  auto child = Spawn(Spec{.argv = {"xdg-open", url}, .stdout_fd = kInherit, .stderr_fd = kInherit});
  if (!child.ok()) return base::Error("start xdg-open: " + child.error().message());
  child->Detach(std::move(on_exit));
  return base::Ok();
}

}  // namespace platform::process
