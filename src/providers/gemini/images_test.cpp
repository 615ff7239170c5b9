// Image generation: the model families, the size table of the native
// request, and both paths against the scripted fake service.
#include "providers/gemini/images.h"

#include <gtest/gtest.h>

#include "providers/gemini/client.h"
#include "providers/testing/fake_server.h"

namespace gemini {
namespace {

using providers::testing::FakeServer;
using providers::testing::Reply;

// The two request paths carry this key in different headers, X-Goog-Api-Key and Authorization, and
// the tests compare both against this one constant.
constexpr char kImageKey[] = "AIza-image-key";
// Script routes are the method and path of a request. This one contains the model name, so it fits
// native calls only when the model normalises to "nano-banana".
constexpr char kNative[] = "POST /v1beta/models/nano-banana:generateContent";
// The compatible route has no model in its path; the model travels in the request body instead.
constexpr char kCompat[] = "POST /v1beta/openai/images/generations";
// "pixels" and "png-bytes" in Base64.
constexpr char kPixels[] = "cGl4ZWxz";
constexpr char kPNGBytes[] = "cG5nLWJ5dGVz";

// Checks ratio and tier together. For "1792x1024" the ratio is 1.75, nearest to 16:9 (about 1.78),
// and the larger side 1792 is past 1024, so the tier is "2K". The tier bounds are inclusive: 2048
// still gives "2K" while 2049 gives "4K". Ratios beyond the table end at its extremes, as 900x100
// (9.0) does at "8:1".
TEST(ImageSize, NativeImageConfigFromSize) {
  struct Case {
    std::string size;
    std::string want;  // the "imageConfig" object, or "" for none
  };
  const Case cases[] = {
      {"1024x1024", R"({"aspectRatio":"1:1","imageSize":"1K"})"},
      {"1792x1024", R"({"aspectRatio":"16:9","imageSize":"2K"})"},
      {"1024x1792", R"({"aspectRatio":"9:16","imageSize":"2K"})"},
      {"512x512", R"({"aspectRatio":"1:1","imageSize":"512"})"},
      {"4096x1024", R"({"aspectRatio":"4:1","imageSize":"4K"})"},
      {"2048x2049", R"({"aspectRatio":"1:1","imageSize":"4K"})"},
      {" 1024 X 768 ", R"({"aspectRatio":"4:3","imageSize":"1K"})"},
      {"2048x2048", R"({"aspectRatio":"1:1","imageSize":"2K"})"},
      {"900x100", R"({"aspectRatio":"8:1","imageSize":"1K"})"},
      {"100x3000", R"({"aspectRatio":"1:8","imageSize":"4K"})"},
      // 1.125 lies halfway between "1:1" and "5:4": the first listed wins.
      {"1152x1024", R"({"aspectRatio":"1:1","imageSize":"2K"})"},
      {"auto", ""},
      {"1024", ""},
      {"0x1024", ""},
      {"1024x0", ""},
      {"1024x768x2", ""},
      {"-5x10", ""},
      {"10.5x10", ""},
      {"x", ""},
      {"", ""},
      {"99999999999x1", ""},
  };
  for (const Case& c : cases) {
    const auto config = NativeImageConfigFromSize(c.size);
    // Comparing the dumped text also pins the key order, "aspectRatio" before "imageSize". The
    // size is printed as a JSON string so that blanks and the empty string show up in a failure
    // message.
    EXPECT_EQ(config ? config->dump() : "", c.want) << "size " << base::Json(c.size).dump();
  }
}

// The hyphen counts for Imagen: "imagen" alone belongs to neither family. Plain "gemini-2.5-flash"
// shows that a Gemini name is not enough without the image part, while "nano-banana-pro" is native
// without the "gemini" prefix.
TEST(ImageModels, Families) {
  struct Case {
    std::string model;
    bool imagen;
    bool native;
  };
  const Case cases[] = {
      {"imagen-4.0-generate-001", true, false},
      {"gemini-2.5-flash-image", false, true},
      {"gemini-2.5-flash-image-preview", false, true},
      {"gemini-2.5-flash-preview-image-generation", false, true},
      {"gemini-3.1-flash-image", false, true},
      {"gemini-3-pro-image-preview", false, true},
      {"nano-banana-pro", false, true},
      {"gemini-2.5-flash", false, false},
      {"imagen", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsImagenModel(c.model), c.imagen) << c.model;
    EXPECT_EQ(IsNativeGeminiImageModel(c.model), c.native) << c.model;
    // The combined predicate has to agree with the two separate ones on every row, so a family
    // added to one of them alone shows up here.
    EXPECT_EQ(IsImageGenerationModel(c.model), c.imagen || c.native) << c.model;
  }
}

// Gives each test its own fake service, so scripted replies and recorded requests do not carry
// over from one test to the next. A test scripts its replies first, then builds a client against
// the fake, calls it, and finally reads back what was sent.
class ImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fake = FakeServer::Start();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies may use fake_
    // without a null check.
    ASSERT_TRUE(fake.ok()) << fake.error().message();
    fake_ = std::move(*fake);
  }

