// Buffers that hold keys, passwords and plaintexts: their memory is wiped
// before it goes back to the heap, so a secret does not outlive its use in
// freed blocks (a growing vector wipes each block it leaves behind too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crypto {

// Overwrites `n` bytes at `p` in a way the compiler may not drop.
void Wipe(void* p, std::size_t n);

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}  // NOLINT: rebinding is implicit
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    Wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

using Bytes = std::vector<std::uint8_t>;
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view AsText(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline SecretBytes ToSecret(ByteView bytes) {
  return SecretBytes(bytes.begin(), bytes.end());
}

// A text that is wiped, with all the room it holds, when it goes; for texts
// made elsewhere (a gene's argument) that may carry a secret.
class SecretText {
 public:
  SecretText() = default;
  // Takes the text over; what a short text leaves in the moved-from string's
  // own storage is wiped too.
  explicit SecretText(std::string&& text) : text_(std::move(text)) {
    Wipe(text.data(), text.capacity());
    text.clear();
  }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.Clear(); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      Clear();
      text_ = std::move(other.text_);
      other.Clear();
    }
    return *this;
  }
  ~SecretText() { Clear(); }

  std::string_view view() const { return text_; }
  ByteView bytes() const { return AsBytes(text_); }

 private:
  void Clear() {
    Wipe(text_.data(), text_.capacity());
    text_.clear();
  }
  std::string text_;
};

}  // namespace platform::crypto
