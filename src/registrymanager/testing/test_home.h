// A throw-away home folder for tests that touch the configuration and work folders.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "registrymanager/folders.h"

namespace registrymanager::testing {

// Owns one new folder and deletes it with its contents on destruction; copying is disabled because
// two owners would delete the same folder.
class TestHome {
 public:
  TestHome() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/orlune-home-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    vars_["HOME"] = home_;
  }
  ~TestHome() { std::system(("rm -rf '" + home_ + "'").c_str()); }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const std::string& path() const { return home_; }
  void Set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void Unset(const std::string& name) { vars_.erase(name); }

  // The returned function holds its own copy of the variables, so later Set or Unset calls do not
  // reach it.
  EnvLookup env() const {
    return [vars = vars_](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }

 private:
  std::string home_;
  std::map<std::string, std::string> vars_;
};

}  // namespace registrymanager::testing
