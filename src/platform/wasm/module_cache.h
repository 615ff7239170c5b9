// Rewrites of modules kept across runs in a folder (SetModuleCacheDir), so that a module compiled
// before is not rewritten again: the rewrite costs more than the engine's own compile.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "platform/wasm/rewrite/prepare.h"

namespace platform::wasm::detail {

// The rewrite of `wasm` under `limits`: the kept one when the folder holds it whole, else a new
// one, which is then kept. Without a folder, or when a file cannot be read or written, it is the
// same as rewrite::Prepare.
base::Result<rewrite::PreparedModule> PrepareKept(std::span<const std::uint8_t> wasm,
                                                  const rewrite::Limits& limits);

}  // namespace platform::wasm::detail
