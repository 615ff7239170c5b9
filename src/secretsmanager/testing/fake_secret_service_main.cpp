// fake_secret_service: the scripted Secret Service of the tests as a program of its own, for
// end-to-end tests that start the app on a bus of their own.
//
//   fake_secret_service --address BUS_ADDRESS
//
// Prints "ready" once it owns org.freedesktop.secrets there. Commands on standard input,
// each answered by "ok" (the program ends when its input ends):
//   lock                      locks every collection and item: the next use prompts
//   prompt accept|dismiss|silent
//                             how prompts are answered ("silent": never)
//   prompts                   answers "prompts N": how many prompts were shown so far
//   await-prompt              waits until a prompt not awaited before is shown: "prompt PATH"
//   complete PATH accept|dismiss
//                             answers a prompt that was shown while prompts were silent
//   calls MEMBER              answers "calls N": how often MEMBER (such as ReadAlias) was called
//   await-calls MEMBER N      waits until MEMBER was called N times in all: "ok", or "timeout"
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "secretsmanager/testing/fake_secret_service.h"

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--address") address = argv[i + 1];
  }
  if (address.empty()) {
    std::fprintf(stderr, "usage: fake_secret_service --address BUS_ADDRESS\n");
    return 2;
  }
  auto started = secretsmanager::testing::FakeSecretService::Start(address);
  if (!started.ok()) {
    std::fprintf(stderr, "fake_secret_service: %s\n", started.error().message().c_str());
    return 1;
  }
  auto& service = **started;
  using Mode = secretsmanager::testing::FakeSecretService::PromptMode;
  Say("ready");
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "lock") {
      service.LockAll();
    } else if (line == "prompt accept") {
      service.SetPromptMode(Mode::kAccept);
    } else if (line == "prompt dismiss") {
      service.SetPromptMode(Mode::kDismiss);
    } else if (line == "prompt silent") {
      service.SetPromptMode(Mode::kSilent);
    } else if (line == "await-prompt") {
      Say("prompt " + service.WaitForPrompt());
      continue;
    } else if (line.rfind("complete ", 0) == 0) {
      const std::string rest = line.substr(9);
      const auto space = rest.find(' ');
      service.CompletePrompt(rest.substr(0, space),
                             space != std::string::npos && rest.substr(space + 1) == "dismiss");
    } else if (line.rfind("calls ", 0) == 0) {
      const std::string member = line.substr(6);
      std::size_t n = 0;
      for (const auto& call : service.Calls())
        n += call == member ? 1 : 0;
      Say("calls " + std::to_string(n));
      continue;
    } else if (line.rfind("await-calls ", 0) == 0) {
      std::istringstream words(line.substr(12));
      std::string member;
      std::size_t n = 0;
      words >> member >> n;
      Say(service.WaitForCalls(member, n) ? "ok" : "timeout");
      continue;
    } else if (line == "prompts") {
      std::size_t shown = 0;
      for (const auto& call : service.Calls())
        shown += call == "Prompt" ? 1 : 0;
      Say("prompts " + std::to_string(shown));
      continue;
    } else if (!line.empty()) {
      Say("unknown command: " + line);
      continue;
    }
    Say("ok");
  }
  return 0;
}
