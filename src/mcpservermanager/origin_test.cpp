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

}  // namespace
}  // namespace mcpservermanager
