// The one translation unit that holds the stb implementations, built with
// their warnings off. Only the three formats the layer offers are compiled in,
// so data of any other kind never reaches a decoder.
#include <cstdlib>

#include "platform/image/stb_limits.h"

namespace {

void* LimitedMalloc(std::size_t size) {
  if (size > platform::image::detail::stb_allocation_limit) return nullptr;
  return std::malloc(size);
}

void* LimitedRealloc(void* p, std::size_t size) {
  if (size > platform::image::detail::stb_allocation_limit) return nullptr;
  return std::realloc(p, size);
}

}  // namespace

#define STBI_MALLOC(size) LimitedMalloc(size)
#define STBI_REALLOC(p, size) LimitedRealloc(p, size)
#define STBI_FREE(p) std::free(p)
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
