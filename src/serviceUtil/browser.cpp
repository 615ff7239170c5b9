#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "serviceUtil/util_service.h"

extern char** environ;

namespace serviceUtil {

std::optional<std::string> RefuseBrowserURL(const std::string& url) {
  if (!url.empty() && url.front() == '-') return "refusing to open an address starting with \"-\"";
  const auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    return "refusing to open an address that is not http, https or mailto";
  return std::nullopt;
}

base::Status BrowserLauncher::Open(const std::string& url) {
  if (auto refusal = RefuseBrowserURL(url)) return base::Error(*refusal);
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); rc != 0)
    return base::Error(std::string("start xdg-open: ") + std::strerror(rc));
  {
    std::lock_guard lock(children_->mu);
    ++children_->running;
  }
  // Not waited for by the caller; a thread of its own collects the exit status, so no
  // zombie is left behind however long the launcher runs.
  std::thread([children = children_, pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(children->mu);
    --children->running;
    children->cv.notify_all();
  }).detach();
  return base::Ok();
}

void BrowserLauncher::WaitForChildren() {
  std::unique_lock lock(children_->mu);
  children_->cv.wait(lock, [&] { return children_->running == 0; });
}

}  // namespace serviceUtil
