// The mount router and the host:port form of addresses.
#include "mcpservermanager/mount_router.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/http/testing/test_client.h"

namespace mcpservermanager {
namespace {

namespace http = platform::http;

// Answers every request with the path, target and query it received.
http::Handler Inner() {
  // The four parts are joined by single spaces, so an empty query leaves a trailing space, as in
  // "GET / /mcp ".
  return [](http::Request& r, const http::ResponseWriterPtr& w) {
    w->Send(200, "text/plain", r.method + " " + r.path + " " + r.target + " " + r.query);
  };
}

// Runs each row against a real server, so the request passes through HTTP parsing before it meets
// the mount. The body shows that only the path is rewritten while the target stays whole.
TEST(MountRouterTest, PrefixTable) {
  struct Row {
    std::string mount;
    std::string target;
    int status;
    std::string body;  // of a 200
  };
  // "/mcpx" and "/a" test the edges of the prefix match. The "%2F" row shows that an encoded slash
  // reaches the inner handler undecoded and does not split the path.
  const std::vector<Row> rows = {
      {"mcp", "/mcp", 200, "GET / /mcp "},
      {"mcp", "/mcp/x?a=1", 200, "GET /x /mcp/x?a=1 a=1"},
      {"mcp", "/mcp/", 200, "GET / /mcp/ "},
      {"mcp", "/mcp/sse", 200, "GET /sse /mcp/sse "},
      {"mcp", "/mcpx", 404, ""},
      {"mcp", "/other", 404, ""},
      {"mcp", "/", 404, ""},
      {"/mcp/", "/mcp/a%2Fb", 200, "GET /a%2Fb /mcp/a%2Fb "},
      {"/mcp/", "/mcp", 200, "GET / /mcp "},
      {"/a/b", "/a/b/c", 200, "GET /c /a/b/c "},
      {"/a/b", "/a", 404, ""},
      {"/", "/anything", 200, "GET /anything /anything "},
      {"", "/anything", 200, "GET /anything /anything "},
  };
  for (const auto& row : rows) {
    // Port 0 lets the system pick a free port, which is why the port is asked of the server after
    // Listen.
    http::Server server({.address = "127.0.0.1:0"}, httpNewServeMuxWithMount(Inner(), row.mount));
    ASSERT_TRUE(server.Listen().ok());
    // Serving happens on a second thread so that this one can send the request.
    auto serving = std::async(std::launch::async, [&] { return server.Serve(); });
    auto r = http::testing::Fetch(server.port(), "GET", row.target);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->status, row.status) << row.mount << " " << row.target;
    if (row.status == 200) {
      EXPECT_EQ(r->body, row.body) << row.mount << " " << row.target;
    }
    (void)server.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    (void)serving.get();
  }
}

TEST(NormalizeHostPortTest, Table) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"  http://localhost:42600/mcp  ", "localhost:42600"},
      {"https://example.org:8443/x?y=1", "example.org:8443"},
      {"http://user:pw@127.0.0.1:9000/mcp", "127.0.0.1:9000"},
      {"http://[::1]:42600/mcp", "[::1]:42600"},
      {"localhost:42600/mcp", "localhost:42600"},
      {"localhost:42600", "localhost:42600"},
      {"http:///mcp", ""},
      {"HTTP://Host:1/x", "Host:1"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [in, out] : rows)
    EXPECT_EQ(normalizeHostPort(in), out) << in;
}

}  // namespace
}  // namespace mcpservermanager
