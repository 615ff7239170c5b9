/*
 * Asks an images endpoint whether it exists and has it draw images. The support check sends an
 * empty request once and caches a definite verdict under a shared mutex. Generation is independent
 * of that check: it builds the body from the request and the dialect, posts it, and turns the
 * parsed answer into image records. The URL is settled at construction, and a failure to build it
 * is reported only when a call needs it.
 */
#include "providers/images_endpoint.h"

#include <chrono>
#include <limits>
#include <mutex>

#include "auditmanager/auditmanager.h"
#include "base/json.h"
#include "base/utf8.h"
#include "schemas/base64.h"

namespace providers {

namespace http = platform::http;

namespace {

// The logged prompt: enough to tell requests apart, never a broken character.
constexpr std::size_t kLoggedPromptBytes = 50;
// The probe is nobody's request, so nobody else bounds it.
constexpr std::chrono::seconds kProbeTimeout{10};
// Added to the answer's "created" time to give the expiry of an image URL.
constexpr std::int64_t kURLLifetimeSeconds = 3600;

// One entry of the answer's "data"; a field the service left out is empty.
struct ImageItem {
  std::string url;
  std::string b64_json;
  std::string revised_prompt;
};

struct ImagesAnswer {
  std::int64_t created = 0;
  std::vector<ImageItem> data;
};

// A text field: absent and null read as empty, any other type is malformed.
base::Result<std::string> TextField(const base::Json& object, std::string_view key) {
  const base::Json* value = base::FindKey(object, key);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return base::Error("\"" + std::string(key) + "\" is not a string");
  return value->get<std::string>();
}

// Strict about types but lenient about absence: a "created" of "5" fails the whole answer, while a
// missing one reads as 0.
base::Result<ImagesAnswer> ParseAnswer(std::string_view body) {
  const base::Json j = TRY(base::ParseJson(body));
  if (!j.is_object()) return base::Error("the answer is not a JSON object");
  ImagesAnswer out;
  if (const base::Json* created = base::FindKey(j, "created"); created && !created->is_null()) {
    if (!created->is_number_integer()) return base::Error("\"created\" is not an integer");
    out.created = created->get<std::int64_t>();
  }
  const base::Json* data = base::FindKey(j, "data");
  // No "data" is a valid answer with no images, so the caller gets an empty list and no error.
  if (data == nullptr || data->is_null()) return out;
  if (!data->is_array()) return base::Error("\"data\" is not a list");
  for (const base::Json& item : *data) {
    if (!item.is_object()) return base::Error("an item of \"data\" is not an object");
    out.data.push_back(ImageItem{TRY(TextField(item, "url")), TRY(TextField(item, "b64_json")),
                                 TRY(TextField(item, "revised_prompt"))});
  }
  return out;
}

// The error text of a refused request, from its "error" object when it has one.
base::Error RefusalError(const ImagesDialect& dialect, int status, const std::string& body) {
  // With the code label and the default prefix, {"error":{"code":"c","message":"m"}} reads "API
  // error (c): m". A body that is not JSON, or whose "error" is not an object, falls through to
  // the status and the quoted body.
  if (auto j = base::ParseJson(body); j.ok() && j->is_object()) {
    if (const base::Json* error = base::FindKey(*j, "error"); error && error->is_object()) {
      const char* label = dialect.error_label == ImagesErrorLabel::kCode ? "code" : "type";
      return base::Error(dialect.error_prefix + " (" + base::TextOf(base::FindKey(*error, label)) +
                         "): " + base::TextOf(base::FindKey(*error, "message")));
    }
  }
  return base::Error(dialect.error_prefix + ": status " + std::to_string(status) + ": " +
                     std::string(clients::QuotedBody(body)));
}

}  // namespace

base::Result<std::string> ImagesURL(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/')
    base_url.remove_suffix(1);
  return clients::JoinURLPath(
      base_url, base_url.ends_with("/v1") ? "images/generations" : "v1/images/generations");
}

ImagesEndpoint::ImagesEndpoint(ImagesDialect dialect, base::Result<std::string> url,
                               clients::HTTPClient http)
    : dialect_(std::move(dialect)), url_(std::move(url)), http_(std::move(http)) {}

// The result of logging is dropped on purpose: a failed log line must not fail the call it
// describes.
void ImagesEndpoint::Log(std::string_view level, std::string message) const {
  if (!dialect_.log_facility.empty())
    (void)auditmanager::LogEvent(dialect_.log_facility, level, message);
}

bool ImagesEndpoint::SupportsImageGeneration() {
  {
    // Once the verdict is known, callers need only this shared lock and do not hold each other up.
    std::shared_lock read(image_gen_mu_);
    if (image_gen_probed_) return image_gen_supported_;
  }
  std::unique_lock write(image_gen_mu_);
  // Another caller may have finished the probe between the release of the shared lock and the
  // taking of this one; without the second look it would be repeated.
  if (image_gen_probed_) return image_gen_supported_;
  // Runs with the exclusive lock held, which is what makes concurrent callers wait instead of
  // probing too.
  const std::optional<bool> answer = Probe();
  // No service answered: the caller hears false, but image_gen_probed_ stays unset.
  if (!answer) return false;
  image_gen_supported_ = *answer;
  image_gen_probed_ = true;
  return *answer;
}

// Posts an empty object, which asks for no image, and judges by the status alone.
std::optional<bool> ImagesEndpoint::Probe() const {
  if (!url_.ok()) {
    Log("warn", "failed to build images URL for probe: " + url_.error().message());
    // A definite false and not none: url_ never changes, so another probe could not end
    // differently.
    return false;
  }
  Log("info", "probing image generation endpoint: " + *url_);
  // An empty object always writes as JSON.
  http::ClientRequest request =
      clients::JSONPost(*url_, dialect_.auth_headers, base::OrderedJson::object(), "").value();
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kProbeTimeout);
  auto response = http_.Open(ctx, std::move(request));
  if (!response.ok()) {
    cancel();
    Log("info", "image generation probe failed (connection): " + response.error().message());
    return std::nullopt;
  }
  // Only the status counts: the body is never read.
  const int status = (*response)->head().status;
  (*response)->Close();
  cancel();
  Log("info", "image generation probe response: status " + std::to_string(status));
  // A refusal for a bad body, missing rights, a wrong method or too many requests still shows that
  // something answers at this path, so it counts as support just as 200 does.
  switch (status) {
    case 200:
    case 400:
    case 401:
    case 403:
    case 405:
    case 429:
      Log("info",
          "image generation probe: endpoint exists (status " + std::to_string(status) + ")");
      return true;
    case 404:
      Log("info", "image generation probe: endpoint not found (404)");
      return false;
    default:
      Log("info",
          dialect_.other_status_supported
              ? "image generation probe: status " + std::to_string(status) + ", assuming supported"
              : "image generation probe: ambiguous status " + std::to_string(status) +
                    ", assuming not supported");
      return dialect_.other_status_supported;
  }
}

