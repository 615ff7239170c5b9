/*
 * Encodes a Picture as PNG or JPEG in memory. Both encoders run CheckPicture first, because stb
 * reads the pixels by width and height alone and cannot tell when the buffer is short. The encoded
 * bytes come back through Append into the Bytes given as its context.
 */
#include <algorithm>

#include "platform/image/image.h"

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace platform::image {
namespace {

// stb may call this several times for one picture, so each piece goes after the last. `context`
// must point to a Bytes.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// The sign tests come first, so a negative size never reaches the cast. A 2 by 2 picture must hold
// exactly 16 bytes.
base::Status CheckPicture(const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return base::Error("picture has no pixels");
  }
  return base::Ok();
}

bool IsOpaque(const Picture& picture) {
  for (std::size_t i = 3; i < picture.rgba.size(); i += 4) {
    if (picture.rgba[i] != 0xff) return false;
  }
  return true;
}

// Drops every fourth byte: 5 by 3 pixels shrink from 60 bytes to 45.
Bytes WithoutAlpha(const Picture& picture) {
  Bytes rgb;
  rgb.reserve(picture.rgba.size() / 4 * 3);
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
    rgb.insert(rgb.end(), picture.rgba.begin() + i, picture.rgba.begin() + i + 3);
  }
  return rgb;
}

}  // namespace

base::Result<Bytes> EncodePNG(const Picture& picture) {
  TRY(CheckPicture(picture));
  Bytes out;
  int ok = 0;
  if (IsOpaque(picture)) {
    const Bytes rgb = WithoutAlpha(picture);
    // The last argument is the row stride in bytes, so it must change along with the channel
    // count.
    ok = stbi_write_png_to_func(Append, &out, picture.width, picture.height, 3, rgb.data(),
                                picture.width * 3);
  } else {
    ok = stbi_write_png_to_func(Append, &out, picture.width, picture.height, 4, picture.rgba.data(),
                                picture.width * 4);
  }
  if (ok == 0) return base::Error("png encoder failed");
  return out;
}

base::Result<Bytes> EncodeJPEG(const Picture& picture, int quality) {
  TRY(CheckPicture(picture));
  Bytes out;
  // A quality out of range is clamped, not refused: 0 becomes 1 and 150 becomes 100.
  const int ok = stbi_write_jpg_to_func(Append, &out, picture.width, picture.height, 4,
                                        picture.rgba.data(), std::clamp(quality, 1, 100));
  if (ok == 0) return base::Error("jpeg encoder failed");
  return out;
}

}  // namespace platform::image
