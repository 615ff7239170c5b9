/*
 * Packs text into a byte string whose first byte tells whether the rest is raw or Brotli, and
 * unpacks it again. Empty text stays empty, with no tag. What cannot be decoded comes back as the
 * bytes after the tag, not as an error.
 */
#include "flowruns/stored_text.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <vector>

namespace flowruns {
namespace {

constexpr char kRaw = '\x00';
constexpr char kBrotli = '\x01';
// A text of 127 bytes is stored raw as 128 with its tag; one of 128 goes to the encoder.
constexpr std::size_t kCompressFrom = 128;
constexpr int kQuality = 4;

}  // namespace

std::string BrotliCompress(std::string_view text) {
  if (text.empty()) return "";
  if (text.size() < kCompressFrom) return kRaw + std::string(text);
  std::string out(1 + BrotliEncoderMaxCompressedSize(text.size()), '\0');
  out[0] = kBrotli;
  // Goes in as the room after the tag and comes out as the length written, which the resize below
  // relies on.
  std::size_t size = out.size() - 1;
  const bool ok =
      BrotliEncoderCompress(kQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data() + 1));
  // The encoder only fails on a buffer too small, which MaxCompressedSize rules out;
  // keeping the text raw still reads back the same.
  if (!ok) return kRaw + std::string(text);
  out.resize(1 + size);
  return out;
}

std::string BrotliDecompress(std::string_view stored) {
  if (stored.empty()) return "";
  const std::string_view rest = stored.substr(1);
  if (stored[0] == kRaw) return std::string(rest);

  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (state == nullptr) return std::string(rest);
  std::string out;
  std::vector<std::uint8_t> chunk(1 << 16);
  auto next_in = reinterpret_cast<const std::uint8_t*>(rest.data());
  std::size_t avail_in = rest.size();
  // Each pass refills the same chunk while the decoder moves the input position on: 150,000 bytes
  // of text come out as 65,536, 65,536 and 18,928.
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out,
                                                      &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream make it no stream of ours.
      return avail_in == 0 ? out : std::string(rest);
    }
    // All the input was given at the start, so a call for more means the stream is cut short and
    // is treated like an error.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::string(rest);
  }
}

}  // namespace flowruns
