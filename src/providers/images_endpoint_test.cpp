// The images endpoint as the three clients that share it use it, against the
// scripted fake service: the probe and its cache, the request each client
// sends, the answer as images, the refusal texts and the event-log lines.
#include "providers/images_endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "auditmanager/auditmanager.h"
#include "providers/anthropic/client.h"
#include "providers/mistral/client.h"
#include "providers/openai/client.h"
#include "providers/testing/fake_server.h"
#include "schemas/base64.h"

namespace providers {
namespace {

using testing::FakeServer;
using testing::Reply;

// kRoute, method and path together, is the key the fake's replies are scripted under. kPath is the
// same path alone, as a recorded request shows it and as fake->URL() takes it, so the two must
// change together.
constexpr char kRoute[] = "POST /v1/images/generations";
constexpr char kPath[] = "/v1/images/generations";

// One row for each client, so that a test runs the same steps over all of them and takes from the
// row just what differs: how the client is built, how it reads a 500 and which headers carry the
// key.
struct Member {
  std::string name;
  // The client of this member for a service at `root` (no path).
  std::function<LLMProviderPtr(const std::string& root)> make;
  // The probe's answer to a 500.
  bool other_status_supported;
  // How the key travels.
  std::vector<std::pair<std::string, std::string>> auth;
};

// Uses EXPECT rather than ASSERT because ASSERT can only return from a void function. A client
// that could not be built is reported here and becomes null. The error is read only on failure, as
// the macro evaluates the streamed text only then.
LLMProviderPtr Made(base::Result<LLMProviderPtr> client) {
  EXPECT_TRUE(client.ok()) << client.error().message();
  return client.ok() ? *client : nullptr;
}

// Built on the first call and kept until the program ends, so references to a row stay valid. The
// order matters: other tests pick openai as front() or [0] and mistral as [2].
const std::vector<Member>& Members() {
  static const std::vector<Member> members = {
      {"openai",
       [](const std::string& root) {
         // This client takes the version as part of its base URL, while the other two are given
         // the bare root. All three must still arrive at kPath, which the request checks below
         // prove.
         return Made(openai::NewClientForAPIType("p", root + "/v1", "/chat/completions", "gpt-test",
                                                 "", "sk-img", clients::DefaultClientConfig()));
       },
       true,
       {{"Authorization", "Bearer sk-img"}}},
      {"anthropic",
       [](const std::string& root) {
         return Made(anthropic::NewClientForAPIType("p", root, "", "claude-test", "", "sk-img",
                                                    clients::DefaultClientConfig()));
       },
       false,
       {{"X-Api-Key", "sk-img"}, {"Anthropic-Version", "2023-06-01"}}},
      {"mistral",
       [](const std::string& root) {
         return Made(mistral::NewClientForAPIType("p", root, "/v1/chat/completions", "mistral-test",
                                                  "", "sk-img", clients::DefaultClientConfig()));
       },
       false,
       {{"Authorization", "Bearer sk-img"}}},
  };
  return members;
}

// A start that fails is reported and returned as null. Pass a port to bring the service up at an
// address that a client was already given, as the refused-probe test does.
std::unique_ptr<FakeServer> StartFake(int port = 0) {
  auto fake = FakeServer::Start(port);
  EXPECT_TRUE(fake.ok()) << fake.error().message();
  return fake.ok() ? std::move(*fake) : nullptr;
}

// The result points into the client and owns nothing, so the client must outlive its use. A client
// made inside the same expression lives until that expression ends, which is enough for a single
// call.
ImageGenerator* Images(const LLMProviderPtr& client) {
  ImageGenerator* images = AsImageGenerator(client.get());
  EXPECT_NE(images, nullptr);
  return images;
}

// A port bound on 127.0.0.1 but not listening: connections to it are
// refused until a server that reuses the address listens there.
class RefusingPort {
 public:
  RefusingPort() {
    // The socket is bound but listen() is never called on it, and that is what makes the kernel
    // refuse connections while the port number stays reserved.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    // Has to be set before bind. Without it, the fake service could not bind this port while the
    // socket here still holds it.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Zero-initialised, so sin_port is 0 and the kernel picks a free port. getsockname below then
    // reads back which one it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  // A copy would close the same descriptor a second time, perhaps after the number had gone to
  // another socket.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Any answer that shows the route is there counts as support, even a refusal such as 401 or 429.
// Only 404 is a no for every client; for a 500 the row decides, so openai says true while
// anthropic and mistral say false.
TEST(ImagesEndpoint, ProbeAnswersByStatusAndAsksOnce) {
  for (const Member& member : Members()) {
    for (const int status : {200, 400, 401, 403, 405, 429, 404, 500}) {
      SCOPED_TRACE(member.name + " " + std::to_string(status));
      const bool want = status == 404   ? false
                        : status == 500 ? member.other_status_supported
                                        : true;
      auto fake = StartFake();
      fake->Script(kRoute, {Reply{.status = status, .body = "{}"}});
      const LLMProviderPtr client = member.make(fake->URL());
      EXPECT_EQ(Images(client)->SupportsImageGeneration(), want);
      // The second call must give the same answer from the cache, for the false answers as well as
      // the true ones. The single recorded request below proves that it did not ask again.
      EXPECT_EQ(Images(client)->SupportsImageGeneration(), want);
      const auto requests = fake->Requests();
      // ASSERT, because the lines below index the first request and would read past the end of an
      // empty list.
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].path, kPath);
      // The probe posts an empty object, which has no prompt, so it asks whether the route exists
      // without describing an image to draw.
      EXPECT_EQ(requests[0].body, "{}");
      EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
      for (const auto& [name, value] : member.auth)
        EXPECT_EQ(requests[0].Header(name), value) << name;
    }
  }
}

// A probe that reached nobody says nothing about the service, so it is asked
// again; the first answer the service gives is kept.
TEST(ImagesEndpoint, RefusedProbeIsAskedAgainOnceTheServiceListens) {
  for (const Member& member : Members()) {
    SCOPED_TRACE(member.name);
    // Stays alive for the whole round, so that no other process can be handed the port between the
    // refused probe and the start of the fake.
    RefusingPort refusing;
    const LLMProviderPtr client =
        member.make("http://127.0.0.1:" + std::to_string(refusing.port()));
    // Nobody answered, so the result is false for now, but it must not be cached: the same client
    // has to say true a few lines later.
    EXPECT_FALSE(Images(client)->SupportsImageGeneration());
    // Takes the very port the client was built with, so the client's next probe arrives here
    // without being made anew.
    auto fake = StartFake(refusing.port());
    ASSERT_NE(fake, nullptr);
    fake->Script(kRoute, {Reply{.status = 405}});
    EXPECT_TRUE(Images(client)->SupportsImageGeneration());
    EXPECT_TRUE(Images(client)->SupportsImageGeneration());
    // Three calls were made, but the fake saw one: the first was refused before the fake existed
    // and the third came from the cache.
    EXPECT_EQ(fake->Requests().size(), 1u);
  }
}

TEST(ImagesEndpoint, ConcurrentFirstCallersShareOneProbe) {
  for (const Member& member : Members()) {
    SCOPED_TRACE(member.name);
    auto fake = StartFake();
    fake->Script(kRoute, {Reply{.status = 401}});
    const LLMProviderPtr client = member.make(fake->URL());
    ImageGenerator* images = Images(client);
    constexpr int kCallers = 20;
    // Holds each thread until all 20 have arrived and then lets them go together, so that the
    // first calls overlap instead of finding a cache that an earlier thread has already filled.
    std::latch start(kCallers);
    std::atomic<int> supported{0};
    {
      // The jthreads join when this inner scope closes, so the counter and the request list below
      // are read only after the last caller has finished.
      std::vector<std::jthread> callers;
      for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
          start.arrive_and_wait();
          if (images->SupportsImageGeneration()) ++supported;
        });
      }
    }
    // A 401 means supported, so all 20 must see true. A caller that returned early with a default
    // false while the probe was still running would lower the count.
    EXPECT_EQ(supported.load(), kCallers);
    EXPECT_EQ(fake->Requests().size(), 1u);
  }
}

