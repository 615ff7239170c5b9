/*
 * Exercises the client against a real EchoServer on the loopback interface, each test starting its
 * own. Most checks look at both ends: what the Connection returns, and what the server recorded in
 * its ServerEvents. The server records things in its own time, so tests use WaitFor before they
 * look at closes or pings. The TLS tests add a temporary certificate file and an environment
 * variable that makes OpenSSL trust it.
 */
#include "platform/websocket/websocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "base/descriptors.h"
#include "platform/websocket/testing/echo_server.h"

namespace platform::websocket {
namespace {

using std::chrono::seconds;
using testing::EchoServer;
using testing::ServerEvents;

constexpr auto kLong = seconds(20);  // only ever reached by a broken test

// Reports a failure with EXPECT, since ASSERT cannot be used in a function that returns a value.
// The caller then gets an empty Connection and must stop on ASSERT_TRUE(conn) before using it.
Connection MustConnect(const std::string& url, const ConnectOptions& options = {}) {
  auto conn = Connect(url, options);
  EXPECT_TRUE(conn.ok()) << conn.error().message();
  return conn.ok() ? std::move(conn).value() : Connection();
}

TEST(Websocket, EchoesTextAndBinary) {
  EchoServer server;
  Connection conn = MustConnect(server.URL("/echo"));
  ASSERT_TRUE(conn);
  // The explicit length of 7 is needed because the data starts with a null byte, at which a plain
  // C string would end. The bytes 0xff and 0x80 are not valid UTF-8, so they fit a binary message
  // only.
  const std::string binary("\x00\xff\x80 raw", 7);
  ASSERT_TRUE(conn.Write(MessageType::kText, "hello", kLong).ok());
  ASSERT_TRUE(conn.Write(MessageType::kBinary, binary, kLong).ok());

  auto first = conn.Read(kLong);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->type, MessageType::kText);
  EXPECT_EQ(first->data, "hello");
  // Echoes come back in the order of the writes, so the second read must see the binary message.
  auto second = conn.Read(kLong);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->type, MessageType::kBinary);
  EXPECT_EQ(second->data, binary);
}

TEST(Websocket, ReadTimeoutKeepsTheConnectionAndTheMessageOnItsWay) {
  EchoServer server;
  Connection conn = MustConnect(server.URL());
  ASSERT_TRUE(conn);
  // Nothing has been sent, so nothing can arrive: the read gives up at once,
  // but keeps listening for the next caller.
  auto early = conn.Read(seconds(0));
  ASSERT_FALSE(early.ok());
  EXPECT_TRUE(early.error().Is(kReadTimeout));

  ASSERT_TRUE(conn.Write(MessageType::kText, "late", kLong).ok());
  // The read that gave up must not have swallowed anything: this message has to reach the next
  // caller.
  auto late = conn.Read(kLong);
  ASSERT_TRUE(late.ok()) << late.error().message();
  EXPECT_EQ(late->data, "late");
}

TEST(Websocket, ReadAsyncDeliversOnTheIoThread) {
  EchoServer server;
  Connection conn = MustConnect(server.URL());
  ASSERT_TRUE(conn);
  std::promise<base::Result<Message>> got;
  // The read is outstanding before anything is sent, so the callback has to be triggered by the
  // message's arrival. It refers to the local promise, which must still exist when the I/O thread
  // runs it.
  conn.ReadAsync([&](base::Result<Message> m) { got.set_value(std::move(m)); });
  ASSERT_TRUE(conn.Write(MessageType::kText, "async", kLong).ok());
  auto future = got.get_future();
  // The bounded wait turns a callback that never comes into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(kLong), std::future_status::ready);
  auto message = future.get();
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->data, "async");
}

TEST(Websocket, ConcurrentWritersNeverInterleaveFrames) {
  EchoServer server;
  Connection conn = MustConnect(server.URL());
  ASSERT_TRUE(conn);
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  // Every message is one digit naming the thread plus this body, 3001 bytes in all, so a mix of
  // two frames would show up in the comparison below.
  const std::string body(3000, 'x');
  {
    // The jthreads join when this scope ends, so all 200 writes have finished before the first
    // read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          EXPECT_TRUE(conn.Write(MessageType::kText, std::to_string(t) + body, kLong).ok());
        }
      });
    }
  }
  // The order between threads is left open; only the number of messages from each one is checked.
  std::map<char, int> per_writer;
  for (int i = 0; i < kThreads * kEach; ++i) {
    auto m = conn.Read(kLong);
    ASSERT_TRUE(m.ok()) << m.error().message();
    ASSERT_EQ(m->data.substr(1), body);
    ++per_writer[m->data[0]];
  }
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(per_writer['0' + t], kEach);
}