  // The client gets the compatible base URL, with a trailing slash, yet the native tests expect
  // requests under /v1beta/models. The native address therefore has to be derived from this one
  // setting.
  std::unique_ptr<Client> NewClient(const std::string& model) {
    auto c = Client::New(
        "gemini-provider",
        Config{
            .base_url = fake_->URL("/v1beta/openai/"), .model_name = model, .api_key = kImageKey},
        clients::DefaultClientConfig());
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns the
    // client; EXPECT_TRUE records the message instead.
    EXPECT_TRUE(c.ok()) << c.error().message();
    return std::move(*c);
  }

  // For tests that make exactly one call. With no request recorded it returns a null JSON value
  // rather than indexing an empty list, and the failed expectation above has already marked the
  // test.
  base::Json OnlyRequestBody() {
    const auto requests = fake_->Requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) return nullptr;
    return base::ParseJson(requests[0].body).value();
  }

  // Null until SetUp has moved the started server in.
  std::unique_ptr<FakeServer> fake_;
  const base::ContextPtr ctx_ = base::Background();
};

TEST_F(ImagesTest, NativeModelAsksGenerateContentOnceWithTheKeyInItsHeader) {
  // Two candidates with four parts that cover the picking rules: the text is passed over, the JPEG
  // keeps its type, the blank type falls back to image/png, and the part with empty data is
  // dropped. That leaves two images, taken across both candidates in order.
  const std::string answer = std::string(R"({"candidates": [{"content": {"parts": [
      {"text": "Here you are"},
      {"inlineData": {"mimeType": "image/jpeg", "data": ")") +
                             kPixels + R"("}}]}}, {"content": {"parts": [
      {"inlineData": {"mimeType": " ", "data": ")" +
                             kPNGBytes + R"("}},
      {"inlineData": {"mimeType": "image/png", "data": ""}}]}}]})";
  fake_->Script(kNative, {Reply{.body = answer}});
  auto client = NewClient("gemini-2.5-flash");
  // The client's own model cannot make images, yet the call below succeeds, because support is
  // judged again for the model named in the request.
  EXPECT_FALSE(client->SupportsImageGeneration());
  // The request's own model, written as the service lists it, decides.
  const providers::ImageGenerationParams params{
      .prompt = "a fox", .model = "models/nano-banana", .quality = "hd", .n = 4, .user = "u"};
  auto images = client->GenerateImages(ctx_, &params);
  ASSERT_TRUE(images.ok()) << images.error().message();
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ(std::string((*images)[0].data.begin(), (*images)[0].data.end()), "pixels");
  EXPECT_EQ((*images)[0].mime_type, "image/jpeg");
  EXPECT_EQ(std::string((*images)[1].data.begin(), (*images)[1].data.end()), "png-bytes");
  EXPECT_EQ((*images)[1].mime_type, "image/png");
  for (const auto& image : *images) {
    EXPECT_TRUE(image.is_generated);
    // The request named no size, so the default is reported on the images as well as sent to the
    // service.
    EXPECT_EQ(image.size, "1024x1024");
    EXPECT_EQ(image.quality, "hd");
  }

  const auto requests = fake_->Requests();
  // Although n is 4, one request goes out: the count is not turned into repeated calls.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("X-Goog-Api-Key"), kImageKey);
  // The empty query and the missing Authorization header show that the key travels in
  // X-Goog-Api-Key alone.
  EXPECT_EQ(requests[0].query, "");
  EXPECT_FALSE(requests[0].Header("Authorization"));
  // No size asked: the default square at the 1K tier; n, quality and user stay home.
  EXPECT_EQ(
      requests[0].body,
      R"({"contents":[{"parts":[{"text":"a fox"}]}],"generationConfig":{)"
      R"("responseModalities":["TEXT","IMAGE"],"imageConfig":{"aspectRatio":"1:1","imageSize":"1K"}}})");
}