TEST(ImagesEndpoint, RequestFollowsTheMembersRules) {
  struct Case {
    std::string member;
    std::string model;
    int n;
    std::string want_body;
  };
  // Bodies are compared as exact text, so the order of the keys counts too. An n of 0 leaves the
  // field out, dall-e-3 turns 2 or 3 into 1, gpt-image-1 keeps 3, and the anthropic and mistral
  // clients send no model when none is named.
  const Case cases[] = {
      // An unnamed model is the one that draws a single image per request.
      {"openai", "", 3, R"({"prompt":"a cat","model":"dall-e-3","n":1,"user":"u-1"})"},
      {"openai", "dall-e-3", 2, R"({"prompt":"a cat","model":"dall-e-3","n":1,"user":"u-1"})"},
      {"openai", "gpt-image-1", 3,
       R"({"prompt":"a cat","model":"gpt-image-1","n":3,"user":"u-1"})"},
      {"openai", "gpt-image-1", 0, R"({"prompt":"a cat","model":"gpt-image-1","user":"u-1"})"},
      {"anthropic", "", 3, R"({"prompt":"a cat","n":3})"},
      {"anthropic", "dall-e-3", 3, R"({"prompt":"a cat","model":"dall-e-3","n":3})"},
      {"mistral", "", 3, R"({"prompt":"a cat","n":3,"user":"u-1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member + " " + c.model + " " + std::to_string(c.n));
    // The result of the search is dereferenced unchecked, so the name in each case must match a
    // row of Members() exactly.
    const Member& member =
        *std::ranges::find_if(Members(), [&](const Member& m) { return m.name == c.member; });
    auto fake = StartFake();
    // An empty list is a valid answer: the call succeeds with no images, which leaves the test
    // free to look at the request alone.
    fake->Script(kRoute, {Reply{.body = R"({"created":1,"data":[]})"}});
    const LLMProviderPtr client = member.make(fake->URL());
    // The user is set in every case, so its absence from the anthropic bodies shows that this
    // client drops it rather than that it was never given.
    ImageGenerationParams params{.prompt = "a cat", .model = c.model, .n = c.n, .user = "u-1"};
    auto images = Images(client)->GenerateImages(base::Background(), &params);
    ASSERT_TRUE(images.ok()) << images.error().message();
    EXPECT_TRUE(images->empty());
    const auto requests = fake->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kPath);
    EXPECT_EQ(requests[0].body, c.want_body);
    for (const auto& [name, value] : member.auth)
      EXPECT_EQ(requests[0].Header(name), value) << name;
    // This client sends the key as X-Api-Key, and it must not travel a second time as a bearer
    // token.
    if (member.name == "anthropic") {
      EXPECT_FALSE(requests[0].Header("Authorization"));
    }
  }
}

