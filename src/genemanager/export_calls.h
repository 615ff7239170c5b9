// Calling a gene's exports with 32-bit arguments and taking the low 32 bits of
// the first result; shared by the property getters and the item calls.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/wasm/wasm.h"

namespace genemanager::detail {

inline platform::wasm::Value Arg(std::uint32_t v) {
  return platform::wasm::Value::I32(static_cast<std::int32_t>(v));
}

// The low 32 bits of the first result; 0 for an export that answers nothing.
inline std::uint32_t FirstU32(const platform::wasm::CallResult& r) {
  return r.values().empty() ? 0 : r.values()[0].u32();
}

inline base::Error NotFound(std::string_view name, std::string_view suffix = " in WASM module") {
  return base::Error("function " + std::string(name) + " not found" + std::string(suffix));
}

// Calls `name` when the instance exports it: its first result, "function %s
// not found in WASM module", or "error calling %s: <failure>".
inline base::Result<std::uint32_t> CallExport(const base::ContextPtr& ctx,
                                              platform::wasm::Instance& instance,
                                              std::string_view name,
                                              std::initializer_list<std::uint32_t> args) {
  if (!instance.HasFunction(name)) return NotFound(name);
  std::vector<platform::wasm::Value> values;
  values.reserve(args.size());
  for (std::uint32_t a : args)
    values.push_back(Arg(a));
  auto r = instance.Call(ctx, name, values);
  if (!r.ok())
    return base::Error::Wrap("error calling " + std::string(name), r.failure().ToError());
  return FirstU32(r);
}

}  // namespace genemanager::detail