TEST(Websocket, SendsHandshakeHeadersAndRefusesInjectedOnes) {
  EchoServer server;
  ConnectOptions options;
  options.headers = {{"X-Token", "abc"}, {"Origin", "http://localhost"}};
  Connection conn = MustConnect(server.URL(), options);
  ASSERT_TRUE(conn);
  auto events = server.events();
  EXPECT_EQ(events.last_headers["X-Token"], "abc");
  EXPECT_EQ(events.last_headers["Origin"], "http://localhost");

  // Each header breaks the HTTP syntax in its own way: a line break in the value that would start
  // a second header, a space in the name, an empty name, and a null byte in the value. The last
  // needs an explicit length, or the string would end after "a".
  for (const auto& header :
       std::vector<std::pair<std::string, std::string>>{{"X-Bad", "a\r\nInjected: yes"},
                                                        {"X Bad", "a"},
                                                        {"", "a"},
                                                        {"X-Nul", std::string("a\0b", 3)}}) {
    ConnectOptions bad;
    bad.headers = {header};
    EXPECT_FALSE(Connect(server.URL(), bad).ok()) << header.first;
  }
  // Only the first, valid connection reached the upgrade; the refused ones never got that far.
  EXPECT_EQ(server.events().upgrades, 1);
}

// The handshake is an HTTP request, and a forwarder of this machine routes it by its headers: for
// connections kept off this process's own listeners, no header may lead it to another server
// here. The echo server stands for such a forwarder.
TEST(Websocket, HandshakeHeadersNeverSteerAForwarderOfThisMachineElsewhereHere) {
  EchoServer forwarder;
  ConnectOptions guarded;
  guarded.keep_off_own_listeners = true;
  // The cases cover a different spelling of the header name, a name, an IPv6 and an IPv4 address,
  // and a forwarding header besides Host. The last host has a label of 70 characters, more than
  // the 63 that DNS allows, so it cannot be resolved, and it must be refused as well.
  for (const auto& header :
       std::vector<std::pair<std::string, std::string>>{{"Host", "localhost:42600"},
                                                        {"HOST", "[::1]:42600"},
                                                        {"X-Forwarded-Host", "127.0.0.1:42600"},
                                                        {"Host", std::string(70, 'a') + ".test"}}) {
    SCOPED_TRACE(header.first + ": " + header.second);
    ConnectOptions options = guarded;
    options.headers = {header};
    auto refused = Connect(forwarder.URL(), options);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message().starts_with(
        "websocket handshake: connection to this application's own server refused: "))
        << refused.error().message();
  }
  // The refusal has to come before the upgrade request reaches the forwarder.
  EXPECT_EQ(forwarder.events().upgrades, 0);

  // The forwarder's own address, or a host elsewhere, is its business.
  for (const std::string& host :
       {std::string("192.0.2.1:42600"), "127.0.0.1:" + std::to_string(forwarder.port())}) {
    ConnectOptions options = guarded;
    options.headers = {{"X-Forwarded-Host", host}};
    EXPECT_TRUE(MustConnect(forwarder.URL(), options)) << host;
  }
  EXPECT_EQ(forwarder.events().upgrades, 2);
}

TEST(Websocket, ConnectFailuresReportTheHttpStatusWhenThereIsOne) {
  EchoServer server;
  // Starts at a value that Connect does not report, so that the check proves it was written.
  int status = -1;
  auto refused = Connect(server.URL("/forbidden"), {}, &status);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(status, 403);

  // A port nobody listens on: bind one, then let it go.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which makes the kernel choose a free one; getsockname reads it back before
  // the socket is closed.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // Reset so that the 0 expected below cannot be left over from before; it means that no HTTP
  // answer came.
  status = -1;
  auto unreachable =
      Connect("ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", {}, &status);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(status, 0);
  EXPECT_NE(unreachable.error().message().find("connect"), std::string::npos);

  // ParseURL accepts only ws and wss, so this fails on the scheme.
  EXPECT_FALSE(Connect("http://127.0.0.1/", {}, &status).ok());
}

