#include "platform/wasm/dispatch_module.h"

namespace platform::wasm::v8impl {
namespace {

void Leb(std::vector<std::uint8_t>& out, std::uint32_t value) {
  do {
    std::uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
}

void Name(std::vector<std::uint8_t>& out, std::string_view name) {
  Leb(out, static_cast<std::uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

std::optional<std::uint8_t> TypeByte(rewrite::ValueKind kind) {
  switch (kind) {
    case rewrite::ValueKind::kI32:
      return 0x7f;
    case rewrite::ValueKind::kI64:
      return 0x7e;
    case rewrite::ValueKind::kF32:
      return 0x7d;
    case rewrite::ValueKind::kF64:
      return 0x7c;
    case rewrite::ValueKind::kOther:
      return std::nullopt;
  }
  return std::nullopt;
}

bool Types(std::vector<std::uint8_t>& out, const std::vector<rewrite::ValueKind>& kinds,
           bool number_first) {
  Leb(out, static_cast<std::uint32_t>(kinds.size() + (number_first ? 1 : 0)));
  if (number_first) out.push_back(0x7f);
  for (rewrite::ValueKind kind : kinds) {
    const auto byte = TypeByte(kind);
    if (!byte) return false;
    out.push_back(*byte);
  }
  return true;
}

void Section(std::vector<std::uint8_t>& out, std::uint8_t id,
             const std::vector<std::uint8_t>& content) {
  out.push_back(id);
  Leb(out, static_cast<std::uint32_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DispatchModuleBytes(
    const std::vector<rewrite::DispatchImport>& dispatch) {
  const auto count = static_cast<std::uint32_t>(dispatch.size());
  std::vector<std::uint8_t> types, imports, functions, exports, code;
  Leb(types, count);
  Leb(imports, count);
  Leb(functions, count);
  Leb(exports, count);
  Leb(code, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const rewrite::FuncSig& sig = dispatch[i].sig;
    types.push_back(0x60);
    if (!Types(types, sig.params, true) || !Types(types, sig.results, false)) return std::nullopt;
    const std::string name = std::to_string(i);
    Name(imports, kDispatchModuleImports);
    Name(imports, name);
    imports.push_back(0x00);  // a function, of type i
    Leb(imports, i);
    Leb(functions, i);
    Name(exports, name);
    exports.push_back(0x00);  // the function after the imports
    Leb(exports, count + i);
    // (local.get 0) ... (local.get n) (call i): no locals of its own.
    std::vector<std::uint8_t> body = {0x00};
    for (std::uint32_t p = 0; p <= sig.params.size(); ++p) {
      body.push_back(0x20);
      Leb(body, p);
    }
    body.push_back(0x10);
    Leb(body, i);
    body.push_back(0x0b);
    Leb(code, static_cast<std::uint32_t>(body.size()));
    code.insert(code.end(), body.begin(), body.end());
  }
  std::vector<std::uint8_t> out = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  Section(out, 1, types);
  Section(out, 2, imports);
  Section(out, 3, functions);
  Section(out, 7, exports);
  Section(out, 10, code);
  return out;
}

}  // namespace platform::wasm::v8impl
