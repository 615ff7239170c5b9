/*
 * Turns the size, response format and MIME type texts of an image request into settled values, and
 * brings a returned picture to an exact size. Size texts go through one parser, which separates
 * real dimensions from other texts that pass through unchanged. A small size is enlarged for the
 * request, and the wanted dimensions are kept beside it as the target for the later scaling. That
 * scaling decodes, scales and encodes again, and hands back bytes together with the MIME type that
 * describes them.
 */
#include "flowmanager/blocks/genimage_sizes.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "platform/image/image.h"

namespace flowmanager::blocks {
namespace {

constexpr int kJPEGQuality = 95;

std::string LowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An optional sign and decimal digits, nothing else, in the 64-bit range.
std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  // from_chars reads a leading minus but no plus, so the plus is taken off here: "+512" gives 512.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping before the end means trailing characters, as in "512px"; a number past the 64-bit
  // range sets ec instead.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string SizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The ceiling of `side` × `scale` as an integer; sizes past the 64-bit range
// (only absurd requests reach them) stop at its end.
std::int64_t ScaledSide(std::int64_t side, double scale) {
  const double scaled = std::ceil(static_cast<double>(side) * scale);
  // The bound lies just under 2^63, about 9.223e18; casting a double beyond the integer's range
  // would be undefined behaviour.
  if (scaled >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(scaled);
}

}  // namespace

std::optional<ImageSize> ParseImageSize(std::string_view text) {
  const std::string lower = LowerASCII(base::TrimSpace(text));
  const std::size_t x = lower.find('x');
  // Exactly one "x" must separate the numbers: "auto" has none and "1x2x3" has two, so neither is
  // a size.
  if (x == std::string::npos || lower.find('x', x + 1) != std::string::npos) return std::nullopt;
  const auto width = ParseDecimal(base::TrimSpace(std::string_view(lower).substr(0, x)));
  const auto height = ParseDecimal(base::TrimSpace(std::string_view(lower).substr(x + 1)));
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return ImageSize{*width, *height};
}

std::string NormalizeRequestedImageSize(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return std::string(kDefaultImageSize);
  // Writing the numbers out again drops blanks, plus signs and leading zeros: "0512 X +768"
  // becomes "512x768".
  if (const auto size = ParseImageSize(trimmed)) return SizeText(size->width, size->height);
  return std::string(trimmed);
}

std::string NormalizeResponseFormat(std::string_view text) {
  const std::string format(base::TrimSpace(LowerASCII(text)));
  if (format == "url" || format == "b64_json") return format;
  return std::string(kDefaultResponseFormat);
}

ProviderRequestSize ComputeProviderRequestSize(std::string_view size) {
  const auto parsed = ParseImageSize(size);
  if (!parsed) return {std::string(size), {}, false};
  if (parsed->width >= kMinProviderImageDimension && parsed->height >= kMinProviderImageDimension) {
    return {std::string(size), *parsed, false};
  }
  const double min_side = static_cast<double>(kMinProviderImageDimension);
  // The shorter side has the larger ratio, so using it for both brings each up to the minimum:
  // 512x768 has ratios 2 and 1.33 and becomes 1024x1536.
  const double scale = std::max(min_side / static_cast<double>(parsed->width),
                                min_side / static_cast<double>(parsed->height));
  return {SizeText(ScaledSide(parsed->width, scale), ScaledSide(parsed->height, scale)), *parsed,
          true};
}

base::Result<ImageData> ResizeGeneratedImageBytes(const Bytes& data, std::string_view mime_type,
                                                  std::int64_t width, std::int64_t height) {
  if (data.empty()) return base::Error("image data is empty");
  // Has to stay ahead of the pixel check, which divides by height.
  if (width <= 0 || height <= 0) {
    return base::Error("invalid resize target " + SizeText(width, height));
  }
  // Checked before decoding, so an absurd size costs nothing; the division
  // keeps the product from overflowing.
  if (width > platform::image::kMaxPixels / height) {
    return base::Error("invalid resize target " + SizeText(width, height) + ": more than " +
                       std::to_string(platform::image::kMaxPixels) + " pixels");
  }
  auto picture =
      base::Wrap("decode image", platform::image::Decode(std::span<const std::uint8_t>(data)));
  if (!picture.ok()) return std::move(picture).error();
  const std::string mime = DefaultImageMIMEType(mime_type);
  // The input bytes go back without a second encoding, so a type such as WebP survives here,
  // though not when scaling is needed.
  if (picture->width == width && picture->height == height) return ImageData{data, mime};

  auto scaled = base::Wrap("scale image", platform::image::Scale(*picture, static_cast<int>(width),
                                                                 static_cast<int>(height)));
  if (!scaled.ok()) return std::move(scaled).error();
  // Both spellings come back as "image/jpeg"; any other type turns into PNG, so callers must use
  // the returned type.
  if (mime == "image/jpeg" || mime == "image/jpg") {
    Bytes jpeg = TRY_WRAP("encode jpeg", platform::image::EncodeJPEG(*scaled, kJPEGQuality));
    return ImageData{std::move(jpeg), "image/jpeg"};
  }
  Bytes png = TRY_WRAP("encode png", platform::image::EncodePNG(*scaled));
  return ImageData{std::move(png), "image/png"};
}

std::string DefaultImageMIMEType(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return std::string(kDefaultImageMIMEType);
  auto parsed = platform::image::ParseMediaType(trimmed);
  // The fallback keeps the text's letter case, unlike a parsed type.
  if (!parsed.ok() || parsed->type.empty()) return std::string(trimmed);
  return parsed->type;
}

std::string FileExtensionForMIMEType(std::string_view text) {
  const std::string mime = DefaultImageMIMEType(text);
  if (mime == "image/jpeg") return ".jpg";
  if (mime == "image/webp") return ".webp";
  if (mime == "image/svg+xml") return ".svg";
  if (mime == "image/gif") return ".gif";
  return ".png";
}

}  // namespace flowmanager::blocks
