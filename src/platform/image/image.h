// platform::image — pictures in memory: decoding PNG, JPEG, GIF (its first
// frame) and WebP, scaling with a Catmull-Rom filter, encoding as PNG and
// JPEG; and media types (media_type.h). The rest of the system reaches the
// image libraries only through this layer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/image/media_type.h"

namespace platform::image {

using Bytes = std::vector<std::uint8_t>;

enum class Format { kPNG, kJPEG, kGIF, kWebP };

// "png", "jpeg", "gif", "webp".
std::string_view FormatName(Format format);

// 8-bit RGBA, rows from the top, colour not premultiplied by alpha.
struct Picture {
  int width = 0;
  int height = 0;
  Bytes rgba;  // width * height * 4 bytes
};

struct Info {
  Format format{};
  int width = 0;
  int height = 0;
};

// A decoded picture takes four bytes a pixel, while its file may be a few
// kilobytes of repeated colour; pictures above this many pixels (8000 by
// 8000) are refused before any pixel memory is taken.
inline constexpr std::int64_t kMaxPixels = 64'000'000;

// The format, recognised from the data's signature, and the size its header
// announces. Fails with "unknown format" for data of any other kind, and with
// the decoder's reason for a header that cannot be read.
base::Result<Info> Probe(std::span<const std::uint8_t> data);

// The whole picture. Fails like Probe, with "picture of <w>x<h> pixels is
// larger than <max_pixels> pixels" before decoding when the header announces
// more, and with the decoder's reason for damaged data.
base::Result<Picture> Decode(std::span<const std::uint8_t> data,
                             std::int64_t max_pixels = kMaxPixels);

// The picture resampled to exactly `width` by `height` (the aspect ratio is not
// kept) with the Catmull-Rom cubic kernel; edges are clamped and colour is
// weighted by alpha, so transparent pixels do not bleed their colour.
base::Result<Picture> Scale(const Picture& picture, int width, int height);

// PNG at the encoder's default compression; a picture without any transparent
// pixel is written without its alpha channel.
base::Result<Bytes> EncodePNG(const Picture& picture);
// Baseline JPEG; `quality` from 1 to 100. Alpha is dropped.
base::Result<Bytes> EncodeJPEG(const Picture& picture, int quality);

}  // namespace platform::image
