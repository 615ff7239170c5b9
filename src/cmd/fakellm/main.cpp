// fakellm: the scripted fake LLM service as a program. Reads a JSON script
// (a file, or "-" for standard input), serves it on 127.0.0.1 at a free port,
// prints the port on the first line of standard output and then each request
// as one JSON line, until SIGINT or SIGTERM. With a script file, each line read
// from standard input names a gate whose waiting streams go on (StreamStep::gate).
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "base/json.h"
#include "providers/testing/fake_server.h"

namespace {

int Fail(const std::string& message) {
  std::cerr << "fakellm: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  if (argc != 2) return Fail("usage: fakellm SCRIPT.json | -");
  const std::string path = argv[1];
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot read " + path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto script = base::ParseJson(text);
  if (!script.ok()) return Fail(script.error().message());

  auto server = providers::testing::FakeServer::Start();
  if (!server.ok()) return Fail(server.error().message());
  if (auto loaded = (*server)->ScriptJson(*script); !loaded.ok())
    return Fail(loaded.error().message());
  std::mutex out_mu;
  (*server)->OnRequest([&out_mu](const providers::testing::RecordedRequest& r) {
    base::Json headers = base::Json::array();
    for (const auto& [name, value] : r.headers)
      headers.push_back({name, value});
    base::Json line = {{"method", r.method},
                       {"path", r.path},
                       {"query", r.query},
                       {"headers", headers},
                       {"body", r.body}};
    std::lock_guard lock(out_mu);
    std::cout << base::ToJsonText(line, base::HtmlEscape::kNo) << std::endl;
  });
  {
    std::lock_guard lock(out_mu);
    std::cout << (*server)->port() << std::endl;
  }
  if (path != "-") {
    // Detached: it may sit in a read until the process ends.
    std::thread([server = server->get()] {
      for (std::string gate; std::getline(std::cin, gate);)
        server->Release(gate);
    }).detach();
  }
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
