// The desktop's browser launcher.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "genemanager/oauth2/form.h"
#include "genemanager/oauth2/oauth2.h"

extern char** environ;

namespace genemanager {

base::Status OpenBrowserWithXdgOpen(const std::string& url) {
  // The sign-ins check this too; the launcher is the last place a file: URL
  // or an option could still slip through.
  if (!oauth2::IsBrowserAddress(url))
    return base::Error("refusing to open an address that is not http or https");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  std::string arg = url;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Error(std::string("exec: \"xdg-open\": ") + std::strerror(rc));
  // Reaped in the background: the launcher may wait for the browser.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return base::Ok();
}

}  // namespace genemanager
