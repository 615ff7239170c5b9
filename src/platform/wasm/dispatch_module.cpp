/*
 * Builds, byte by byte, a WebAssembly module that sits between callers and the host's dispatch
 * functions. Each entry gives one import and one exported wrapper, which puts forward its
 * arguments without the trailing v128. The sections are filled side by side in one loop, because
 * their indices must agree, and joined at the end.
 */
#include "platform/wasm/dispatch_module.h"

#include <initializer_list>

namespace platform::wasm::v8impl {
namespace {

// Unsigned LEB128, low seven bits first, the high bit marking that more follow: 300 becomes 0xac
// 0x02. The loop tests at the end so that 0 still writes one byte.
void PutLeb(std::vector<std::uint8_t>& out, std::uint32_t value) {
  do {
    std::uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

void PutName(std::vector<std::uint8_t>& out, std::string_view name) {
  PutLeb(out, static_cast<std::uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

std::optional<std::uint8_t> WasmTypeByte(rewrite::ValueKind kind) {
  switch (kind) {
    case rewrite::ValueKind::kI32:
      return 0x7f;
    case rewrite::ValueKind::kI64:
      return 0x7e;
    case rewrite::ValueKind::kF32:
      return 0x7d;
    case rewrite::ValueKind::kF64:
      return 0x7c;
    // No byte stands for this kind; PutTypes then fails and DispatchModuleBytes returns nullopt
    // for the whole module.
    case rewrite::ValueKind::kOther:
      return std::nullopt;
  }
  return std::nullopt;
}

// `leading` and `trailing` are type bytes put before and after the kinds.
bool PutTypes(std::vector<std::uint8_t>& out, const std::vector<rewrite::ValueKind>& kinds,
              std::initializer_list<std::uint8_t> leading = {},
              std::initializer_list<std::uint8_t> trailing = {}) {
  PutLeb(out, static_cast<std::uint32_t>(leading.size() + kinds.size() + trailing.size()));
  out.insert(out.end(), leading);
  for (rewrite::ValueKind kind : kinds) {
    const auto byte = WasmTypeByte(kind);
    // The count and earlier types are already written, so the caller must discard out.
    if (!byte) return false;
    out.push_back(*byte);
  }
  out.insert(out.end(), trailing);
  return true;
}

constexpr std::uint8_t kI32 = 0x7f;
constexpr std::uint8_t kV128 = 0x7b;

void PutSection(std::vector<std::uint8_t>& out, std::uint8_t id,
                const std::vector<std::uint8_t>& content) {
  out.push_back(id);
  // The size comes before the content, which is why each section is built in its own buffer first.
  PutLeb(out, static_cast<std::uint32_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DispatchModuleBytes(
    const std::vector<rewrite::DispatchImport>& dispatch) {
  const auto count = static_cast<std::uint32_t>(dispatch.size());
  std::vector<std::uint8_t> types, imports, functions, exports, code;
  // Type 2i is what the host's function takes (the import number, then the signature's
  // parameters); type 2i + 1 is what the module offers, with the v128 the gene passes.
  PutLeb(types, 2 * count);
  PutLeb(imports, count);
  PutLeb(functions, count);
  PutLeb(exports, count);
  PutLeb(code, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const rewrite::FuncSig& sig = dispatch[i].sig;
    // The order matters: false first gives the host's type the even index 2i, true the odd one.
    for (const bool offered : {false, true}) {
      types.push_back(0x60);
      if (!PutTypes(
              types, sig.params, {kI32},
              offered ? std::initializer_list{kV128} : std::initializer_list<std::uint8_t>{}) ||
          !PutTypes(types, sig.results))
        return std::nullopt;
    }
    const std::string name = std::to_string(i);
    PutName(imports, kDispatchModuleImports);
    PutName(imports, name);
    imports.push_back(0x00);  // a function, of type 2i
    PutLeb(imports, 2 * i);
    PutLeb(functions, 2 * i + 1);
    PutName(exports, name);
    exports.push_back(0x00);  // the function after the imports
    // Imports take the first function indices. With 3 entries, wrapper 1 is function 4.
    PutLeb(exports, count + i);
    // (local.get 0) ... (local.get n) (call i), the v128 left: no locals of its own.
    std::vector<std::uint8_t> body = {0x00};
    // The bound is inclusive because the import number comes before the parameters: with 2
    // parameters, locals 0 to 2 are pushed and the v128 in local 3 is not.
    for (std::uint32_t p = 0; p <= sig.params.size(); ++p) {
      body.push_back(0x20);
      PutLeb(body, p);
    }
    body.push_back(0x10);
    // Index i is the import itself, since imports are numbered first.
    PutLeb(body, i);
    body.push_back(0x0b);
    PutLeb(code, static_cast<std::uint32_t>(body.size()));
    code.insert(code.end(), body.begin(), body.end());
  }
  // The fixed start of a wasm binary: the magic bytes, then version 1.
  std::vector<std::uint8_t> out = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  // Sections must follow in ascending order of id.
  PutSection(out, 1, types);
  PutSection(out, 2, imports);
  PutSection(out, 3, functions);
  PutSection(out, 7, exports);
  PutSection(out, 10, code);
  return out;
}

}  // namespace platform::wasm::v8impl
