// Standard Base64 (RFC 4648, with padding), the JSON form of byte lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace schemas {

using Bytes = std::vector<std::uint8_t>;

std::string EncodeBase64(const Bytes& data);

// Accepts only the padded standard alphabet; anything else is an error.
base::Result<Bytes> DecodeBase64(std::string_view text);

}  // namespace schemas
