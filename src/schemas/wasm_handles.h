// Handles on the WebAssembly objects of a gene.
//
// The gene runtime derives its module instance, compiled module and runtime
// from these; the shared records hold them only through shared pointers, so a
// call that is still running keeps the objects it uses alive after the gene
// was closed. Close must make later use fail cleanly, never free what a
// running call still touches.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "base/context.h"
#include "base/result.h"

namespace schemas {

class WasmHandle {
 public:
  virtual ~WasmHandle() = default;
  virtual base::Status Close(const base::ContextPtr& ctx) = 0;
};

class WasmModuleInstance : public WasmHandle {};
class WasmCompiledModule : public WasmHandle {};
class WasmRuntime : public WasmHandle {};

// A handle field that a close may clear while calls read it.
template <typename T>
class HandleSlot {
 public:
  HandleSlot() = default;
  explicit HandleSlot(std::shared_ptr<T> p) : p_(std::move(p)) {}
  HandleSlot(const HandleSlot&) = delete;
  HandleSlot& operator=(const HandleSlot&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return p_;
  }
  void store(std::shared_ptr<T> p) {
    std::lock_guard lock(mu_);
    p_ = std::move(p);
  }
  std::shared_ptr<T> exchange(std::shared_ptr<T> p) {
    std::lock_guard lock(mu_);
    std::swap(p_, p);
    return p;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> p_;
};

}  // namespace schemas
