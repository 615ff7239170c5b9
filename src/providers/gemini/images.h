// Image generation of the Gemini service: Imagen models over the compatible
// images endpoint, Gemini image models over generate-content with image
// output. The model name alone chooses; nothing is probed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace gemini {

// On the normalised model name: "imagen-..." models, and the Gemini models
// that answer generate-content with images; either of the two.
bool IsImagenModel(std::string_view model);
bool IsNativeGeminiImageModel(std::string_view model);
bool IsImageGenerationModel(std::string_view model);

struct ImageSize {
  int width = 0;
  int height = 0;
};
// "WIDTHxHEIGHT", blanks and letter case aside; both sides decimal and above 0.
std::optional<ImageSize> ParseImageSize(std::string_view size);

// The name of the aspect ratio nearest to width ÷ height; of two equally near
// ones, the one listed first ("1:1" before "5:4").
std::string NearestAspectRatio(int width, int height);

// The size tier of the larger side: "512", "1K", "2K" or "4K".
std::string ImageSizeTier(const ImageSize& size);

// The "imageConfig" of a generate-content request for `size`: its aspect
// ratio and size tier; none for a size ParseImageSize refuses.
std::optional<base::OrderedJson> NativeImageConfigFromSize(std::string_view size);

// The body of a native image request: the prompt as one part, text and image
// output, and the image configuration of `size` when it has one.
base::OrderedJson NativeImageRequest(const std::string& prompt, std::string_view size);

// The compatible images URL of the compatible base URL.
base::Result<std::string> CompatImagesURL(std::string_view compat_base);

}  // namespace gemini
