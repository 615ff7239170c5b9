// Which of a module's function imports each of its exported functions can end up calling, read
// from the code before any rewrite. Only direct calls are followed: a function that can reach an
// indirect call could call anything in its tables, so its reach is unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace wabt {
struct Module;
}

namespace platform::wasm::rewrite {

// By position in `module.exports`: for a function export, the positions (in `import_positions`'
// numbering, ascending) of the function imports it reaches, or nothing when the reach is unknown;
// nothing for exports of other kinds. `import_positions[i]` numbers function import i.
std::vector<std::optional<std::vector<std::uint32_t>>> ImportsReachedByExports(
    wabt::Module& module, const std::vector<std::uint32_t>& import_positions);

}  // namespace platform::wasm::rewrite