base::Result<std::vector<schemas::ImageContent>> ImagesEndpoint::GenerateImages(
    const base::ContextPtr& ctx, const ImageGenerationParams* given) const {
  if (given == nullptr) return base::Error(ErrInvalidImageGenerationParameters);
  const ImageGenerationParams& params = *given;
  if (!url_.ok()) return base::Error::Wrap(dialect_.url_failure, url_.error());
  const std::string& subject = dialect_.subject;

  std::string model = params.model.empty() ? dialect_.default_model : params.model;
  int n = params.n;
  // Applies to the model after defaulting, so an unnamed model that defaults to this one is
  // limited too: n 3 becomes 1, while n 0 stays unset and is not sent.
  if (!dialect_.single_image_model.empty() && model == dialect_.single_image_model && n > 1) {
    Log("warn", "OpenAI DALL-E 3 only supports N=1, ignoring N=" + std::to_string(n));
    n = 1;
  }
  // Built here and not through the request's own to_json, because the dialect may replace the
  // model, cut n and withhold "user". Unset fields are left out, so the service applies its own
  // defaults.
  base::OrderedJson body = {{"prompt", params.prompt}};
  auto text = [&body](const char* key, const std::string& value) {
    if (!value.empty()) body[key] = value;
  };
  text("model", model);
  if (n != 0) body["n"] = n;
  text("quality", params.quality);
  text("response_format", params.response_format);
  text("size", params.size);
  text("style", params.style);
  if (dialect_.sends_user) text("user", params.user);

  http::ClientRequest request = TRY(clients::JSONPost(*url_, dialect_.auth_headers, body,
                                                      "failed to marshal " + subject + "request"));
  Log("info", "calling image generation endpoint: " + *url_);
  // The whole answer at once, bounded: several Base64 images fit.
  const http::ClientResponse response =
      TRY_WRAP("failed to execute " + subject + "request", http_.Do(ctx, std::move(request)));
  const std::string& raw = response.body;
  // Any status but 200 is a refusal, other 2xx codes included.
  if (response.status != 200) return RefusalError(dialect_, response.status, raw);

  const ImagesAnswer answer = TRY_WRAP("failed to parse " + subject + "response", ParseAnswer(raw));
  std::vector<schemas::ImageContent> images;
  for (const ImageItem& item : answer.data) {
    schemas::ImageContent image;
    image.is_generated = true;
    image.revised_prompt = item.revised_prompt;
    // Size, quality and style are those asked for, since the parsed answer carries none; an unset
    // one stays empty.
    image.size = params.size;
    image.quality = params.quality;
    image.style = params.style;
    // The URL and the inline data are handled separately, so an item with both keeps both. Only a
    // URL brings an expiry.
    if (!item.url.empty()) {
      image.url = item.url;
      // "created" comes from the service: no value of it may overflow the sum.
      if (answer.created <=
          std::numeric_limits<decltype(answer.created)>::max() - kURLLifetimeSeconds)
        image.expires_at = answer.created + kURLLifetimeSeconds;
    }
    if (!item.b64_json.empty()) {
      auto bytes = schemas::DecodeBase64(item.b64_json);
      if (!bytes.ok()) {
        // Either the whole call fails and the images already collected are lost, or just this item
        // is skipped, along with any URL it had.
        if (dialect_.broken_image_fails)
          return base::Error::Wrap("failed to decode " + subject + "response", bytes.error());
        Log("warn", "failed to decode base64 image data: " + bytes.error().message());
        continue;
      }
      image.data = std::move(*bytes);
      image.mime_type = "image/png";
    }
    images.push_back(std::move(image));
  }
  // The count is of images returned, so dropped ones are not in it: three items with one broken
  // log 2.
  Log("info", "generated " + std::to_string(images.size()) +
                  " image(s) with prompt: " + base::Preview(params.prompt, kLoggedPromptBytes));
  return images;
}

}  // namespace providers
