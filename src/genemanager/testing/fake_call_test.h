// Host functions called the way the engine calls them, on a fake instance
// (fake_instance_test.h), so the groups' edge cases run in the unit tests
// (and under the sanitizers) without an engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "genemanager/as_memory.h"
#include "genemanager/host_funcs.h"
#include "genemanager/testing/fake_instance_test.h"

namespace genemanager::testing {

class FakeCall : public platform::wasm::HostCall {
 public:
  explicit FakeCall(base::ContextPtr ctx) : ctx_(std::move(ctx)) {}

  const base::ContextPtr& context() const override { return ctx_; }
  platform::wasm::Instance& instance() override { return instance_; }
  base::Error Exit(std::uint32_t code) override {
    return base::Error("exit " + std::to_string(code));
  }
  FakeInstance& fake() { return instance_; }

  // A text object holding `utf8`, as the gene would pass it.
  std::uint32_t Str(std::string_view utf8) {
    std::vector<std::uint8_t> payload;
    while (!utf8.empty()) {
      auto [cp, n] = base::DecodeUtf8(utf8);
      utf8.remove_prefix(n);
      if (cp == base::kInvalidCodePoint) cp = 0xFFFD;
      const auto unit = [&](std::uint16_t u) {
        payload.push_back(static_cast<std::uint8_t>(u & 0xFF));
        payload.push_back(static_cast<std::uint8_t>(u >> 8));
      };
      if (cp >= 0x10000) {
        unit(static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        unit(static_cast<std::uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        unit(static_cast<std::uint16_t>(cp));
      }
    }
    return instance_.Object(FakeInstance::kStringId, payload);
  }
  // An ArrayBuffer holding `bytes`.
  std::uint32_t Buffer(std::string_view bytes) {
    return instance_.Object(FakeInstance::kBufferId,
                            std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  // The text a host function answered; "<0>" for the pointer 0.
  std::string Text(std::uint32_t p) {
    if (p == 0) return "<0>";
    auto text = readASString(p, instance_);
    return text.ok() ? *text : "<unreadable>";
  }

  // Runs the function registered under `name` in `modules` with i32 arguments;
  // its i32 or i64 result, 0 for none. A function that ends the call answers
  // -1 (none of the groups may).
  std::int64_t Invoke(const platform::wasm::HostModules& modules, std::string_view name,
                      std::vector<std::uint32_t> args) {
    const auto* fn = modules.Find("index", name);
    if (fn == nullptr) return -2;
    std::vector<platform::wasm::Value> values;
    for (std::uint32_t a : args)
      values.push_back(platform::wasm::Value::I32(static_cast<std::int32_t>(a)));
    std::vector<platform::wasm::Value> results(fn->sig.results.size());
    if (!fn->sig.results.empty() && fn->sig.results[0] == platform::wasm::ValType::kI64) {
      results[0] = platform::wasm::Value::I64(0);
    }
    if (!fn->fn(*this, values, results).ok()) return -1;
    if (results.empty()) return 0;
    return fn->sig.results[0] == platform::wasm::ValType::kI64 ? results[0].i64()
                                                               : results[0].u32();
  }

 private:
  base::ContextPtr ctx_;
  FakeInstance instance_{1 << 20};
};

// The host modules of a gene with `root_dir`, as registration builds them.
inline std::shared_ptr<platform::wasm::HostModules> HostModulesFor(const std::string& root_dir) {
  auto modules = std::make_shared<platform::wasm::HostModules>();
  buildOrluneHostModule(*modules, root_dir);
  return modules;
}

}  // namespace genemanager::testing
