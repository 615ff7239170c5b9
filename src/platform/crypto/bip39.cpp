// BIP-39 mnemonics: entropy plus the leading bits of its SHA-256 digest, cut
// into 11-bit word numbers of the English list.
#include <algorithm>

#include "base/embedded.h"
#include "base/utf8.h"
#include "platform/crypto/crypto.h"

// The English list as published, built in by the build (see CMakeLists.txt).
base::EmbeddedFiles bip39_english_files();

namespace platform::crypto {
namespace {

// 2 to the power of 11, so every 11-bit number is a valid index into the list.
constexpr std::size_t kWords = 2048;

std::string_view TrimAscii(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  while (!text.empty()) {
    // The loop moves on by the n bytes decoded here. Bytes that are not valid UTF-8 count as part
    // of a word, which then matches nothing in the list.
    const auto [cp, n] = base::DecodeUtf8(text);
    // Any Unicode white space parts words.
    if (cp != base::kInvalidCodePoint && base::IsSpace(cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      // Moving a short word out can leave its letters in the string's inline buffer, so the whole
      // capacity is wiped, not just the current size.
      Wipe(word.data(), word.capacity());
      word.clear();
    } else {
      // Only ASCII letters are lowered; the bytes of other characters are kept as they are.
      for (char c : text.substr(0, n))
        word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    text.remove_prefix(n);
  }
  if (!word.empty()) words.push_back(std::move(word));
  Wipe(word.data(), word.capacity());
  return words;
}

// Wipes the words of a mnemonic, which is as secret as the key it makes.
struct WipeWords {
  // Declare the guard after the vector it refers to, so that it is destroyed first, while the
  // strings still exist.
  std::vector<std::string>& words;
  ~WipeWords() {
    for (std::string& w : words)
      Wipe(w.data(), w.capacity());
  }
};

// Counts from the most significant bit of the first byte: bit 0 is the top bit of byte 0, and bit
// 10 is byte 1 shifted right by 5.
bool Bit(ByteView bytes, std::size_t i) {
  return (bytes[i / 8] >> (7 - i % 8)) & 1;
}

}  // namespace

std::vector<std::string_view> ParseWordList(std::string_view text) {
  std::vector<std::string_view> words;
  text = TrimAscii(text);
  while (!text.empty()) {
    // A last line without a newline ends at the end of the text. The carriage return of a CRLF
    // line is removed by the trim below.
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (const std::string_view word = TrimAscii(text.substr(0, end)); !word.empty())
      words.push_back(word);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return words;
}

const std::vector<std::string_view>& bip39WordList() {
  static const std::vector<std::string_view> words = [] {
    const base::EmbeddedFile* file = base::FindEmbedded(bip39_english_files(), "english.txt");
    // Without the file the list is empty, and the functions that take a list refuse it for not
    // holding 2048 words.
    return file ? ParseWordList(file->data) : std::vector<std::string_view>{};
  }();
  return words;
}

base::Result<std::string> bip39EntropyToMnemonic(ByteView entropy,
                                                 const std::vector<std::string_view>& words) {
  if (words.size() != kWords) return base::Error("the word list does not hold 2048 words");
  if (entropy.size() < 16 || entropy.size() > 32 || entropy.size() % 4 != 0)
    return base::Error("entropy must be 16 to 32 bytes, a multiple of 4");
  // 16 bytes give 128 + 4 = 132 bits, or 12 words; 32 bytes give 256 + 8 = 264 bits, or 24 words.
  // The sum is always a multiple of 11, so no bits are left over after the last word.
  const std::size_t entropy_bits = entropy.size() * 8, checksum_bits = entropy_bits / 32;
  const Bytes digest = Hash(Digest::kSha256, entropy);
  std::string mnemonic;
  // Room for the longest words up front: a growing text would leave copies behind.
  mnemonic.reserve((entropy_bits + checksum_bits) / 11 * 9);
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < entropy_bits + checksum_bits; ++i) {
    const bool bit = i < entropy_bits ? Bit(entropy, i) : Bit(digest, i - entropy_bits);
    value = value << 1 | (bit ? 1 : 0);
    // Every eleventh bit completes a word number. Resetting the value afterwards keeps it below
    // 2048.
    if (i % 11 == 10) {
      if (!mnemonic.empty()) mnemonic += ' ';
      mnemonic += words[value];
      value = 0;
    }
  }
  return mnemonic;
}

bool bip39ValidateMnemonic(std::string_view mnemonic, const std::vector<std::string_view>& words) {
  if (words.size() != kWords) return false;
  std::vector<std::string> given = SplitWords(mnemonic);
  // Set up before the first return that follows, so the words are wiped on every way out.
  const WipeWords wipe{given};
  const std::size_t n = given.size();
  if (n < 12 || n > 24 || n % 3 != 0) return false;
  // Reverses the sizes used for encoding: 12 words are 132 bits, of which 4 are checksum and 128
  // entropy.
  const std::size_t checksum_bits = n / 3, entropy_bits = 11 * n - checksum_bits;
  SecretBytes entropy(entropy_bits / 8, 0);
  std::uint32_t checksum = 0;
  std::size_t bit = 0;
  for (const std::string& word : given) {
    // Only a whole-word match counts, and the position found is the word's 11-bit number.
    const auto at = std::find(words.begin(), words.end(), word);
    if (at == words.end()) return false;
    const auto value = static_cast<std::uint32_t>(at - words.begin());
    // Takes the high bit first, as the encoder does, while `bit` runs on across words. The last of
    // 12 words covers bits 121 to 131: seven of entropy, then four of checksum.
    for (int k = 10; k >= 0; --k, ++bit) {
      const bool set = (value >> k) & 1;
      if (bit < entropy_bits) {
        if (set) entropy[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      } else {
        checksum = checksum << 1 | (set ? 1 : 0);
      }
    }
  }
  const Bytes digest = Hash(Digest::kSha256, entropy);
  // The checksum is 4 to 8 bits long, so the first digest byte is enough: 12 words compare its top
  // 4 bits, 24 words all 8.
  return checksum == static_cast<std::uint32_t>(digest[0] >> (8 - checksum_bits));
}

}  // namespace platform::crypto
