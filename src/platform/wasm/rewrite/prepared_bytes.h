// A prepared module (see prepare.h) as bytes and back, so that a rewrite made once can be kept
// across runs. Decode checks every length and value against the bytes it is given and fails on
// anything short, long or out of range; it does not check that the module is what Prepare would
// make of some input: the keeper of the bytes vouches for that.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/wasm/rewrite/prepare.h"

namespace platform::wasm::rewrite {

// Differs between builds whose rewrites may differ (a digest of the rewrite's sources and the
// wabt release): a kept rewrite is used only by a build of the same version.
std::string_view RewriteVersion();

std::vector<std::uint8_t> Encode(const PreparedModule& prepared);
base::Result<PreparedModule> Decode(std::span<const std::uint8_t> bytes);

}  // namespace platform::wasm::rewrite
