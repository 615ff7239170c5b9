/*
 * Runs a scripted model server as a child process and talks to it over two pipes. The script goes
 * to the child in a temporary file; the child's standard output carries its port on the first line
 * and then one JSON line per request, while gate names go to its standard input. Start must come
 * first, since the port and both pipes are set there. Stop ends the child but leaves the output
 * pipe open, so requests already logged can still be read.
 */
#include "cmd/orlune/testing/fake_llm.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/text.h"

extern char** environ;

namespace orlune::pagetest {

FakeLLM::~FakeLLM() {
  Stop();
  if (gates_ >= 0) ::close(gates_);
  if (out_) ::fclose(out_);
  if (!script_path_.empty()) ::unlink(script_path_.c_str());
}

bool FakeLLM::Start(const std::string& program, const base::Json& script) {
  // From a file, so that standard input stays free for the gates.
  char path[] = "/tmp/orlune-fakellm-XXXXXX";
  const int file = ::mkstemp(path);
  if (file < 0) return false;
  script_path_ = path;
  const std::string text = script.dump();
  // A short write counts as failure too, so the child is not started on a cut-off script.
  const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(file);
  if (!written) return false;

  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes are close-on-exec, but the copies made on 0 and 1 are not, so the child keeps just
  // these two ends.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string name = program;
  char* argv[] = {name.data(), path, nullptr};
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  // The parent then gives up the child's ends. With out[1] still open here, reading would not meet
  // end of file after the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  gates_ = in[1];
  out_ = ::fdopen(out[0], "r");
  // Unbuffered, so that a poll of the pipe tells whether the next character is there.
  if (out_) std::setvbuf(out_, nullptr, _IONBF, 0);
  if (spawned != 0) {
    pid_ = -1;
    return false;
  }
  // Line waits for the port, so a positive number also shows that the child is running; an empty
  // line gives 0 and Start fails.
  port_ = std::atoi(Line().c_str());
  return port_ > 0;
}

void FakeLLM::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string FakeLLM::Line() {
  // Like every wait of the kit, a line that does not come ends the wait within 30 s: a
  // request the app never sends must fail the test, not hang it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string line;
  while (out_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = ::fileno(out_), .events = POLLIN, .revents = 0};
    // The deadline covers the whole line, not each character, and a timeout drops what was
    // gathered so far.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
    const int c = std::fgetc(out_);
    if (c == EOF || c == '\n') break;
    line += static_cast<char>(c);
  }
  return line;
}

base::Json FakeLLM::NextRequest() {
  auto r = base::ParseJson(Line());
  return r.ok() ? *r : base::Json();
}

bool FakeLLM::Release(const std::string& gate) {
  const std::string line = gate + "\n";
  return gates_ >= 0 &&
         ::write(gates_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::vector<std::string> FakeLLM::Header(const base::Json& request, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& h : request.value("headers", base::Json::array())) {
    if (base::EqualFoldASCII(h[0].get<std::string>(), name)) values.push_back(h[1]);
  }
  return values;
}

}  // namespace orlune::pagetest
