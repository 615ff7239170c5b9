/*
 * Turns encoded bytes into an RGBA Picture. Decode first calls Probe, which picks the format from
 * the signature and has the matching library read the size from the header. Only when that size is
 * within the pixel limit does the same Info go on to DecodeWebP or DecodeStb, which size or check
 * their output against it. DecodeStb narrows the data length to int and relies on Probe having
 * bounded it.
 */
#include <webp/decode.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/image/image.h"
#include "platform/image/stb_limits.h"

#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace platform::image {
namespace {

// Data too short to hold `magic` at `at` gives false before memcmp could read past its end.
bool HasPrefix(std::span<const std::uint8_t> data, std::size_t at, std::string_view magic) {
  return data.size() >= at + magic.size() &&
         std::memcmp(data.data() + at, magic.data(), magic.size()) == 0;
}

std::optional<Format> Sniff(std::span<const std::uint8_t> data) {
  if (HasPrefix(data, 0, "\x89PNG\r\n\x1a\n")) return Format::kPNG;
  if (HasPrefix(data, 0, "\xff\xd8")) return Format::kJPEG;
  if (HasPrefix(data, 0, "GIF87a") || HasPrefix(data, 0, "GIF89a")) return Format::kGIF;
  // Bytes 4 to 7 hold the RIFF chunk's length and are skipped. The fourth character of the "VP8"
  // tag is left open, so "VP8 ", "VP8L" and "VP8X" all match.
  if (HasPrefix(data, 0, "RIFF") && HasPrefix(data, 8, "WEBPVP8")) return Format::kWebP;
  return std::nullopt;
}

std::string_view WebPStatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
    default:
      return "decoding failed";
  }
}

// stb keeps just its latest failure reason, so call this right after the failed call, before
// another one can replace it.
base::Error StbError() {
  const char* reason = stbi_failure_reason();
  return base::Error(reason != nullptr ? reason : "decoding failed");
}

base::Result<Picture> DecodeWebP(std::span<const std::uint8_t> data, const Info& info) {
  WebPDecoderConfig config;
  // Fills the whole config with defaults, so it has to run before the output fields are set.
  if (WebPInitDecoderConfig(&config) == 0) return base::Error("webp: library version mismatch");
  Picture picture;
  picture.width = info.width;
  picture.height = info.height;
  // The cast makes the product a size_t: 30000 by 30000 pixels take 3,600,000,000 bytes, more than
  // an int holds.
  picture.rgba.resize(static_cast<std::size_t>(info.width) * info.height * 4);
  // Straight into the picture's own buffer: no second copy of the pixels.
  config.output.colorspace = MODE_RGBA;
  // Marks the buffer as the caller's. `picture.rgba` must not be resized from here until decoding
  // ends, or the pointer below would dangle.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = picture.rgba.data();
  config.output.u.RGBA.stride = info.width * 4;
  config.output.u.RGBA.size = picture.rgba.size();
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  // Releases what the library itself allocated and leaves external memory alone, so the pixels
  // survive; it comes before the status check to cover failures too.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return base::Error("webp: " + std::string(WebPStatusText(status)));
  return picture;
}

base::Result<Picture> DecodeStb(std::span<const std::uint8_t> data, const Info& info) {
  int width = 0;
  int height = 0;
  int channels = 0;
  // Has to be alive during the load below. Declared before `pixels`, it is also destroyed after
  // them.
  const detail::StbAllocationLimit limit(info.width, info.height);
  // The final 4 asks stb for RGBA whatever the file stores; `channels` receives the file's own
  // count and is not used.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load_from_memory(data.data(), static_cast<int>(data.size()), &width, &height, &channels,
                            4),
      stbi_image_free);
  if (pixels == nullptr) return StbError();
  // The header was read once already; a decoder that disagrees with it must
  // not hand out a buffer of another size.
  if (width != info.width || height != info.height) {
    return base::Error("picture size differs from its header");
  }
  Picture picture;
  picture.width = width;
  picture.height = height;
  // Until return both stb's buffer and this copy exist, so a picture of 8000 by 8000 briefly needs
  // twice 256,000,000 bytes.
  picture.rgba.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 4);
  return picture;
}

}  // namespace

std::string_view FormatName(Format format) {
  switch (format) {
    case Format::kPNG:
      return "png";
    case Format::kJPEG:
      return "jpeg";
    case Format::kGIF:
      return "gif";
    case Format::kWebP:
      return "webp";
  }
  // Reached only by a value outside the enumerators.
  return "";
}

base::Result<Info> Probe(std::span<const std::uint8_t> data) {
  const std::optional<Format> format = Sniff(data);
  if (!format) return base::Error("unknown format");
  // stb takes the length as an int; this check keeps the casts here and in DecodeStb from changing
  // it.
  if (data.size() > static_cast<std::size_t>(INT_MAX)) return base::Error("data too large");
  Info info;
  info.format = *format;
  if (*format == Format::kWebP) {
    if (WebPGetInfo(data.data(), data.size(), &info.width, &info.height) == 0) {
      return base::Error("webp: invalid header");
    }
  } else {
    int channels = 0;
    if (stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &info.width, &info.height,
                              &channels) == 0) {
      return StbError();
    }
  }
  if (info.width <= 0 || info.height <= 0) return base::Error("picture has no pixels");
  return info;
}

base::Result<Picture> Decode(std::span<const std::uint8_t> data, std::int64_t max_pixels) {
  const Info info = TRY(Probe(data));
  // Widened before multiplying, as 50000 by 50000 would overflow an int. The limit is inclusive:
  // 16 by 8 passes with 128 and fails with 127.
  const std::int64_t pixels = std::int64_t{info.width} * info.height;
  if (pixels > max_pixels) {
    return base::Error("picture of " + std::to_string(info.width) + "x" +
                       std::to_string(info.height) + " pixels is larger than " +
                       std::to_string(max_pixels) + " pixels");
  }
  if (info.format == Format::kWebP) return DecodeWebP(data, info);
  return DecodeStb(data, info);
}

}  // namespace platform::image
