#include "platform/mcp/testing/sdk_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace platform::mcp::testing {
namespace {
constexpr std::string_view kEndpoint = "/mcp";
}

std::string SdkServerScript() {
  const char* root = std::getenv("ORLUNE_SOURCE_DIR");
  return std::string(root ? root : ".") + "/tests/mcp-servers/ts_server.mjs";
}

SdkHttpServer::SdkHttpServer(SdkHttpSetUp set_up) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {"node", SdkServerScript(), "--http"};
  if (set_up == SdkHttpSetUp::kResumable) args.emplace_back("--resumable");
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    close(out[0]);
    return;
  }
  // The first line says where it listens.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n')
    line += c;
  close(out[0]);
  if (line.rfind("listening ", 0) == 0) {
    url_ = "http://127.0.0.1:" + line.substr(10) + std::string(kEndpoint);
  }
}

SdkHttpServer::~SdkHttpServer() {
  Kill();
}

void SdkHttpServer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string SdkHttpServer::origin() const {
  return url_.empty() ? url_ : url_.substr(0, url_.size() - kEndpoint.size());
}

}  // namespace platform::mcp::testing