TEST(Websocket, CloseSendsTheGivenFrameThenRefusesWrites) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    int seen_code;  // what the server reads; -1: no frame at all
    std::string seen_reason;
  };
  // The payload of a close frame is two bytes of code plus the reason: 123 + 2 = 125 just fits,
  // while 124 + 2 = 126 does not.
  const Case cases[] = {
      {1000, "bye", 1000, "bye"},
      {4000, "abc", 4000, "abc"},
      {1005, "ignored", 0, ""},                                    // no payload
      {1000, std::string(123, 'r'), 1000, std::string(123, 'r')},  // 125 bytes: the most
      {1000, std::string(124, 'r'), -1, ""},                       // would not fit a control frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    SCOPED_TRACE(c.reason.size());
    // A new server for each case keeps its list of closes down to this one connection.
    EchoServer server;
    Connection conn = MustConnect(server.URL());
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn.Close(c.code, c.reason, seconds(5)).ok());
    // The server may record the close after Close has returned, so the test waits before it takes
    // the first entry.
    ASSERT_TRUE(server.WaitFor([](const ServerEvents& e) { return e.closes.size() == 1; }));
    auto close = server.events().closes.front();
    EXPECT_EQ(close.code, c.seen_code);
    // Without a close frame the server's reason tells what ended the connection, so it is not
    // compared.
    if (c.seen_code != -1) {
      EXPECT_EQ(close.reason, c.seen_reason);
    }

    auto write = conn.Write(MessageType::kText, "after", kLong);
    ASSERT_FALSE(write.ok());
    EXPECT_TRUE(write.error().Is(kClosedLocally));
    EXPECT_FALSE(conn.Ping(kLong).ok());
    EXPECT_FALSE(conn.Read(kLong).ok());
  }
}

TEST(Websocket, PeerCloseEndsReadsWithItsCode) {
  EchoServer server;
  Connection conn = MustConnect(server.URL());
  ASSERT_TRUE(conn);
  // This text is a command to the echo server, which answers it with a close frame instead of an
  // echo.
  ASSERT_TRUE(conn.Write(MessageType::kText, "close 1001 going away", kLong).ok());
  auto read = conn.Read(kLong);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().message().find("1001"), std::string::npos) << read.error().message();
  EXPECT_EQ(conn.PeerCloseCode(), 1001);
  // The failure sticks: no second wait.
  EXPECT_FALSE(conn.Read(seconds(0)).ok());
  // Even with no time to wait, the error must be the stored failure and not a timeout, which would
  // suggest that reading again could help.
  EXPECT_FALSE(conn.Read(seconds(0)).error().Is(kReadTimeout));
}

TEST(Websocket, PingReachesThePeer) {
  EchoServer server;
  Connection conn = MustConnect(server.URL());
  ASSERT_TRUE(conn);
  // The server only sees control frames while it reads, which it always does.
  ASSERT_TRUE(conn.Ping(kLong).ok());
  std::promise<base::Status> async_done;
  // The status is moved into a promise because the callback runs on the I/O thread, while the test
  // waits for it here.
  conn.PingAsync(kLong, [&](base::Status s) { async_done.set_value(std::move(s)); });
  EXPECT_TRUE(async_done.get_future().get().ok());
  // One ping came from the blocking call and one from the asynchronous one. Success on this side
  // only says that they went out, so the test waits for the server to count them.
  EXPECT_TRUE(server.WaitFor([](const ServerEvents& e) { return e.pings == 2; }));
}

TEST(Websocket, MessagesOverTheLimitAreSkippedAndTheConnectionStays) {
  EchoServer server;
  ConnectOptions options;
  // The limit applies to messages that arrive; the longer one can still be written, and its echo
  // is what gets skipped.
  options.max_message_bytes = 1024;
  Connection conn = MustConnect(server.URL(), options);
  ASSERT_TRUE(conn);
  const std::string at_bound(1024, 'a');
  const std::string past_bound(1025, 'b');
  ASSERT_TRUE(conn.Write(MessageType::kBinary, past_bound, kLong).ok());
  ASSERT_TRUE(conn.Write(MessageType::kBinary, at_bound, kLong).ok());
  ASSERT_TRUE(conn.Write(MessageType::kText, "after", kLong).ok());
  // The echo of 1025 bytes comes first but must not appear, while the one of exactly 1024 must, so
  // the limit itself is still allowed.
  auto first = conn.Read(kLong);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->data, at_bound);
  auto second = conn.Read(kLong);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->data, "after");
}