// "auto" is a size that ParseImageSize refuses. The call still goes through, and the whole
// "imageConfig" key is absent rather than null or empty.
TEST_F(ImagesTest, NativeSizeWithoutConfigLeavesImageConfigOut) {
  fake_->Script(
      kNative,
      {Reply{.body = std::string(R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":")") +
                     kPixels + R"("}}]}}]})"}});
  auto client = NewClient("nano-banana");
  EXPECT_TRUE(client->SupportsImageGeneration());
  // No model is given here, so the client's configured "nano-banana" is used.
  const providers::ImageGenerationParams params{.prompt = "a fox", .size = "auto"};
  ASSERT_TRUE(client->GenerateImages(ctx_, &params).ok());
  EXPECT_EQ(OnlyRequestBody().at("generationConfig").dump(),
            R"({"responseModalities":["TEXT","IMAGE"]})");
}

TEST_F(ImagesTest, ImagenModelUsesTheCompatibleEndpointWithBearerKey) {
  // One answer mixes both forms an image can take, a URL and inline Base64, so each entry has to
  // be read on its own.
  fake_->Script(kCompat, {Reply{.body = std::string(R"({"created": 1700000000, "data": [
      {"url": "https://img.test/fox.png", "revised_prompt": "a red fox"}, {"b64_json": ")") +
                                        kPixels + R"("}]})"}});
  auto client = NewClient("imagen-4.0-generate-001");
  EXPECT_TRUE(client->SupportsImageGeneration());
  const providers::ImageGenerationParams params{.prompt = "a fox", .style = "vivid", .user = "u-1"};
  auto images = client->GenerateImages(ctx_, &params);
  ASSERT_TRUE(images.ok()) << images.error().message();
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].url, "https://img.test/fox.png");
  // The expiry is the answer's "created" time plus one hour: 1700000000 + 3600 = 1700003600.
  EXPECT_EQ((*images)[0].expires_at, 1700003600);
  EXPECT_EQ((*images)[0].revised_prompt, "a red fox");
  EXPECT_EQ(std::string((*images)[1].data.begin(), (*images)[1].data.end()), "pixels");
  // The endpoint sends no type with Base64 data, so image/png is filled in.
  EXPECT_EQ((*images)[1].mime_type, "image/png");
  EXPECT_EQ((*images)[1].style, "vivid");
  EXPECT_EQ((*images)[1].size, "1024x1024");

  const auto requests = fake_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + kImageKey);
  // The working copy, defaults filled in.
  EXPECT_EQ(requests[0].body,
            R"({"prompt":"a fox","model":"imagen-4.0-generate-001","n":1,"response_format":"url",)"
            R"("size":"1024x1024","style":"vivid","user":"u-1"})");
}

