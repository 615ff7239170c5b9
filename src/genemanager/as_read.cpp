// Reading AssemblyScript values out of guest memory.
#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "base/utf8.h"
#include "genemanager/as_memory.h"

namespace genemanager {
namespace {

base::Error HeaderFailure(std::uint32_t p) {
  return base::Error("failed to read AssemblyScript header at " + std::to_string(p));
}

// How many elements of `size` bytes could possibly lie in memory: an upper
// bound for reserving room, so a count the gene made up cannot exhaust the host.
std::size_t RoomFor(Instance& memory, std::uint64_t count, std::size_t size) {
  // A claimed length of 0xFFFFFFFF with 4-byte slots reserves 2048 places when memory is 8192
  // bytes. Only the reservation is capped; the caller's loop still runs towards the claimed count
  // and stops at the first unreadable element.
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, memory.MemorySize() / size));
}

std::string DecodeUTF16(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  // The second byte is the high one: 3D D8 gives 0xD83D. An odd last byte would be left out, which
  // ReadASString rules out by refusing odd sizes first.
  base::AppendUtf16(out, bytes.size() / 2, [&](std::size_t i) {
    return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  });
  return out;
}

// Takes the count at p + 12 and the element addresses from the buffer word at p, then decodes each
// through readASString, header included. One bad element fails the whole list.
base::Result<std::vector<std::string>> ReadStringArray(std::uint32_t p, Instance& memory) {
  auto length = memory.ReadU32(p + 12);
  if (!length) return base::Error("string array length: false");
  auto buffer = memory.ReadU32(p);
  if (!buffer) return base::Error("string array data ptr: false");
  std::vector<std::string> out;
  out.reserve(RoomFor(memory, *length, 4));
  for (std::uint32_t i = 0; i < *length; ++i) {
    auto element = memory.ReadU32(*buffer + 4 * i);
    if (!element) return base::Error("string ptr[" + std::to_string(i) + "]: true");
    auto text = readASString(*element, memory);
    if (!text.ok())
      return base::Error("decode string[" + std::to_string(i) + "]: " + text.error().message());
    out.push_back(std::move(text).value());
  }
  return out;
}

template <typename T>
base::Result<ASValue> ReadTypedArray(std::uint32_t p, Instance& memory) {
  using U = std::make_unsigned_t<T>;
  auto data_start = memory.ReadU32(p + 4);
  if (!data_start) return base::Error("uint32 dataStart: false");
  auto byte_length = memory.ReadU32(p + 8);
  if (!byte_length) return base::Error("uint32 length: false");
  const char* width = sizeof(T) >= 4 ? "uint32" : sizeof(T) == 2 ? "uint16" : "uint8";
  const std::uint32_t count = *byte_length / sizeof(T);
  std::vector<T> out;
  out.reserve(RoomFor(memory, count, sizeof(T)));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, sizeof(T)> bytes;
    // Each element has its own bounds check, so a view that leaves memory fails at the exact
    // index.
    if (!memory.Read(*data_start + static_cast<std::uint32_t>(sizeof(T)) * i, bytes)) {
      return base::Error(std::string(width) + " element[" + std::to_string(i) + "]: false");
    }
    U bits;
    // Copies the bytes in host order, so the host must be little-endian like wasm memory. The cast
    // then brings back the sign: 0x8000 becomes -32768 for 16 bits.
    std::memcpy(&bits, bytes.data(), sizeof bits);
    out.push_back(static_cast<T>(bits));
  }
  return ASValue(std::move(out));
}

base::Error UnsupportedType(const ASHeader& header, std::uint32_t p) {
  return base::Error("unsupported AssemblyScript type with ID " + std::to_string(header.rt_id) +
                     " at " + std::to_string(p));
}

