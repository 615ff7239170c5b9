// The engine-independent parts of the runtime interface.
#include "platform/wasm/wasm.h"

#include <bit>
#include <cstring>

namespace platform::wasm {

std::string_view Name(ValType type) {
  switch (type) {
    case ValType::kI32:
      return "i32";
    case ValType::kI64:
      return "i64";
    case ValType::kF32:
      return "f32";
    case ValType::kF64:
      return "f64";
  }
  // Reached only by a value outside the four enumerators, such as a cast can make.
  return "?";
}

// Keeps the exact bits, with the upper 32 zero: 1.0f is stored as 0x3F800000. Since Value compares
// type and bits, 0.0f and -0.0f differ, while a NaN equals one with the same bits.
Value Value::F32(float v) {
  return Value(ValType::kF32, std::bit_cast<std::uint32_t>(v));
}
Value Value::F64(double v) {
  return Value(ValType::kF64, std::bit_cast<std::uint64_t>(v));
}
// Reads the low 32 bits without checking type(), so the caller has to know that the value is an
// f32.
float Value::f32() const {
  return std::bit_cast<float>(static_cast<std::uint32_t>(bits_));
}
double Value::f64() const {
  return std::bit_cast<double>(bits_);
}

// The three context endings become fixed errors and lose `message`. The other kinds carry only
// `message`, so a caller that needs the exit code must read it from the Failure.
base::Error Failure::ToError() const {
  switch (kind) {
    case FailureKind::kDeadline:
      return base::Error(base::kDeadlineExceeded);
    case FailureKind::kIdle:
      return base::Error(base::kIdleTimeout);
    case FailureKind::kCanceled:
      return base::Error(base::kCanceled);
    default:
      return base::Error(message);
  }
}

// A linear scan in which the first match wins. The pointer leads into the vector that exports()
// returns and is good only as long as that vector is.
const ExportInfo* Module::FindExport(std::string_view name) const {
  for (const ExportInfo& e : exports()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Answers "unknown" rather than an empty list, which would claim that the export reaches no
// import.
std::optional<std::vector<std::uint32_t>> Module::ImportsReachedFrom(std::string_view) const {
  return std::nullopt;
}

// Writes only to the module's own functions, so a table that other modules share stays as it is.
// An added function hides a shared one of the same name.
void HostModules::Add(std::string_view module, std::string_view name, HostFunction fn) {
  auto it = modules_.find(module);
  if (it == modules_.end()) it = modules_.emplace(std::string(module), Offered{}).first;
  it->second.own.insert_or_assign(std::string(name), std::move(fn));
}

// Replaces an earlier shared set but keeps what Add put in, whichever came first.
void HostModules::Share(std::string_view module, FunctionsPtr functions) {
  auto it = modules_.find(module);
  if (it == modules_.end()) it = modules_.emplace(std::string(module), Offered{}).first;
  it->second.shared = std::move(functions);
}

HostModules::FunctionsPtr HostModules::Shared(std::string_view module) const {
  auto it = modules_.find(module);
  return it == modules_.end() ? nullptr : it->second.shared;
}

// The pointer leads into the maps themselves, so the caller must keep this HostModules alive while
// using it.
const HostFunction* HostModules::Find(std::string_view module, std::string_view name) const {
  auto m = modules_.find(module);
  if (m == modules_.end()) return nullptr;
  if (auto f = m->second.own.find(name); f != m->second.own.end()) return &f->second;
  if (!m->second.shared) return nullptr;
  auto f = m->second.shared->find(name);
  return f == m->second.shared->end() ? nullptr : &f->second;
}

// An exported global, memory or table of this name answers false.
bool Instance::HasFunction(std::string_view name) const {
  const ExportInfo* e = module().FindExport(name);
  return e != nullptr && e->kind == ExternKind::kFunc;
}

namespace {
// Linear memory is little-endian, and so is every machine this is built for.
static_assert(std::endian::native == std::endian::little);

// The bytes go through a local array and memcpy, so `address` needs no alignment. A read that lies
// partly outside the memory gives nullopt, not a partial value.
template <typename T>
std::optional<T> ReadLE(Instance& instance, std::uint32_t address) {
  std::uint8_t bytes[sizeof(T)];
  if (!instance.Read(address, bytes)) return std::nullopt;
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}
// T is deduced from `v`, so the argument's type sets how many bytes are written: the uint16_t
// 0x1234 is stored as 0x34, 0x12.
template <typename T>
bool WriteLE(Instance& instance, std::uint32_t address, T v) {
  std::uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof v);
  return instance.Write(address, bytes);
}
}  // namespace

std::optional<std::uint8_t> Instance::ReadU8(std::uint32_t a) {
  return ReadLE<std::uint8_t>(*this, a);
}
std::optional<std::uint16_t> Instance::ReadU16(std::uint32_t a) {
  return ReadLE<std::uint16_t>(*this, a);
}
std::optional<std::uint32_t> Instance::ReadU32(std::uint32_t a) {
  return ReadLE<std::uint32_t>(*this, a);
}
std::optional<std::uint64_t> Instance::ReadU64(std::uint32_t a) {
  return ReadLE<std::uint64_t>(*this, a);
}
bool Instance::WriteU8(std::uint32_t a, std::uint8_t v) {
  return WriteLE(*this, a, v);
}
bool Instance::WriteU16(std::uint32_t a, std::uint16_t v) {
  return WriteLE(*this, a, v);
}
bool Instance::WriteU32(std::uint32_t a, std::uint32_t v) {
  return WriteLE(*this, a, v);
}
bool Instance::WriteU64(std::uint32_t a, std::uint64_t v) {
  return WriteLE(*this, a, v);
}

}  // namespace platform::wasm
