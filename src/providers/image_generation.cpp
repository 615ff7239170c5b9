/*
 * Checks an image request, fills in its unset fields and moves it to and from JSON. An empty
 * string or a zero n means "unset" throughout: validation lets both pass except for the prompt,
 * the defaults replace them, and the JSON form omits them. Validation and defaulting do not call
 * each other, so a caller that wants both calls both.
 */
#include "providers/image_generation.h"

namespace providers {

// The header's extern declarations give these constants external linkage; a namespace-scope const
// would otherwise be private to this source.
const base::ErrorKind ErrImageGenerationNotSupported{"image generation not supported"};
const base::ErrorKind ErrInvalidImageGenerationParameters{"invalid image generation parameters"};

base::Status ImageGenerationParams::Validate() const {
  if (prompt.empty()) return base::Error("prompt is required");
  if (n < 0) return base::Error("n must be non-negative");
  if (!response_format.empty() && response_format != "url" && response_format != "b64_json") {
    return base::Error("response_format must be 'url' or 'b64_json'");
  }
  return base::Ok();
}

ImageGenerationParams ImageGenerationParams::WithDefaults() const {
  ImageGenerationParams out = *this;
  // Only zero counts as unset: a negative n is copied as it is, for Validate to reject.
  if (out.n == 0) out.n = 1;
  if (out.size.empty()) out.size = "1024x1024";
  if (out.response_format.empty()) out.response_format = "url";
  return out;
}

void to_json(base::Json& j, const ImageGenerationParams& params) {
  j = base::Json::object();
  j["prompt"] = params.prompt;
  auto text = [&j](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  text("model", params.model);
  text("size", params.size);
  text("quality", params.quality);
  text("style", params.style);
  if (params.n != 0) j["n"] = params.n;
  text("response_format", params.response_format);
  text("user", params.user);
}

// Starts from a fresh value, so nothing of the target's old content survives. A key that is
// missing or of the wrong type leaves its field unset instead of failing: {"prompt":"p","n":"2"}
// gives n 0.
void from_json(const base::Json& j, ImageGenerationParams& params) {
  params = ImageGenerationParams{};
  if (!j.is_object()) return;
  auto text = [&j](const char* key, std::string& out) {
    if (const auto it = j.find(key); it != j.end() && it->is_string()) out = it->get<std::string>();
  };
  text("prompt", params.prompt);
  text("model", params.model);
  text("size", params.size);
  text("quality", params.quality);
  text("style", params.style);
  if (const auto it = j.find("n"); it != j.end() && it->is_number_integer()) {
    params.n = it->get<int>();
  }
  text("response_format", params.response_format);
  text("user", params.user);
}

}  // namespace providers
