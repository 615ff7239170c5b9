// Rewrites of modules kept across runs in a folder (SetModuleCacheDir), so that a module compiled
// before is not rewritten again: the rewrite costs more than the engine's own compile.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/result.h"
#include "platform/wasm/rewrite/prepare.h"

namespace platform::wasm::detail {

// Whether the engine finds the module valid (see rewrite::Prepare).
using EngineValidates = std::function<bool(std::span<const std::uint8_t>)>;

// The rewrite of `wasm` under `limits`: the kept one when the folder holds it whole, else a new
// one, which is then kept. Without a folder, or when a file cannot be read or written, it is the
// same as rewrite::Prepare. `validates` is asked only when the module is rewritten; a module it
// refuses is rewritten with the rewrite's own checks, which say what is wrong.
base::Result<rewrite::PreparedModule> PrepareKept(std::span<const std::uint8_t> wasm,
                                                  const rewrite::Limits& limits,
                                                  const EngineValidates& validates);

}  // namespace platform::wasm::detail
