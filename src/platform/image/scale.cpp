#include <stb/stb_image_resize.h>

#include <string>

#include "platform/image/image.h"

namespace platform::image {

base::Result<Picture> Scale(const Picture& picture, int width, int height) {
  if (width <= 0 || height <= 0) return base::Error("invalid target size");
  const std::int64_t pixels = std::int64_t{width} * height;
  if (pixels > kMaxPixels) {
    return base::Error("target of " + std::to_string(width) + "x" + std::to_string(height) +
                       " pixels is larger than " + std::to_string(kMaxPixels) + " pixels");
  }
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return base::Error("picture has no pixels");
  }
  Picture out;
  out.width = width;
  out.height = height;
  out.rgba.resize(static_cast<std::size_t>(pixels) * 4);
  // Linear colour space: the values are filtered as stored, without a gamma
  // round trip. Without STBIR_FLAG_ALPHA_PREMULTIPLIED the library weights
  // colour by alpha itself.
  const int ok = stbir_resize_uint8_generic(
      picture.rgba.data(), picture.width, picture.height, 0, out.rgba.data(), width, height, 0, 4,
      3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
  if (ok == 0) return base::Error("scaling failed");
  return out;
}

}  // namespace platform::image
