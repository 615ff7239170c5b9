// An image request and the two errors of the image face.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace providers {

// "image generation not supported": the client cannot draw.
extern const base::ErrorKind ErrImageGenerationNotSupported;
// "invalid image generation parameters": GenerateImages got no request.
extern const base::ErrorKind ErrInvalidImageGenerationParameters;

// A plain value; the JSON form leaves out every empty or zero field but "prompt".
struct ImageGenerationParams {
  std::string prompt;
  std::string model;  // empty: the adapter's choice
  std::string size;   // such as "1024x1024"
  std::string quality;
  std::string style;
  int n = 0;
  std::string response_format;  // "url" or "b64_json"
  std::string user;

  // The first of: an empty prompt, a negative n, an unknown response format.
  base::Status Validate() const;
  // A copy with n 1, size "1024x1024" and response format "url" where unset.
  ImageGenerationParams WithDefaults() const;
};

void to_json(base::Json& j, const ImageGenerationParams& params);
void from_json(const base::Json& j, ImageGenerationParams& params);

}  // namespace providers
