#include "docreader/pdf_brotli.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "docreader/input.h"
#include "docreader/pdf_syntax.h"

namespace docreader::pdf {
namespace {

constexpr std::string_view kBrotli = "/BrotliDecode";

// Decodes `in`, appending to `out`; false when it is no complete Brotli
// stream or `out` would pass `limit`.
bool Decode(std::string_view in, std::string& out, std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return false;
  auto next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t avail_in = in.size();
  std::uint8_t buffer[1 << 16];
  while (true) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    const std::size_t produced = sizeof buffer - avail_out;
    if (out.size() + produced > limit) return false;
    out.append(reinterpret_cast<const char*>(buffer), produced);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return true;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return false;
  }
}

}  // namespace

bool UsesBrotli(std::string_view data) {
  return data.find(kBrotli) != std::string_view::npos;
}

base::Result<std::string> DecodeBrotliStreams(std::string_view data) {
  std::string out(data);
  if (!out.empty() && out.back() != '\n') out += '\n';
  // Where each object written again starts, by its old start and by its
  // number (the last copy of a number is the one its number names).
  std::map<std::size_t, std::size_t> moved;
  std::map<std::string, std::size_t> copies;
  std::size_t decoded = 0;
  for (std::size_t at = data.find(kBrotli); at != std::string_view::npos;
       at = data.find(kBrotli, at + 1)) {
    Stream s;
    if (!FindStream(data, at, s)) continue;
    // Only a first filter is undone here; one after another filter works on its output.
    std::string dict(data.substr(s.dict_begin, s.dict_end - s.dict_begin));
    const std::size_t filter = FindKey(dict, "/Filter");
    if (filter == std::string::npos) continue;
    const std::size_t first = dict.find_first_not_of(" \t\r\n[", filter + 7);
    if (first == std::string::npos || dict.compare(first, kBrotli.size(), kBrotli) != 0) continue;
    std::string plain;
    if (!Decode(data.substr(s.data_begin, s.data_end - s.data_begin), plain,
                kMaxInputBytes - decoded)) {
      return base::Error("a Brotli stream does not decode, or decodes past " +
                         std::to_string(kMaxInputBytes >> 20) + " MiB");
    }
    decoded += plain.size();
    std::optional<std::string> stored = Stored(plain);
    if (!stored) return base::Error("a decoded Brotli stream cannot be stored again");
    dict.replace(first, kBrotli.size(), "/FlateDecode");
    dict = SetInteger(std::move(dict), "/Length", stored->size());
    // An older cross-reference stream that was written again is read from its copy.
    if (const std::size_t prev = FindKey(dict, "/Prev"); prev != std::string::npos) {
      const std::size_t digits = SkipSpace(dict, prev + 5);
      const std::size_t end = SkipDigits(dict, digits);
      if (end > digits && end - digits <= 15) {
        const auto it = moved.find(std::stoull(dict.substr(digits, end - digits)));
        if (it != moved.end()) dict = SetInteger(std::move(dict), "/Prev", it->second);
      }
    }
    moved[s.object] = out.size();
    copies[s.number] = out.size();
    out += s.number + " obj\n" + dict + "\nstream\n" + *stored + "\nendstream\nendobj\n";
    at = s.next - 1;
  }
  std::size_t section = 0;
  const std::optional<std::string_view> trailer = NewestTrailer(data, section);
  // Without a trailer to carry on from, the parser rebuilds the cross-reference
  // by scanning, and the copies, written last, win.
  if (copies.empty() || !trailer) return out;
  const auto it = moved.find(section);
  AppendCrossReference(out, *trailer, it != moved.end() ? it->second : section, copies);
  return out;
}

}  // namespace docreader::pdf
