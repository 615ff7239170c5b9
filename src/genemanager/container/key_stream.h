// The scrambling of a container's compressed payload: each byte is combined by exclusive-or
// with the container's key, repeated cyclically from its first byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/result.h"

namespace genemanager {

// Where written bytes go; an error ends the writing.
using ByteSink = std::function<base::Status(std::span<const std::uint8_t>)>;
// Where read bytes come from: fills up to dst.size() bytes and returns how many, 0 at the end.
using ByteSource = std::function<std::size_t(std::span<std::uint8_t> dst)>;

// The key stream: an 8-bit position that each step advances before it yields the key byte
// there, wrapping to 0 when it reaches the key length. Writer and reader both start at
// kStartPosition, which wraps to 0 on the first step, so the stream begins with key[0].
class KeyStream {
 public:
  static constexpr std::uint8_t kStartPosition = 0xFF;

  // `key` holds 1 to 255 bytes.
  explicit KeyStream(std::span<const std::uint8_t> key);

  std::uint8_t Next();
  // Combines every byte with the next key-stream byte.
  void Apply(std::span<std::uint8_t> bytes);

 private:
  std::vector<std::uint8_t> key_;
  std::uint8_t position_ = kStartPosition;
};

// Scrambles on the way to `sink` through a work buffer, so the caller's bytes stay unchanged.
class XorWriter {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  XorWriter(KeyStream& keys, ByteSink sink) : keys_(keys), sink_(std::move(sink)) {}
  base::Status Write(std::span<const std::uint8_t> data);

 private:
  KeyStream& keys_;
  ByteSink sink_;
  std::array<std::uint8_t, kBufferSize> buffer_{};
};

// Unscrambles `scrambled` on the way in: each read fills the caller's buffer and combines
// exactly the bytes it returned.
ByteSource XorReader(KeyStream& keys, std::span<const std::uint8_t> scrambled);

}  // namespace genemanager