TEST(ImagesEndpoint, AnswerItemsBecomeImages) {
  // "cGl4ZWxz" is "pixels"; the third item's text is not Base64.
  const std::string answer = R"({"created": 1700000000, "data": [
      {"url": "https://img.test/a.png", "revised_prompt": "a tabby cat"},
      {"b64_json": "cGl4ZWxz"},
      {"b64_json": "not base64!", "url": "https://img.test/dropped.png"},
      {}]})";
  for (const Member& member : Members()) {
    SCOPED_TRACE(member.name);
    auto fake = StartFake();
    fake->Script(kRoute, {Reply{.body = answer}});
    const LLMProviderPtr client = member.make(fake->URL());
    // The last field asks for inline data, yet the first item still counts with its URL: the
    // answer decides what an image holds, not the format requested.
    const ImageGenerationParams params{.prompt = "a cat",
                                       .model = "m",
                                       .size = "512x512",
                                       .quality = "hd",
                                       .style = "vivid",
                                       .response_format = "b64_json"};
    auto images = Images(client)->GenerateImages(base::Background(), &params);
    ASSERT_TRUE(images.ok()) << images.error().message();
    // Four items give three images. The one with unreadable Base64 is dropped whole, including the
    // URL beside it, while the empty object is kept as an image without content.
    ASSERT_EQ(images->size(), 3u);
    const schemas::ImageContent& by_url = (*images)[0];
    EXPECT_EQ(by_url.url, "https://img.test/a.png");
    // The expiry of a linked image is the answer's "created" plus one hour: 1700000000 + 3600 =
    // 1700003600.
    EXPECT_EQ(by_url.expires_at, 1700003600);
    EXPECT_EQ(by_url.revised_prompt, "a tabby cat");
    EXPECT_TRUE(by_url.data.empty());
    const schemas::ImageContent& inline_image = (*images)[1];
    EXPECT_EQ(std::string(inline_image.data.begin(), inline_image.data.end()), "pixels");
    // The answer names no type, so inline data is given image/png. The bare image below has no
    // data and therefore no type either.
    EXPECT_EQ(inline_image.mime_type, "image/png");
    EXPECT_TRUE(inline_image.url.empty());
    // Inline data does not go stale, so it has no expiry, although the same answer carries a
    // "created" time.
    EXPECT_EQ(inline_image.expires_at, 0);
    const schemas::ImageContent& bare = (*images)[2];
    EXPECT_TRUE(bare.url.empty() && bare.data.empty() && bare.mime_type.empty());
    // These three values are copied from the request, since the answer does not repeat them, and
    // every image gets them, even the bare one.
    for (const schemas::ImageContent& image : *images) {
      EXPECT_TRUE(image.is_generated);
      EXPECT_EQ(image.size, "512x512");
      EXPECT_EQ(image.quality, "hd");
      EXPECT_EQ(image.style, "vivid");
    }
  }
}

