// A gene instance without an engine, for the unit tests: a byte vector as its
// memory, an AssemblyScript-like bump allocator behind "__new" that fills the
// object header, "__pin"/"__unpin" that record what they were given, and the
// class-id globals. Exports can be removed or made to fail.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/wasm/wasm.h"

namespace genemanager::testing {

// Holds the import and export tables as public vectors so that FakeInstance can edit them
// directly; imports stay empty unless a test adds some.
class FakeModule : public platform::wasm::Module {
 public:
  const std::vector<platform::wasm::ImportInfo>& imports() const override { return imports_; }
  const std::vector<platform::wasm::ExportInfo>& exports() const override { return exports_; }
  std::vector<platform::wasm::ImportInfo> imports_;
  std::vector<platform::wasm::ExportInfo> exports_;
};

// The public fields are both the controls and the record of a test: globals, failing and
// new_address steer the answers, while calls, allocations and pinned show what the code under test
// did. Nothing resets them between calls.
class FakeInstance : public platform::wasm::Instance {
 public:
  static constexpr std::uint32_t kStringId = 2, kBufferId = 1, kBytesId = 3;

  explicit FakeInstance(std::size_t memory_bytes = 65536) : memory(memory_bytes, 0) {
    for (const char* fn : {"__new", "__pin", "__unpin"})
      module_.exports_.push_back({fn, platform::wasm::ExternKind::kFunc, {}, {}});
    globals = {
        {"TYPE_STRING", kStringId}, {"TYPE_ARRAYBUFFER", kBufferId}, {"TYPE_BYTES", kBytesId}};
  }

  // Drops the name from the export table; a name that isn't there is ignored. Entries in globals
  // are separate and stay, so a test removes those from the map itself.
  void RemoveExport(const std::string& name) {
    std::erase_if(module_.exports_, [&](const auto& e) { return e.name == name; });
  }

  const platform::wasm::Module& module() const override { return module_; }

  platform::wasm::CallResult Call(const base::ContextPtr&, std::string_view name,
                                  std::span<const platform::wasm::Value> args) override {
    using platform::wasm::Failure;
    using platform::wasm::FailureKind;
    // Recorded before the checks, so calls also lists attempts that then fail for a missing export
    // or a forced trap.
    calls.emplace_back(name);
    if (!HasFunction(name)) return Failure{FailureKind::kError, "no export " + std::string(name)};
    // A missing export is reported as kError and a forced failure as kTrap, which lets a test tell
    // the two paths apart.
    if (failing.contains(std::string(name))) return Failure{FailureKind::kTrap, "unreachable"};
    if (name == "__new") {
      const std::uint32_t size = args[0].u32(), id = args[1].u32();
      // The preset address is answered as it stands: no header is written, and heap and
      // allocations don't change. This lets a test hand out 0 or an address outside the memory.
      if (new_address) return std::vector{platform::wasm::Value::I32(*new_address)};
      // Leaves 20 bytes before the payload, with the class id 8 bytes and the size 4 bytes before
      // it. From the initial heap of 1024 the first payload is at 1044, its id at 1036 and its
      // size at 1040.
      const std::uint32_t p = heap + 20;
      Put32(p - 8, id);
      Put32(p - 4, size);
      // Rounds the end up to a multiple of 8: a 5-byte payload at 1044 ends at 1049, heap becomes
      // 1056 and the next payload starts at 1076.
      heap = (p + size + 7) & ~7u;
      allocations.push_back(p);
      return std::vector{platform::wasm::Value::I32(static_cast<std::int32_t>(p))};
    }
    if (name == "__pin") {
      // A set keeps no count, so one "__unpin" undoes repeated pins of the same address.
      pinned.insert(args[0].u32());
      return std::vector{args[0]};
    }
    if (name == "__unpin") {
      pinned.erase(args[0].u32());
      return std::vector<platform::wasm::Value>{};
    }
    // Other exported names succeed with no results and no effect beyond the entry in calls.
    return std::vector<platform::wasm::Value>{};
  }

  base::Result<platform::wasm::Value> Global(std::string_view name) override {
    auto it = globals.find(std::string(name));
    if (it == globals.end()) return base::Error("no global " + std::string(name));
    return platform::wasm::Value::I32(static_cast<std::int32_t>(it->second));
  }

  std::uint64_t MemorySize() override { return memory.size(); }
  bool Read(std::uint32_t address, std::span<std::uint8_t> out) override {
    // Adding in 64 bits keeps an address near 4 GiB from wrapping round to a small, valid-looking
    // sum. An empty read exactly at the end of memory succeeds.
    if (std::uint64_t{address} + out.size() > memory.size()) return false;
    if (!out.empty()) std::memcpy(out.data(), memory.data() + address, out.size());
    return true;
  }
  bool Write(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
    if (std::uint64_t{address} + bytes.size() > memory.size()) return false;
    if (!bytes.empty()) std::memcpy(memory.data() + address, bytes.data(), bytes.size());
    return true;
  }
  std::optional<std::span<const std::uint8_t>> View(std::uint32_t address,
                                                    std::uint32_t length) override {
    if (std::uint64_t{address} + length > memory.size()) return std::nullopt;
    // The span points into memory itself, so it sees later writes and dangles once the vector is
    // resized.
    return std::span<const std::uint8_t>(memory.data() + address, length);
  }

  // Put32, Put16 and Get32 don't check bounds, unlike Read and Write; the caller keeps the whole
  // value inside memory. Copying with memcpy allows unaligned addresses.
  void Put32(std::uint32_t address, std::uint32_t v) { std::memcpy(&memory[address], &v, 4); }
  void Put16(std::uint32_t address, std::uint16_t v) { std::memcpy(&memory[address], &v, 2); }
  std::uint32_t Get32(std::uint32_t address) const {
    std::uint32_t v;
    std::memcpy(&v, &memory[address], 4);
    return v;
  }
  // An object with the given class id and payload, as the gene would make it.
  std::uint32_t Object(std::uint32_t id, const std::vector<std::uint8_t>& payload) {
    // Same layout and rounding as "__new" on the same heap, so objects from both don't overlap. It
    // bypasses Call, which leaves calls and allocations showing just what the code under test
    // asked for.
    const std::uint32_t p = heap + 20;
    Put32(p - 8, id);
    Put32(p - 4, static_cast<std::uint32_t>(payload.size()));
    if (!payload.empty()) std::memcpy(&memory[p], payload.data(), payload.size());
    heap = (p + static_cast<std::uint32_t>(payload.size()) + 7) & ~7u;
    return p;
  }

  std::vector<std::uint8_t> memory;
  std::map<std::string, std::uint32_t> globals;
  std::set<std::string> failing;
  std::optional<std::int32_t> new_address;  // what "__new" answers instead of allocating
  std::uint32_t heap = 1024;
  std::vector<std::string> calls;
  std::vector<std::uint32_t> allocations;
  std::set<std::uint32_t> pinned;

 private:
  FakeModule module_;
};

}  // namespace genemanager::testing