// Each row scripts one reply and expects one error. The native path quotes the error's "status" in
// brackets, the compatible path its "code"; a body that is not such JSON falls back to the HTTP
// status and the raw text. Status 200 can still fail, through missing images, unreadable JSON or
// broken Base64.
TEST_F(ImagesTest, Failures) {
  struct Case {
    std::string model;
    std::string route;
    int status;
    std::string body;
    // Only the start of the message: the parse and decode rows end in ": ", after which comes the
    // underlying reason, whose wording is not pinned.
    std::string want;
  };
  const Case cases[] = {
      {"nano-banana", kNative, 200, R"({"candidates":[{"content":{"parts":[{"text":"no"}]}}]})",
       "no image content returned from Gemini native image response"},
      {"nano-banana", kNative, 200, R"({"candidates":[]})",
       "no image content returned from Gemini native image response"},
      {"nano-banana", kNative, 400,
       R"({"error":{"code":400,"message":"bad ratio","status":"INVALID_ARGUMENT"}})",
       "Gemini native image API error (INVALID_ARGUMENT): bad ratio"},
      {"nano-banana", kNative, 429, "quota gone",
       "Gemini native image API error: status 429: quota gone"},
      {"nano-banana", kNative, 200, "not json", "failed to parse Gemini native image response: "},
      {"nano-banana", kNative, 200,
       R"({"candidates":[{"content":{"parts":[{"inlineData":{"data":"%%"}}]}}]})",
       "failed to decode Gemini native image data: "},
      {"imagen-4", kCompat, 400,
       R"({"error":{"message":"no","type":"invalid_request_error","code":"bad_size"}})",
       "Gemini image API error (bad_size): no"},
      {"imagen-4", kCompat, 500, "down", "Gemini image API error: status 500: down"},
      {"imagen-4", kCompat, 200, R"({"created":1,"data":[{"b64_json":"%%"}]})",
       "failed to decode Gemini image response: "},
      {"imagen-4", kCompat, 200, "[]", "failed to parse Gemini image response: "},
  };
  for (const Case& c : cases) {
    // Names the row in each failure inside the loop, since all rows share the same assertions.
    SCOPED_TRACE(c.model + " " + std::to_string(c.status) + " " + c.body);
    fake_->Script(c.route, {Reply{.status = c.status, .body = c.body}});
    auto client = NewClient(c.model);
    const providers::ImageGenerationParams params{.prompt = "a fox"};
    auto images = client->GenerateImages(ctx_, &params);
    // Fatal because error() is read next; a row that succeeds unexpectedly ends the whole test,
    // and later rows do not run.
    ASSERT_FALSE(images.ok());
    EXPECT_TRUE(images.error().message().starts_with(c.want)) << images.error().message();
  }
}

// Nothing is scripted, because none of these calls may reach the service; the last check confirms
// that for all four.
TEST_F(ImagesTest, RefusedBeforeSending) {
  auto client = NewClient("gemini-2.5-flash");
  const providers::ImageGenerationParams fox{.prompt = "a fox"};
  auto unsupported = client->GenerateImages(ctx_, &fox);
  ASSERT_FALSE(unsupported.ok());
  // Is() finds the sentinel although the message has the model name added to it, so callers can
  // test the kind of error without comparing text.
  EXPECT_TRUE(unsupported.error().Is(providers::ErrImageGenerationNotSupported));
  EXPECT_EQ(unsupported.error().message(),
            std::string(providers::ErrImageGenerationNotSupported.text) +
                ": model gemini-2.5-flash does not support image generation");

  auto null = client->GenerateImages(ctx_, nullptr);
  ASSERT_FALSE(null.ok());
  EXPECT_TRUE(null.error().Is(providers::ErrInvalidImageGenerationParameters));
  // The request names an image model so that the model check passes and the missing prompt is what
  // fails; the client's own model would be refused for lack of support.
  const providers::ImageGenerationParams no_prompt{.model = "nano-banana"};
  auto invalid = client->GenerateImages(ctx_, &no_prompt);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message(), "prompt is required");
  const providers::ImageGenerationParams bad_format{
      .prompt = "a fox", .model = "nano-banana", .response_format = "png"};
  EXPECT_EQ(client->GenerateImages(ctx_, &bad_format).error().message(),
            "response_format must be 'url' or 'b64_json'");
  EXPECT_TRUE(fake_->Requests().empty());
}

}  // namespace
}  // namespace gemini