// "created" is the service's number: one at the top of the range must not overflow the
// expiry (undefined behaviour), it only leaves the expiry unknown.
TEST(ImagesEndpoint, ACreatedTimeAtTheEndOfTheRangeLeavesNoExpiry) {
  auto fake = StartFake();
  fake->Script(kRoute, {Reply{.body = R"({"created": 9223372036854775807,
      "data": [{"url": "https://img.test/a.png"}]})"}});
  const LLMProviderPtr client = Members().front().make(fake->URL());
  const ImageGenerationParams params{.prompt = "a cat", .model = "m"};
  auto images = Images(client)->GenerateImages(base::Background(), &params);
  ASSERT_TRUE(images.ok()) << images.error().message();
  ASSERT_EQ(images->size(), 1u);
  EXPECT_EQ((*images)[0].url, "https://img.test/a.png");
  // Adding 3600 to the largest signed 64-bit number would overflow, so the expiry falls back to 0,
  // the same value an inline image has. The image itself is still returned.
  EXPECT_EQ((*images)[0].expires_at, 0);
}

TEST(ImagesEndpoint, FailuresReadAsTheMembersTexts) {
  struct Case {
    std::string member;
    int status;
    std::string body;
    // Compared as a prefix, so a case may stop where the JSON parser's own wording begins, as
    // "failed to parse response: " does.
    std::string want;
  };
  // Type and code differ on purpose, which shows the one each client puts in brackets: openai and
  // mistral take the code, anthropic the type.
  const std::string error_body =
      R"({"error": {"message": "bad size", "type": "invalid_request_error", "code": "size_unsupported"}})";
  // The last two cases answer with status 200, so a good status alone is not enough: a body that
  // does not parse, or whose "data" is no list, fails the call as well.
  const Case cases[] = {
      {"openai", 400, error_body, "OpenAI API error (size_unsupported): bad size"},
      {"anthropic", 400, error_body, "API error (invalid_request_error): bad size"},
      {"mistral", 400, error_body, "API error (size_unsupported): bad size"},
      {"openai", 500, "upstream down", "OpenAI API error: status 500: upstream down"},
      {"anthropic", 500, "upstream down", "API error: status 500: upstream down"},
      {"mistral", 500, "upstream down", "API error: status 500: upstream down"},
      // Not the error shape: the status and the body as they came.
      {"mistral", 429, R"({"error": "slow"})", R"(API error: status 429: {"error": "slow"})"},
      {"openai", 200, "not json", "failed to parse response: "},
      {"anthropic", 200, R"({"data": "x"})", "failed to parse response: \"data\" is not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member + " " + std::to_string(c.status));
    const Member& member =
        *std::ranges::find_if(Members(), [&](const Member& m) { return m.name == c.member; });
    auto fake = StartFake();
    fake->Script(kRoute, {Reply{.status = c.status, .body = c.body}});
    const LLMProviderPtr client = member.make(fake->URL());
    const ImageGenerationParams params{.prompt = "a cat"};
    auto images = Images(client)->GenerateImages(base::Background(), &params);
    ASSERT_FALSE(images.ok());
    EXPECT_TRUE(images.error().message().starts_with(c.want)) << images.error().message();
    // A refusal is the images endpoint's own failure, never the chat mapping.
    EXPECT_EQ(clients::AsRateLimitError(images.error()), nullptr);
  }
}

TEST(ImagesEndpoint, TransportFailuresAndNullRequests) {
  for (const Member& member : Members()) {
    SCOPED_TRACE(member.name);
    RefusingPort refusing;
    const LLMProviderPtr client =
        member.make("http://127.0.0.1:" + std::to_string(refusing.port()));
    const ImageGenerationParams params{.prompt = "a cat"};
    auto refused = Images(client)->GenerateImages(base::Background(), &params);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message().starts_with("failed to execute request: "))
        << refused.error().message();
    // The port still refuses connections, so getting this error and not the transport one shows
    // that a null request is turned down before anything is sent.
    auto null = Images(client)->GenerateImages(base::Background(), nullptr);
    ASSERT_FALSE(null.ok());
    EXPECT_TRUE(null.error().Is(ErrInvalidImageGenerationParameters));
  }
}

// Several Base64 images fit; a body past the bound of every adapter answer
// fails instead of filling memory.
TEST(ImagesEndpoint, AnswerBodyIsBounded) {
  auto fake = StartFake();
  std::string body = R"({"data":[{"b64_json":")";
  // Sizes the body to one byte past the limit. The opening is 22 bytes and the closing 4, so 22 +
  // (limit - 22 - 3) + 4 = limit + 1. Change the 3 if the closing text changes.
  body.append(clients::kMaxBodyBytes - body.size() - 3, 'A');
  body += R"("}]})";
  ASSERT_EQ(body.size(), clients::kMaxBodyBytes + 1);
  fake->Script(kRoute, {Reply{.body = std::move(body)}});
  const LLMProviderPtr client = Members()[0].make(fake->URL());
  const ImageGenerationParams params{.prompt = "a cat"};
  auto images = Images(client)->GenerateImages(base::Background(), &params);
  ASSERT_FALSE(images.ok());
  // The bound shows up as a failure to execute the request, naming the method and the full URL,
  // not as a parse error. The number is 64 * 1024 * 1024.
  EXPECT_EQ(images.error().message(), "failed to execute request: POST " + fake->URL(kPath) +
                                          ": response body exceeds the limit of 67108864 bytes");
}