// Maps are never converted; the bucket table is checked only so that a broken
// one is reported as such.
base::Error MapFailure(const ASHeader& header, std::uint32_t p, Instance& memory) {
  auto table = memory.ReadU32(p);
  auto mask = memory.ReadU32(p + 4);
  if (!table || !mask) return UnsupportedType(header, p);
  // Widened before the addition, since a mask of 0xFFFFFFFF would otherwise wrap to 0 slots and
  // pass the check.
  const std::uint64_t slots = std::uint64_t{*mask} + 1;
  const std::uint64_t size = memory.MemorySize();
  // Counts the whole 4-byte slots up to the end of memory without reading them: a table at 65528
  // in 65536 bytes gives 2, so a mask of 3 fails at slot 2. The zero for a table past the end
  // keeps the subtraction from wrapping.
  const std::uint64_t readable = *table >= size ? 0 : (size - *table) / 4;
  if (readable < slots)
    return base::Error("failed to read bucket pointer at slot " + std::to_string(readable));
  return UnsupportedType(header, p);
}

}  // namespace

bool ASHeader::ReadHeader(Instance& memory, std::uint32_t p) {
  std::array<std::uint8_t, 20> bytes;
  // For p below 20 the subtraction wraps to the top of the address space, which is how a null
  // address normally fails. Reading into a local first leaves the fields alone on failure.
  if (!memory.Read(p - 20, bytes)) return false;
  std::uint32_t words[5];
  std::memcpy(words, bytes.data(), sizeof words);
  mm_info = words[0];
  gc_info = words[1];
  gc_info2 = words[2];
  rt_id = words[3];
  rt_size = words[4];
  return true;
}

base::Result<std::string> ASHeader::ReadASString(std::uint32_t p, Instance& memory) const {
  // Bounds come before parity, so an odd size that also runs out of memory is reported as
  // unreadable content.
  auto bytes = memory.View(p, rt_size);
  if (!bytes) return base::Error("failed to read string content at " + std::to_string(p));
  if (rt_size % 2 != 0) {
    return base::Error("invalid string size " + std::to_string(rt_size) + " at " +
                       std::to_string(p));
  }
  return DecodeUTF16(*bytes);
}

// Reads the header before looking at the kind, so a bad address gives the same error for each.
// Only texts and buffers take their size from it; lists and typed arrays go by the words of the
// object itself.
base::Result<ASValue> ReadAssemblyScriptVal(std::uint32_t p, Instance& memory, std::uint32_t kind) {
  ASHeader header;
  if (!header.ReadHeader(memory, p)) return HeaderFailure(p);
  switch (kind) {
    case kASString:
      return ASValue(TRY(header.ReadASString(p, memory)));
    case kASStringArray:
      return ASValue(TRY(ReadStringArray(p, memory)));
    case kASInt64Array:
      return ReadTypedArray<std::int64_t>(p, memory);
    case kASInt32Array:
      return ReadTypedArray<std::int32_t>(p, memory);
    case kASInt16Array:
      return ReadTypedArray<std::int16_t>(p, memory);
    case kASInt8Array:
      return ReadTypedArray<std::int8_t>(p, memory);
    case kASBuffer: {
      auto bytes = memory.View(p, header.rt_size);
      if (!bytes) return base::Error("failed to read byte buffer at " + std::to_string(p));
      return ASValue(*bytes);
    }
    case kASMap:
      return MapFailure(header, p, memory);
    default:
      return UnsupportedType(header, p);
  }
}

base::Result<std::string> readASString(std::uint32_t p, Instance& memory) {
  ASHeader header;
  if (!header.ReadHeader(memory, p)) return HeaderFailure(p);
  return header.ReadASString(p, memory);
}

// Follows dataStart rather than the buffer word, so a view that begins partway into its buffer
// yields the right bytes.
base::Result<std::vector<std::uint8_t>> readASUint8Array(std::uint32_t p, Instance& memory) {
  auto data_start = memory.ReadU32(p + 4);
  if (!data_start)
    return base::Error("readASUint8Array: failed to read dataStart at " + std::to_string(p + 4));
  auto byte_length = memory.ReadU32(p + 8);
  if (!byte_length) {
    return base::Error("readASUint8Array: failed to read byteLength at " + std::to_string(p + 8));
  }
  // Returns before dataStart is used, so an empty view may carry any address, even 0xFFFFFFF0.
  if (*byte_length == 0) return std::vector<std::uint8_t>{};
  auto bytes = memory.View(*data_start, *byte_length);
  if (!bytes) {
    return base::Error("readASUint8Array: failed to read " + std::to_string(*byte_length) +
                       " bytes at " + std::to_string(*data_start));
  }
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace genemanager
