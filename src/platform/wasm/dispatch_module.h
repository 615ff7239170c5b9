// The module that puts the host's dispatch functions in front of a gene's module as WebAssembly
// functions of its own: a module whose imports are functions of the embedder has a wrapper
// compiled for each signature, for that module alone, when it is first instantiated, and every
// gene would pay for its own. Imports that are exports of another module's instance need none, so
// the wrappers are compiled once, for this module, which is the same for every gene module with
// the same dispatch signatures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/wasm/rewrite/prepare.h"

namespace platform::wasm::v8impl {

// The import module of the dispatch module; its imports and exports are named by position in
// the list of dispatch imports ("0", "1", ...).
inline constexpr std::string_view kDispatchModuleImports = "host";

// A module that imports a function of each signature in `dispatch` (the import number first,
// then the signature's own parameters) and exports, under the same name, a function of that
// signature and a trailing v128 (see rewrite::DispatchImport) that calls it with its arguments
// but the v128. Nothing when a signature holds a type other than a number, which the engine's
// wrapper must see as it is.
std::optional<std::vector<std::uint8_t>> DispatchModuleBytes(
    const std::vector<rewrite::DispatchImport>& dispatch);

}  // namespace platform::wasm::v8impl
