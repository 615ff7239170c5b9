/*
 * Generates images for the Gemini client and holds the rules for choosing the way. GenerateImages
 * settles the model name, then sends Imagen models to the compatible images endpoint and native
 * image models to GenerateNativeImages, which posts one generate-content request and collects the
 * inline images of the answer. On the native way a size such as "1792x1024" is turned into an
 * aspect ratio and a size tier; a size that cannot be read is left out of the request. The model
 * tests compare prefixes, so they expect names already normalized.
 */
#include "providers/gemini/images.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "platform/http/client.h"
#include "providers/clients/clients.h"
#include "providers/gemini/client.h"
#include "providers/gemini/response.h"
#include "schemas/base64.h"

namespace gemini {

namespace http = platform::http;

namespace {

// One ratio by its name in the request, with its value as width divided by height: above 1 is
// landscape, below 1 is portrait.
struct AspectRatio {
  std::string_view name;
  double value;
};

// The order settles ties.
constexpr std::array<AspectRatio, 14> kAspectRatios{{
    {"1:1", 1.0},
    {"1:4", 0.25},
    {"1:8", 0.125},
    {"2:3", 2.0 / 3.0},
    {"3:2", 1.5},
    {"3:4", 0.75},
    {"4:1", 4.0},
    {"4:3", 4.0 / 3.0},
    {"4:5", 0.8},
    {"5:4", 1.25},
    {"8:1", 8.0},
    {"9:16", 0.5625},
    {"16:9", 16.0 / 9.0},
    {"21:9", 7.0 / 3.0},
}};

// Matched as prefixes, so names with a suffix count too. The plain "gemini-2.5-flash" is shorter
// than the entries that begin with it and does not match, so a client on the default model does
// not draw.
constexpr std::array<std::string_view, 5> kNativeImageModelPrefixes{
    "gemini-2.5-flash-image", "gemini-2.5-flash-preview-image", "gemini-3.1-flash-image",
    "gemini-3-pro-image", "nano-banana"};

// A side of a size: decimal digits only, above 0, within an int.
std::optional<int> ParseSide(std::string_view text) {
  text = base::TrimSpace(text);
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the loop below cannot
  // overflow. The empty case covers sizes with one side left out, such as "x512".
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // Zero is refused here, which keeps the division in NearestAspectRatio away from a zero height.
  if (value <= 0) return std::nullopt;
  return value;
}

}  // namespace

bool IsImagenModel(std::string_view model) {
  return model.starts_with("imagen-");
}

bool IsNativeGeminiImageModel(std::string_view model) {
  return std::ranges::any_of(kNativeImageModelPrefixes, [model](std::string_view prefix) {
    return model.starts_with(prefix);
  });
}

bool IsImageGenerationModel(std::string_view model) {
  return IsImagenModel(model) || IsNativeGeminiImageModel(model);
}

// Reads "WIDTHxHEIGHT" in either case of the x, with blanks allowed around each side: " 1024 X 768
// " gives 1024 and 768. Text without an x, with two of them or with an unusable side gives
// nullopt.
std::optional<ImageSize> ParseImageSize(std::string_view size) {
  std::string text(base::TrimSpace(size));
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::size_t x = text.find('x');
  if (x == std::string::npos || text.find('x', x + 1) != std::string::npos) return std::nullopt;
  const std::optional<int> width = ParseSide(std::string_view(text).substr(0, x));
  const std::optional<int> height = ParseSide(std::string_view(text).substr(x + 1));
  if (!width || !height) return std::nullopt;
  return ImageSize{*width, *height};
}

// Picks the table entry with the smallest absolute difference. For 1920x1080 the ratio is about
// 1.778 and "16:9" fits. The height must not be 0, which ParseImageSize ensures.
std::string NearestAspectRatio(int width, int height) {
  const double ratio = static_cast<double>(width) / static_cast<double>(height);
  const AspectRatio* best = &kAspectRatios.front();
  double best_diff = std::numeric_limits<double>::infinity();
  for (const AspectRatio& candidate : kAspectRatios) {
    const double diff = std::abs(candidate.value - ratio);
    // The strict comparison lets the earlier entry win a tie: 300x1600 is 0.1875, exactly 0.0625
    // from both "1:4" and "1:8", and gives "1:4".
    if (diff < best_diff) {
      best = &candidate;
      best_diff = diff;
    }
  }
  return std::string(best->name);
}

// The larger side decides and each limit belongs to the lower tier: 1024x1024 is "1K", 1024x1792
// is "2K". Everything above 2048 is "4K", however large.
std::string ImageSizeTier(const ImageSize& size) {
  const int larger = std::max(size.width, size.height);
  if (larger <= 512) return "512";
  if (larger <= 1024) return "1K";
  if (larger <= 2048) return "2K";
  return "4K";
}

// For "1792x1024" the ratio is 1.75, nearest to "16:9", and the larger side gives "2K". The exact
// pixels are not sent, so the image may differ from the size asked for.
std::optional<base::OrderedJson> NativeImageConfigFromSize(std::string_view size) {
  const std::optional<ImageSize> parsed = ParseImageSize(size);
  if (!parsed) return std::nullopt;
  return base::OrderedJson{{"aspectRatio", NearestAspectRatio(parsed->width, parsed->height)},
                           {"imageSize", ImageSizeTier(*parsed)}};
}

base::OrderedJson NativeImageRequest(const std::string& prompt, std::string_view size) {
  base::OrderedJson config = {{"responseModalities", {"TEXT", "IMAGE"}}};
  // Without a readable size the imageConfig key is left out altogether instead of being sent
  // empty.
  if (auto image_config = NativeImageConfigFromSize(size))
    config["imageConfig"] = std::move(*image_config);
  base::OrderedJson part = {{"text", prompt}};
  base::OrderedJson content = {{"parts", base::OrderedJson::array({std::move(part)})}};
  return {{"contents", base::OrderedJson::array({std::move(content)})},
          {"generationConfig", std::move(config)}};
}

base::Result<std::string> CompatImagesURL(std::string_view compat_base) {
  compat_base = base::TrimSpace(compat_base);
  while (!compat_base.empty() && compat_base.back() == '/')
    compat_base.remove_suffix(1);
  const bool versioned =
      compat_base.find("/openai") != std::string_view::npos || compat_base.ends_with("/v1");
  return clients::JoinURLPath(compat_base,
                              versioned ? "images/generations" : "v1/images/generations");
}

// ---- The client's image face ----

bool Client::SupportsImageGeneration() {
  // Client::New has already normalized this name, so it can be matched as it stands.
  return IsImageGenerationModel(config_.model_name);
}

base::Result<std::vector<schemas::ImageContent>> Client::GenerateImages(
    const base::ContextPtr& ctx, const providers::ImageGenerationParams* params) {
  if (params == nullptr) return base::Error(providers::ErrInvalidImageGenerationParameters);
  TRY(params->Validate());
  // Works on a copy, as the caller's parameters are const and the model is rewritten below.
  // Validation comes first, so the defaults are laid over checked values.
  providers::ImageGenerationParams request = params->WithDefaults();
  request.model = NormalizeModelName(request.model);
  // The request's own model takes precedence; the client's fills in when normalizing leaves
  // nothing, as with "models/".
  if (request.model.empty()) request.model = NormalizeModelName(config_.model_name);
  const auto& unsupported = providers::ErrImageGenerationNotSupported;
  if (request.model.empty())
    return base::Error(unsupported, std::string(unsupported.text) + ": no model configured");
  if (IsImagenModel(request.model)) return compat_images_->GenerateImages(ctx, &request);
  // Other models are refused here, before a request is sent.
  if (!IsNativeGeminiImageModel(request.model)) {
    return base::Error(unsupported, std::string(unsupported.text) + ": model " + request.model +
                                        " does not support image generation");
  }
  return GenerateNativeImages(ctx, request);
}

base::Result<std::vector<schemas::ImageContent>> Client::GenerateNativeImages(
    const base::ContextPtr& ctx, const providers::ImageGenerationParams& params) const {
  // The URL uses the model chosen by GenerateImages, which may differ from the client's own.
  http::ClientRequest request =
      TRY(clients::JSONPost(GenerateContentURL(native_base_, params.model),
                            clients::KeyHeader("X-Goog-Api-Key", config_.api_key),
                            NativeImageRequest(params.prompt, params.size),
                            "failed to marshal Gemini native image request"));
  const http::ClientResponse response =
      TRY_WRAP("failed to execute Gemini native image request", http().Do(ctx, std::move(request)));
  const std::string& body = response.body;
  const int status = response.status;

  // A body with an error object, such as {"error":{"status":"X","message":"bad"}}, gives "Gemini
  // native image API error (X): bad". Other bodies are quoted after the status number.
  if (status != 200) {
    if (auto j = base::ParseJson(body); j.ok() && j->is_object()) {
      if (const base::Json* error = base::FindKey(*j, "error"); error && error->is_object()) {
        return base::Error("Gemini native image API error (" +
                           base::TextOf(base::FindKey(*error, "status")) +
                           "): " + base::TextOf(base::FindKey(*error, "message")));
      }
    }
    return base::Error("Gemini native image API error: status " + std::to_string(status) + ": " +
                       std::string(clients::QuotedBody(body)));
  }

  auto parsed = base::ParseJson(body);
  // Valid JSON that is not an object, such as a list, takes the same way out as a parse failure,
  // so the lookups below start from an object.
  if (parsed.ok() && !parsed->is_object()) parsed = base::Error("the answer is not a JSON object");
  if (!parsed.ok())
    return base::Error::Wrap("failed to parse Gemini native image response", parsed.error());
  std::vector<schemas::ImageContent> images;
  const base::Json* candidates = base::FindKey(*parsed, "candidates");
  if (candidates == nullptr || !candidates->is_array())
    return base::Error("no image content returned from Gemini native image response");
  for (const base::Json& candidate : *candidates) {
    const base::Json* content = base::FindKey(candidate, "content");
    const base::Json* parts = content ? base::FindKey(*content, "parts") : nullptr;
    // A candidate without parts is skipped, since another one may still hold an image.
    if (parts == nullptr || !parts->is_array()) continue;
    for (const base::Json& part : *parts) {
      const base::Json* inline_data = base::FindKey(part, "inlineData");
      // Text parts are passed over: the request asks for text and images, so the two can come
      // mixed.
      if (inline_data == nullptr) continue;
      const std::string data = base::TextOf(base::FindKey(*inline_data, "data"));
      if (data.empty()) continue;
      auto bytes = schemas::DecodeBase64(data);
      // One image that cannot be decoded fails the whole call, and the images read before it are
      // dropped.
      if (!bytes.ok())
        return base::Error::Wrap("failed to decode Gemini native image data", bytes.error());
      schemas::ImageContent image;
      image.data = std::move(*bytes);
      const std::string mime = base::TextOf(base::FindKey(*inline_data, "mimeType"));
      // A blank type falls back to PNG; otherwise the service's text is kept as it came.
      image.mime_type = base::TrimSpace(mime).empty() ? "image/png" : mime;
      image.is_generated = true;
      // Size, quality and style repeat what was requested; they are not measured from the image.
      image.size = params.size;
      image.quality = params.quality;
      image.style = params.style;
      images.push_back(std::move(image));
    }
  }
  // An answer of text alone ends here, so a successful result holds at least one image.
  if (images.empty())
    return base::Error("no image content returned from Gemini native image response");
  return images;
}

}  // namespace gemini
