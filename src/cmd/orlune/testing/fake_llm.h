// fakellm as a child process for page tests: it serves a script on 127.0.0.1 and reports
// each request it receives; a test lets gated streams go on when it chooses.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"

namespace orlune::pagetest {

class FakeLLM {
 public:
  FakeLLM() = default;
  ~FakeLLM();
  FakeLLM(const FakeLLM&) = delete;
  FakeLLM& operator=(const FakeLLM&) = delete;

  // Starts `program` (the fakellm binary) on `script` (its JSON script format); false when
  // it does not come up.
  bool Start(const std::string& program, const base::Json& script);
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The next request it logged (blocks until there is one); null once a stopped one has
  // no more.
  base::Json NextRequest();
  // Ends it; the requests it logged stay to be read.
  void Stop();
  // Lets the streams waiting at `gate` go on.
  bool Release(const std::string& gate);
  // The request's values of the header `name`, in any letter case.
  static std::vector<std::string> Header(const base::Json& request, const std::string& name);

 private:
  std::string Line();

  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int gates_ = -1;
  int port_ = 0;
  std::string script_path_;
};

}  // namespace orlune::pagetest
