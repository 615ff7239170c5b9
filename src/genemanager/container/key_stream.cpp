/*
 * Scrambles and unscrambles bytes with a repeating key; exclusive-or undoes itself, so both
 * directions share Apply. Writer and reader borrow a KeyStream whose position carries over between
 * calls, so pieces must pass in stream order, and the stream must outlive them.
 */
#include "genemanager/container/key_stream.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace genemanager {

KeyStream::KeyStream(std::span<const std::uint8_t> key) : key_(key.begin(), key.end()) {
  assert(!key_.empty() && key_.size() <= 255);
}

std::uint8_t KeyStream::Next() {
  ++position_;
  // With a 5-byte key the positions run 255, 0, 1, 2, 3, 4, 0; the first step gets to 0 by 8-bit
  // overflow, not by this test.
  if (position_ == static_cast<std::uint8_t>(key_.size())) position_ = 0;
  return key_[position_];
}

void KeyStream::Apply(std::span<std::uint8_t> bytes) {
  for (auto& b : bytes)
    b ^= Next();
}

base::Status XorWriter::Write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), buffer_.size());
    std::memcpy(buffer_.data(), data.data(), n);
    const std::span<std::uint8_t> piece(buffer_.data(), n);
    keys_.Apply(piece);
    TRY(sink_(piece));
    data = data.subspan(n);
  }
  return base::Ok();
}

ByteSource XorReader(KeyStream& keys, std::span<const std::uint8_t> scrambled) {
  return [&keys, scrambled](std::span<std::uint8_t> dst) mutable {
    const std::size_t n = std::min(dst.size(), scrambled.size());
    if (n == 0) return n;
    std::memcpy(dst.data(), scrambled.data(), n);
    keys.Apply(dst.first(n));
    scrambled = scrambled.subspan(n);
    return n;
  };
}

}  // namespace genemanager