TEST(ImagesEndpoint, URLFromBaseURL) {
  // Trailing slashes go first, then "/v1" is added unless the path already ends in it. The match
  // is on a whole segment, so "/v10" still gets its own "/v1".
  const std::pair<std::string, std::string> cases[] = {
      {"http://h.test/v1/", "http://h.test/v1/images/generations"},
      {"http://h.test/v1", "http://h.test/v1/images/generations"},
      {"http://h.test/v1///", "http://h.test/v1/images/generations"},
      {"http://h.test", "http://h.test/v1/images/generations"},
      {"http://h.test/", "http://h.test/v1/images/generations"},
      {"http://h.test/api", "http://h.test/api/v1/images/generations"},
      {"http://h.test/v10", "http://h.test/v10/v1/images/generations"},
  };
  for (const auto& [base, want] : cases) {
    auto url = ImagesURL(base);
    ASSERT_TRUE(url.ok()) << base;
    EXPECT_EQ(*url, want) << base;
  }
  // Without a scheme there is no URL to build on, so the result is an error and not a guess at
  // http.
  EXPECT_FALSE(ImagesURL("h.test/v1").ok());
}

// The part of an event that the tests compare. The defaulted operator lets whole vectors of lines
// be checked with one EXPECT_EQ.
struct Line {
  std::string level;
  std::string message;
  bool operator==(const Line&) const = default;
};

// The last `n` events of a facility: this test's own, as tests run one at a time.
std::vector<Line> LastLines(const std::string& facility, std::size_t n) {
  const auto events = auditmanager::DefaultEventLog().Queued(facility);
  std::vector<Line> out;
  // Starts n from the end, or at 0 when there are fewer events, because the unsigned subtraction
  // would wrap around. With 5 events and n = 2 it copies indexes 3 and 4.
  for (std::size_t i = events.size() > n ? events.size() - n : 0; i < events.size(); ++i)
    out.push_back({events[i].level, events[i].message});
  return out;
}