TEST(Websocket, DroppingAConnectionEndsItWithoutCloseFrame) {
  EchoServer server;
  {
    // The inner scope destroys the connection without a call to Close, which is what the test is
    // about.
    Connection conn = MustConnect(server.URL());
    ASSERT_TRUE(conn);
  }
  ASSERT_TRUE(server.WaitFor([](const ServerEvents& e) { return e.closes.size() == 1; }));
  EXPECT_EQ(server.events().closes.front().code, -1);
}

TEST(Websocket, AConnectPastTheDescriptorBudgetFailsAndClosingGivesItsOneBack) {
  EchoServer server;
  // Taken while the server runs but before any client connects, so the final comparison covers
  // only what the connections took.
  const std::size_t before = base::DescriptorsInUse();
  // Two connections use up the room, so the third must fail.
  base::testing::SetOutboundDescriptorRoom(2);
  {
    Connection first = MustConnect(server.URL());
    Connection second = MustConnect(server.URL());
    auto third = Connect(server.URL());
    ASSERT_FALSE(third.ok());
    EXPECT_TRUE(third.error().Is(base::kNoDescriptorLeft));
    EXPECT_TRUE(third.error().message().starts_with("websocket " + server.URL() +
                                                    ": no file descriptor left ("))
        << third.error().message();
    // The others carry on.
    ASSERT_TRUE(first.Write(MessageType::kText, "still here", kLong).ok());
    // A failed read yields an empty message here, which fails the comparison instead of accessing
    // a missing value.
    EXPECT_EQ(first.Read(kLong).value_or(Message{}).data, "still here");
    ASSERT_TRUE(second.Close(1000, "", kLong).ok());
    // Closing the second connection freed one place for this one, which is a temporary and is
    // dropped again at the end of the statement.
    EXPECT_TRUE(Connect(server.URL()).ok()) << "a closed connection's descriptor came back";
  }
  base::testing::SetDescriptorBudget(0);
  // Counted out before the socket closes, which the server then sees.
  ASSERT_TRUE(server.WaitFor([](const ServerEvents& e) { return e.closes.size() == 3; }));
  EXPECT_EQ(base::DescriptorsInUse(), before);
}

// TLS peers are checked against the system trust store, which OpenSSL lets the
// environment point elsewhere; the tests use that to trust their own certificate.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_ = testing::MakeSelfSigned("localhost");
    // This must be a writable array, because mkstemp replaces the X characters in place with the
    // name it chose.
    char path[] = "/tmp/orlune-ws-ca-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ca_file_ = path;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a test uses it.
    std::ofstream(ca_file_) << cert_.cert_pem;
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ::unlink(ca_file_.c_str());
  }
  // Must be called before connecting, as the variable is read when the default verify paths are
  // loaded. The certificate is its own issuer, so it serves as the trusted root too. TearDown
  // removes the variable so that later tests do not inherit it.
  void TrustOwnCertificate() { ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1); }

  testing::Certificate cert_;
  std::string ca_file_;
};

TEST_F(TlsTest, UntrustedCertificateFailsTheHandshake) {
  EchoServer server(cert_);
  // The host matches the certificate's name, so missing trust is the only reason left for the
  // handshake to fail.
  auto conn = Connect(server.URL("/", "localhost"));
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().message().find("certificate verify failed"), std::string::npos)
      << conn.error().message();
  // TLS fails before any HTTP is sent, so the server never sees an upgrade request.
  EXPECT_EQ(server.events().upgrades, 0);
}

TEST_F(TlsTest, TrustedCertificateCarriesMessages) {
  TrustOwnCertificate();
  EchoServer server(cert_);
  Connection conn = MustConnect(server.URL("/", "localhost"));
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn.Write(MessageType::kText, "secret", kLong).ok());
  auto echo = conn.Read(kLong);
  ASSERT_TRUE(echo.ok()) << echo.error().message();
  EXPECT_EQ(echo->data, "secret");
}

TEST_F(TlsTest, TrustedCertificateForAnotherNameFails) {
  TrustOwnCertificate();
  EchoServer server(cert_);
  // The certificate is trusted this time, but it names only the DNS name "localhost". For a host
  // that is an IP address RequirePeerName asks for a matching IP entry, and there is none,
  // although the same server is reached.
  auto conn = Connect(server.URL("/", "127.0.0.1"));
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().message().find("certificate verify failed"), std::string::npos)
      << conn.error().message();
}

}  // namespace
}  // namespace platform::websocket
