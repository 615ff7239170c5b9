// AssemblyScript values in a gene instance's linear memory: reading the texts,
// lists and byte arrays a gene hands over, and writing new ones into it through
// the gene's own allocator.
//
// Layout (all words 32-bit little-endian, addresses modulo 2^32): every object
// at address p has a 20-byte header before it whose last two words are its
// class id (p - 8) and payload size in bytes (p - 4). A text is that many bytes
// of UTF-16LE; a byte-array view holds (buffer, dataStart, byteLength) at p; a
// list of texts holds (buffer, dataStart, byteLength, length) with one text
// address per element in the buffer. Class ids come from the gene's exported
// globals "TYPE_STRING", "TYPE_ARRAYBUFFER" and "TYPE_BYTES".
//
// Nothing here traps the gene or keeps state; every failure is a value for the
// caller to wrap or turn into an empty result.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/wasm/wasm.h"

namespace genemanager {

using platform::wasm::Instance;

struct ASHeader {
  std::uint32_t mm_info = 0;
  std::uint32_t gc_info = 0;
  std::uint32_t gc_info2 = 0;
  std::uint32_t rt_id = 0;    // class id
  std::uint32_t rt_size = 0;  // payload size in bytes

  // Reads the five words before `p`; false, leaving the record untouched, when
  // one of them lies outside memory.
  bool ReadHeader(Instance& memory, std::uint32_t p);
  // The text at `p`, whose header this is, as UTF-8 (unpaired surrogates
  // become U+FFFD).
  base::Result<std::string> ReadASString(std::uint32_t p, Instance& memory) const;
};

// What ReadAssemblyScriptVal hands back, by kind: 0 text, 1 list of texts,
// 2 to 5 typed arrays of 64-, 32-, 16- and 8-bit signed elements, 6 a byte
// buffer in place (valid only until the gene runs again or its memory grows).
using ASValue = std::variant<std::string, std::vector<std::string>, std::vector<std::int64_t>,
                             std::vector<std::int32_t>, std::vector<std::int16_t>,
                             std::vector<std::int8_t>, std::span<const std::uint8_t>>;

enum ASKind : std::uint32_t {
  kASString = 0,
  kASStringArray = 1,
  kASInt64Array = 2,
  kASInt32Array = 3,
  kASInt16Array = 4,
  kASInt8Array = 5,
  kASBuffer = 6,
  kASMap = 7,
};

// Reads the value at `p` as the caller's `kind`; the object's own class id does
// not choose it. Kind 7 (maps) and kinds above it always fail.
base::Result<ASValue> ReadAssemblyScriptVal(std::uint32_t p, Instance& memory, std::uint32_t kind);

base::Result<std::string> readASString(std::uint32_t p, Instance& memory);
// A copy of the bytes a Uint8Array view at `p` covers; its header is not read.
base::Result<std::vector<std::uint8_t>> readASUint8Array(std::uint32_t p, Instance& memory);

// A new text object holding `text` (invalid UTF-8 bytes become U+FFFD), made
// through the gene's "__new" under `ctx`; its address.
base::Result<std::uint32_t> wasmWriteString(const base::ContextPtr& ctx, Instance& instance,
                                            std::string_view text);
// A new Uint8Array over a new buffer holding `bytes`; the view's address.
base::Result<std::uint32_t> wasmWriteUint8Array(const base::ContextPtr& ctx, Instance& instance,
                                                std::span<const std::uint8_t> bytes);

// Objects the host allocated and still holds, kept from the gene's collector
// until the host has handed them over (an incremental collector may run inside
// any "__new"). Genes whose runtime has no "__pin" need none, and then this
// does nothing. Unpins everything when it goes, ignoring failures.
class GuestPins {
 public:
  GuestPins(const base::ContextPtr& ctx, Instance& instance);
  ~GuestPins();
  GuestPins(const GuestPins&) = delete;
  GuestPins& operator=(const GuestPins&) = delete;

  base::Status Pin(std::uint32_t p);

 private:
  base::ContextPtr ctx_;
  Instance& instance_;
  bool enabled_;
  std::vector<std::uint32_t> pinned_;
};

}  // namespace genemanager
