// Writing new AssemblyScript values into a gene instance through its allocator.
#include <cstring>

#include "base/utf8.h"
#include "genemanager/as_memory.h"

namespace genemanager {
namespace {

using platform::wasm::Value;

constexpr std::string_view kNewMissing = "__new not exported; did you enable exportRuntime?";

// Replaces the lookup's own error with `missing`, which names the export the gene lacks.
base::Result<std::uint32_t> ClassId(Instance& instance, std::string_view global,
                                    std::string_view missing) {
  auto value = instance.Global(global);
  if (!value.ok()) return base::Error(std::string(missing));
  return value->u32();
}

// "__new"(size, class id): the new object's address, or the failure as an error.
base::Result<std::uint32_t> New(const base::ContextPtr& ctx, Instance& instance, std::uint32_t size,
                                std::uint32_t id) {
  // Wasm integers carry no sign, so the casts only keep the bits, and the result is read back
  // unsigned: -16 from the gene is address 4294967280.
  auto r = instance.Call(
      ctx, "__new",
      {Value::I32(static_cast<std::int32_t>(size)), Value::I32(static_cast<std::int32_t>(id))});
  if (!r.ok()) return r.failure().ToError();
  if (r.values().empty()) return base::Error("__new returned no value");
  return r.values()[0].u32();
}

// UTF-16LE code units of `text` as bytes; each byte that is not valid UTF-8
// becomes U+FFFD.
std::vector<std::uint8_t> EncodeUTF16(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Two bytes out per byte in is the ceiling: ASCII needs exactly that, and a 4-byte sequence
  // becomes a 4-byte surrogate pair, so the vector need not grow again.
  out.reserve(text.size() * 2);
  auto unit = [&](char32_t u) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text.front());
    if (c < 0x80) {
      unit(c);
      text.remove_prefix(1);
      continue;
    }
    auto [cp, used] = base::DecodeUtf8(text);
    text.remove_prefix(used);
    if (cp == base::kInvalidCodePoint) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its upper bits give 0xD83D and its low ten bits 0xDE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

}  // namespace

// Finishes the lookups and the encoding before it allocates, so a missing export fails with
// nothing allocated. The text comes back unpinned: a caller that allocates again before handing it
// over has to pin it.
base::Result<std::uint32_t> wasmWriteString(const base::ContextPtr& ctx, Instance& instance,
                                            std::string_view text) {
  if (!instance.HasFunction("__new")) return base::Error(std::string(kNewMissing));
  const std::uint32_t id =
      TRY(ClassId(instance, "TYPE_STRING",
                  "TYPE_STRING global not found; please export idof<string>() in your AS code"));
  std::vector<std::uint8_t> units = EncodeUTF16(text);
  const auto size = static_cast<std::uint32_t>(units.size());
  const std::uint32_t p = TRY_WRAP("__new failed", New(ctx, instance, size, id));
  // The allocator has set the size word already; it is written again, and the
  // header read back below tells whether the object lies in memory at all.
  (void)instance.WriteU32(p - 4, size);
  (void)instance.Write(p, units);
  ASHeader header;
  if (!header.ReadHeader(instance, p)) {
    return base::Error("failed to read AssemblyScript header at " + std::to_string(p));
  }
  return p;
}

// Makes two objects, the buffer and then a view of three words, 12 bytes, over it. Both class ids
// are looked up first so that a missing one fails before anything is allocated.
base::Result<std::uint32_t> wasmWriteUint8Array(const base::ContextPtr& ctx, Instance& instance,
                                                std::span<const std::uint8_t> bytes) {
  if (!instance.HasFunction("__new")) return base::Error(std::string(kNewMissing));
  const std::uint32_t buffer_id =
      TRY(ClassId(instance, "TYPE_ARRAYBUFFER", "TYPE_ARRAYBUFFER global not found"));
  const std::uint32_t view_id = TRY(ClassId(instance, "TYPE_BYTES", "TYPE_BYTES global not found"));
  const auto n = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t q = TRY_WRAP("__new(ArrayBuffer, " + std::to_string(n) + ") failed",
                                   New(ctx, instance, n, buffer_id));
  if (n > 0 && !instance.Write(q, bytes)) {
    return base::Error("wasmWriteUint8Array: failed to write " + std::to_string(n) + " bytes at " +
                       std::to_string(q));
  }
  // The buffer is referred to by nothing in the gene until the view holds it.
  GuestPins pins(ctx, instance);
  // If the second allocation fails, the destructor of `pins` still releases the buffer; on success
  // it does so after the view's words are written. The view itself is returned unpinned.
  TRY(pins.Pin(q));
  const std::uint32_t v = TRY_WRAP("__new(Uint8Array, 12) failed", New(ctx, instance, 12, view_id));
  (void)instance.WriteU32(v, q);
  (void)instance.WriteU32(v + 4, q);
  (void)instance.WriteU32(v + 8, n);
  return v;
}

// Looks for "__pin" once and keeps a reference to the instance, which must outlive this object
// because the destructor calls into it.
GuestPins::GuestPins(const base::ContextPtr& ctx, Instance& instance)
    : ctx_(ctx), instance_(instance), enabled_(instance.HasFunction("__pin")) {}

GuestPins::~GuestPins() {
  // The list stays empty when pinning is off, so "__unpin" is not called then.
  for (std::uint32_t p : pinned_) {
    (void)instance_.Call(ctx_, "__unpin", {Value::I32(static_cast<std::int32_t>(p))});
  }
}

base::Status GuestPins::Pin(std::uint32_t p) {
  if (!enabled_) return base::Ok();
  auto r = instance_.Call(ctx_, "__pin", {Value::I32(static_cast<std::int32_t>(p))});
  if (!r.ok()) return base::Error::Wrap("__pin failed", r.failure().ToError());
  // Recorded only after the call succeeded, so the destructor does not release an address whose
  // pin failed.
  pinned_.push_back(p);
  return base::Ok();
}

}  // namespace genemanager
