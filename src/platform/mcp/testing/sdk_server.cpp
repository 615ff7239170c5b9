/*
 * Starts a node process running the test server script and ties its life to an object that kills
 * and reaps it. The HTTP variant learns the port from the first line the server prints; the stdio
 * variant keeps the parent's pipe ends for the caller. If a pipe or the process cannot be made,
 * the constructors return early and leave the members at their "not started" values.
 */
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

namespace {

// Starts node with the server script and `flags`, its standard input (when `in` is not
// -1) and output on the given descriptors; -1 when it cannot start.
pid_t StartServer(std::vector<std::string> flags, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes are close-on-exec, but descriptors made by dup2 are not, so the child keeps its
  // standard streams and loses the other pipe ends.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  std::vector<std::string> args = {"node", SdkServerScript()};
  args.insert(args.end(), flags.begin(), flags.end());
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  // The pointers refer into args, which must stay unchanged until the spawn; the array has to end
  // with a null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

SdkHttpServer::SdkHttpServer(SdkHttpSetUp set_up) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  std::vector<std::string> flags = {"--http"};
  if (set_up == SdkHttpSetUp::kResumable) flags.emplace_back("--resumable");
  if (set_up == SdkHttpSetUp::kGrowing) flags.emplace_back("--grow");
  pid_ = StartServer(std::move(flags), -1, out[1]);
  // With the parent's write end closed, a server that exits before printing ends the read loop
  // below instead of blocking it.
  close(out[1]);
  if (pid_ < 0) {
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
  // Lets the destructor run after an explicit Kill without signalling a pid that may have been
  // reused.
  pid_ = -1;
}

SdkGrowingStdioServer::SdkGrowingStdioServer() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  pid_ = StartServer({"--grow"}, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  if (pid_ < 0) {
    close(in[1]);
    close(out[0]);
    return;
  }
  // Closing this end is left to the caller; the destructor closes only from_server_.
  to_server_ = in[1];
  from_server_ = out[0];
}

SdkGrowingStdioServer::~SdkGrowingStdioServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (from_server_ >= 0) close(from_server_);
}

std::string SdkHttpServer::origin() const {
  // Cuts the endpoint path off the end; an empty url has nothing to cut and is returned as it is.
  return url_.empty() ? url_ : url_.substr(0, url_.size() - kEndpoint.size());
}

}  // namespace platform::mcp::testing