TEST(ImagesEndpoint, EventLogLines) {
  // 49 ASCII bytes and a two-byte letter: cut before the letter, not inside it.
  const std::string prompt = std::string(49, 'p') + "\xC3\xA9" + "tail";
  struct Case {
    std::string member;
    std::string facility;
    std::string other_status_line;
  };
  const Case cases[] = {
      {"openai", "providers/openai", "image generation probe: status 500, assuming supported"},
      {"mistral", "providers/mistral",
       "image generation probe: ambiguous status 500, assuming not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const Member& member =
        *std::ranges::find_if(Members(), [&](const Member& m) { return m.name == c.member; });
    auto fake = StartFake();
    // The replies are used in order: the probe takes the 500 and the generation call takes the
    // second. Swapping the two calls below would break every expected line.
    fake->Script(kRoute,
                 {Reply{.status = 500},
                  Reply{.body = R"({"created":1,"data":[{"b64_json":"%%"},{"url":"u"}]})"}});
    const LLMProviderPtr client = member.make(fake->URL());
    (void)Images(client)->SupportsImageGeneration();
    // No model is named and n is 2, which is what makes the openai client warn that it draws only
    // one image. The mistral client logs no such line.
    const ImageGenerationParams params{.prompt = prompt, .n = 2};
    ASSERT_TRUE(Images(client)->GenerateImages(base::Background(), &params).ok());

    const std::string url = fake->URL(kPath);
    std::vector<Line> want = {
        {"info", "probing image generation endpoint: " + url},
        {"info", "image generation probe response: status 500"},
        {"info", c.other_status_line},
    };
    if (c.member == "openai")
      want.push_back({"warn", "OpenAI DALL-E 3 only supports N=1, ignoring N=2"});
    want.push_back({"info", "calling image generation endpoint: " + url});
    // Takes the reason from the decoder itself, so this test does not break when the decoder's
    // wording changes.
    want.push_back({"warn", "failed to decode base64 image data: " +
                                schemas::DecodeBase64("%%").error().message()});
    // The count is of images kept: two items came back, one failed to decode, so it says 1. The
    // prompt is cut before the two-byte letter, since a cut at 50 bytes would split it.
    want.push_back({"info", "generated 1 image(s) with prompt: " + std::string(49, 'p') + "..."});
    // Asking for exactly as many lines as expected, 7 for openai and 6 for mistral, also fails the
    // test if an extra line slips in between.
    EXPECT_EQ(LastLines(c.facility, want.size()), want);
  }

  // The probe's other lines, on a service that exists and one that does not.
  auto fake = StartFake();
  fake->Script(kRoute, {Reply{.status = 429}});
  (void)Images(Members()[0].make(fake->URL()))->SupportsImageGeneration();
  EXPECT_EQ(LastLines("providers/openai", 1),
            (std::vector<Line>{{"info", "image generation probe: endpoint exists (status 429)"}}));
  // With no replies scripted for the route, the fake answers 404. The client below is a new one,
  // so no earlier probe is cached in it.
  fake->Script(kRoute, {});
  (void)Images(Members()[2].make(fake->URL()))->SupportsImageGeneration();
  EXPECT_EQ(LastLines("providers/mistral", 1),
            (std::vector<Line>{{"info", "image generation probe: endpoint not found (404)"}}));
  RefusingPort refusing;
  (void)Images(Members()[0].make("http://127.0.0.1:" + std::to_string(refusing.port())))
      ->SupportsImageGeneration();
  // Only the start of this line is checked, since the rest is the connection error's own text.
  const auto refused = LastLines("providers/openai", 1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].level, "info");
  EXPECT_TRUE(refused[0].message.starts_with("image generation probe failed (connection): "))
      << refused[0].message;

  // The log is shared by the whole process, so this also covers what earlier tests in the same run
  // did with the anthropic client: it queues nothing under this name.
  EXPECT_TRUE(auditmanager::DefaultEventLog().Queued("providers/anthropic").empty());
}

}  // namespace
}  // namespace providers
