/*
 * Checks ParseURL with two tables: URLs with the Endpoint fields each must produce, and URLs that
 * must fail. Only the success or failure of the second group is checked, not the message.
 */
#include "platform/websocket/url.h"

#include <gtest/gtest.h>

namespace platform::websocket {
namespace {

TEST(ParseURL, SplitsWhatTheHandshakeNeeds) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    bool host_is_ip;
    const char* port;
    const char* host_header;
    const char* target;
  };
  const Case cases[] = {
      {"ws://example.org", false, "example.org", false, "80", "example.org", "/"},
      {"WSS://example.org/chat?room=1#top", true, "example.org", false, "443", "example.org",
       "/chat?room=1"},
      {"ws://example.org:80/a", false, "example.org", false, "80", "example.org", "/a"},
      {"wss://example.org:8443", true, "example.org", false, "8443", "example.org:8443", "/"},
      {"ws://127.0.0.1:9000?x=1", false, "127.0.0.1", true, "9000", "127.0.0.1:9000", "/?x=1"},
      {"ws://[::1]:9000/p", false, "::1", true, "9000", "[::1]:9000", "/p"},
      {"wss://[2001:db8::1]", true, "2001:db8::1", true, "443", "[2001:db8::1]", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto ep = ParseURL(c.url);
    // Stops the test before ep is dereferenced without a value.
    ASSERT_TRUE(ep.ok()) << ep.error().message();
    EXPECT_EQ(ep->secure, c.secure);
    EXPECT_EQ(ep->host, c.host);
    EXPECT_EQ(ep->host_is_ip, c.host_is_ip);
    EXPECT_EQ(ep->port, c.port);
    EXPECT_EQ(ep->host_header, c.host_header);
    EXPECT_EQ(ep->target, c.target);
  }
}

TEST(ParseURL, RefusesWhatCannotBeDialled) {
  // The ports 0 and 65536 lie just outside the accepted range of 1 to 65535.
  for (const char* url : {"", "example.org", "http://example.org", "ws://", "ws://:80/",
                          "ws://example.org:0", "ws://example.org:65536", "ws://example.org:8a",
                          "ws://[::1", "ws://[nothex]:80", "ws://user:pw@example.org/",
                          "ws://exa mple.org/", "ws://example.org/a b", "ws://example.org/\r\n"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(ParseURL(url).ok());
  }
}

}  // namespace
}  // namespace platform::websocket
