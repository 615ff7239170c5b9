// What size a generated image is asked for and scaled back to, and how its
// MIME type and file-name extension are settled. Used by the Generate Image
// block; no state, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "flowmanager/value.h"

namespace flowmanager::blocks {

// The smallest width and height a provider is asked for: smaller sizes are
// asked for larger and scaled down afterwards.
inline constexpr std::int64_t kMinProviderImageDimension = 1024;
inline constexpr std::string_view kDefaultImageSize = "1024x1024";
inline constexpr std::string_view kDefaultResponseFormat = "b64_json";
inline constexpr std::string_view kDefaultImageMIMEType = "image/png";

struct ImageSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// "<width>x<height>" in any case, blanks allowed around the text and each
// number (an optional sign, decimal digits); both numbers above 0.
std::optional<ImageSize> ParseImageSize(std::string_view text);

// Trimmed; empty gives "1024x1024", a parseable size is written again as
// plain "<w>x<h>", anything else (a provider keyword such as "auto") stays.
std::string NormalizeRequestedImageSize(std::string_view text);

// "url" or "b64_json" (after lower-casing and trimming); anything else "b64_json".
std::string NormalizeResponseFormat(std::string_view text);

struct ProviderRequestSize {
  std::string size;     // what the provider is asked for
  ImageSize requested;  // zero unless `resize`
  bool resize = false;  // whether the answer must be scaled to `requested`
};

// A parseable size with a side below 1024 is scaled up, keeping its aspect
// ratio, until both sides are at least 1024 (each rounded up); every other
// text is asked for as it is and never scaled.
ProviderRequestSize ComputeProviderRequestSize(std::string_view size);

struct ImageData {
  Bytes data;
  std::string mime_type;
};

// The picture scaled to exactly `width` by `height`: as JPEG at quality 95 when
// the MIME type names JPEG, else as PNG. A picture that already has the size
// comes back byte for byte with its MIME type normalised. Pictures whose
// header announces more than platform::image::kMaxPixels pixels, and targets
// above that, are refused before anything is decoded.
base::Result<ImageData> ResizeGeneratedImageBytes(const Bytes& data, std::string_view mime_type,
                                                  std::int64_t width, std::int64_t height);

// The lower-cased media type without parameters ("Image/PNG; q=1" gives
// "image/png"); empty gives "image/png"; a text that is no media type stays
// as it is, trimmed.
std::string DefaultImageMIMEType(std::string_view text);

// ".jpg", ".webp", ".svg", ".gif", else ".png".
std::string FileExtensionForMIMEType(std::string_view text);

}  // namespace flowmanager::blocks
