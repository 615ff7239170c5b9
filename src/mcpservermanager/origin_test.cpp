/*
 * Checks the loopback rules through tables of accepted and refused spellings, one table each for
 * origins, Host values and listening addresses. The tables need no server, since the functions
 * only look at text.
 */
#include "mcpservermanager/origin.h"

#include <gtest/gtest.h>

namespace mcpservermanager {
namespace {

TEST(OriginTest, OnlyLoopbackOriginsPass) {
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"http://localhost", true},
      {"http://localhost:3000", true},
      {"https://LOCALHOST:8443", true},
      {"http://127.0.0.1:42600", true},
      {"http://[::1]:6274", true},
      {"http://[::1]", true},
      {"http://evil.example", false},
      {"https://evil.example:443", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://localhost:abc", false},
      {"http://localhost:", false},
      {"http://[::2]:80", false},
      {"http://[::1", false},
      {"file://localhost", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsLoopbackOrigin(c.origin), c.allowed) << c.origin;
}

TEST(OriginTest, OnlyLoopbackHostNamesPass) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"localhost", true},
      {"localhost:42600", true},
      {"LocalHost:1", true},
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"[::1]", true},
      {"[::1]:42600", true},
      {"evil.example", false},
      {"evil.example:42600", false},
      {"localhost.evil", false},
      {"127.0.0.2", false},
      {"localhost:", false},
      {"localhost:99999x", false},
      {"[::1", false},
      {"::1", false},
      {"", false},
      {"localhost:42600/x", false},
      {"localhost evil", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsLoopbackHost(c.host), c.allowed) << c.host;
}

TEST(OriginTest, LoopbackBindsAreRecognised) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost:42600", true},    {"127.0.0.1:0", true},     {"127.1.2.3:80", true},
      {"[::1]:42600", true},        {"0.0.0.0:42600", false},  {":42600", false},
      {"192.168.1.4:42600", false}, {"example.org:80", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsLoopbackBind(c.address), c.loopback) << c.address;
}

}  // namespace
}  // namespace mcpservermanager
