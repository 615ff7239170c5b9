/*
 * Runs the update check against a local TLS server that gives canned answers, and against peers
 * that are unconfigured or silent. The fixture makes a self-signed certificate, starts the server
 * with it and hands the same certificate to the check as the one to trust. Tests set an answer for
 * the fixed path, call CheckForUpdates and inspect the result. The version comparison is also
 * tested alone, without a network.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/testing/http_test_server.h"
#include "platform/websocket/testing/echo_server.h"
#include "serviceUtil/util_service.h"

namespace serviceUtil {
namespace {

using platform::http::testing::TestServer;

// Builds a well-formed answer with one entry; the arguments are pasted in unescaped, so they must
// not contain quotes or backslashes.
std::string Answer(const std::string& version, const std::string& timestamp) {
  return R"({"version":")" + version + R"(","entries":[{"filename":"orlune.deb","md5":"x",)" +
         R"("timestamp":")" + timestamp + R"(","ext":"deb","platform":"linux","size":12}]})";
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest()
      : cert_(platform::websocket::testing::MakeSelfSigned("localhost")),
        server_(platform::http::testing::TLSConfig{cert_.cert_pem, cert_.key_pem}) {}

  UpdateEndpoint Endpoint() const {
    // The URL names "localhost" because the certificate was made for that name.
    return {server_.URL("", "localhost"), std::chrono::seconds(10), cert_.cert_pem};
  }

  // Must stay declared before server_: members are initialised in declaration order, and the
  // server's TLS settings are read from this certificate.
  platform::websocket::testing::Certificate cert_;
  TestServer server_;
};

TEST_F(UpdateCheckTest, AnswersOfTheEndpoint) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool update;
    std::string latest;
    std::string error_prefix;
  };
  const std::string ts = "2026-11-02T10:04:05Z";
  // The "bad timestamp" row offers 9.0.0 yet expects no latest version: one bad entry discards the
  // whole answer.
  const std::vector<Case> cases = {
      {"newer", 200, Answer("2.10.0", ts), true, "2.10.0", ""},
      {"newer patch", 200, Answer("2.1.1", "2026-11-02T10:04:05.25+01:00"), true, "2.1.1", ""},
      {"equal", 200, Answer("2.1.0", ts), false, "2.1.0", ""},
      {"equal, written longer", 200, Answer("v2.1.0.0", ts), false, "v2.1.0.0", ""},
      {"older", 200, Answer("2.0.9", ts), false, "2.0.9", ""},
      {"empty version", 200, Answer("", ts), false, "", ""},
      {"not a version", 200, Answer("latest", ts), false, "latest", ""},
      {"no entries", 200, R"({"version":"3.0.0"})", true, "3.0.0", ""},
      {"404", 404, "gone", false, "", "unexpected status code: 404"},
      {"bad timestamp", 200, Answer("9.0.0", "02/11/2026"), false, "",
       "failed to parse response: "},
      {"not JSON", 200, "<html>", false, "", "failed to parse response: "},
  };
  for (const auto& c : cases) {
    server_.SetAnswer(kLatestVersionPath, c.status, c.body);
    const auto r = CheckForUpdates("2.1.0", Endpoint());
    EXPECT_EQ(r.update_available, c.update) << c.name;
    EXPECT_EQ(r.current_version, "2.1.0") << c.name;
    EXPECT_EQ(r.latest_version, c.latest) << c.name;
    EXPECT_EQ(r.error.substr(0, c.error_prefix.size()), c.error_prefix) << c.name;
    // An empty prefix matches any text in the comparison above, so this line is what catches an
    // unexpected error in a row that should succeed.
    EXPECT_EQ(r.error.empty(), c.error_prefix.empty()) << c.name << ": " << r.error;
  }
  // A plain GET to the fixed path, with nothing added.
  const auto requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().path, kLatestVersionPath);
}

TEST_F(UpdateCheckTest, BodyPastOneMebibyteIsRefused) {
  std::string body = Answer("9.0.0", "2026-11-02T10:04:05Z");
  // Inserted just after the opening brace, the padding leaves the JSON valid, so size is the one
  // reason to refuse it. The x's alone fill the limit of 1 << 20 bytes, and the rest of the answer
  // goes past it.
  body.insert(1, R"("pad":")" + std::string(1 << 20, 'x') + R"(",)");
  server_.SetAnswer(kLatestVersionPath, 200, body);
  const auto r = CheckForUpdates("2.1.0", Endpoint());
  EXPECT_FALSE(r.update_available);
  // The prefix shows that the fetch failed, before any parsing was tried.
  EXPECT_EQ(r.error.rfind("failed to fetch version info: ", 0), 0u) << r.error;
}

TEST_F(UpdateCheckTest, TheServiceOffersTheDownloadPageOnlyWithAnUpdate) {
  UtilService service(
      {.app_version = "2.1.0", .update = Endpoint(), .download_page = "https://x.test/get"});
  server_.SetAnswer(kLatestVersionPath, 200, Answer("2.2.0", "2026-11-02T10:04:05Z"));
  EXPECT_EQ(service.CheckForUpdates().ToJson().value("downloadPage", ""), "https://x.test/get");
  // The same service now hears its own version, 2.1.0, and must drop the page it offered a moment
  // ago, so no earlier result may be reused.
  server_.SetAnswer(kLatestVersionPath, 200, Answer("2.1.0", "2026-11-02T10:04:05Z"));
  EXPECT_FALSE(service.CheckForUpdates().ToJson().contains("downloadPage"));
}

TEST(UpdateCheck, NotConfiguredSendsNothing) {
  const auto r = CheckForUpdates("2.1.0", {});
  EXPECT_EQ(r.error, "update endpoint not configured");
  EXPECT_FALSE(r.update_available);
  EXPECT_EQ(r.ToJson(), (base::Json{{"updateAvailable", false},
                                    {"currentVersion", "2.1.0"},
                                    {"latestVersion", ""},
                                    {"error", "update endpoint not configured"}}));
}

TEST(UpdateCheck, SilentPeerEndsAtTheTimeLimit) {
  // Listening, never accepting: the connection opens and the TLS handshake hears nothing.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it back for the
  // URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The short limit of 200 ms keeps the test quick, since the check has to wait it out in full.
  const UpdateEndpoint endpoint{"https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)),
                                std::chrono::milliseconds(200), ""};
  const auto r = CheckForUpdates("2.1.0", endpoint);
  ::close(fd);
  EXPECT_FALSE(r.update_available);
  EXPECT_EQ(r.error.rfind("failed to fetch version info: ", 0), 0u) << r.error;
  // The text must mention time, to tell a time-out from a refused connection or another fetch
  // failure.
  EXPECT_NE(r.error.find("time"), std::string::npos) << r.error;
}

// As text "2.10.0" would sort before "2.9.9"; as numbers 10 beats 9. "2.1.0-beta" is not a dotted
// number, so it is not newer than 2.0.0, and "dev" as the current version likewise turns the
// answer to false.
TEST(UpdateCheck, VersionsCompareByNumber) {
  struct Case {
    std::string latest, current;
    bool newer;
  };
  for (const auto& c : std::vector<Case>{{"2.10.0", "2.9.9", true},
                                         {"2.1", "2.1.0", false},
                                         {"2.1.0.1", "2.1.0", true},
                                         {"v3.0.0", "2.1.0", true},
                                         {"1.99.99", "2.0.0", false},
                                         {"2.1.0-beta", "2.0.0", false},
                                         {"", "2.0.0", false},
                                         {"2..1", "2.0.0", false},
                                         {"3.0.0", "dev", false}}) {
    EXPECT_EQ(IsNewerVersion(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
  }
}

}  // namespace
}  // namespace serviceUtil
