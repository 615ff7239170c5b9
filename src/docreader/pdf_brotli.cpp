#include "docreader/pdf_brotli.h"

#include <brotli/decode.h>

#include <cctype>
#include <memory>

#include "docreader/input.h"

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

struct Stream {
  std::size_t dict_begin;  // "<<" of the stream's dictionary
  std::size_t dict_end;    // past its ">>"
  std::size_t data_begin;  // after the line end that follows "stream"
  std::size_t data_end;    // at the line end before "endstream"
  std::size_t next;        // past "endstream"
};

// The stream whose dictionary names the filter at `at`: the dictionary is
// the one that the "stream" keyword after `at` follows.
bool FindStream(std::string_view data, std::size_t at, Stream& s) {
  const std::size_t keyword = data.find("stream", at);
  if (keyword == std::string_view::npos) return false;
  const std::size_t close = data.rfind(">>", keyword);
  if (close == std::string_view::npos || close < at) return false;
  // The dictionary's "<<": the one that balances the ">>" before "stream".
  int depth = 0;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = close + 2; i-- > 1;) {
    if (data[i - 1] == '>' && data[i] == '>') {
      ++depth;
      --i;
    } else if (data[i - 1] == '<' && data[i] == '<') {
      if (--depth == 0) {
        open = i - 1;
        break;
      }
      --i;
    }
  }
  if (open == std::string_view::npos || open > at) return false;
  std::size_t begin = keyword + 6;
  if (begin < data.size() && data[begin] == '\r') ++begin;
  if (begin < data.size() && data[begin] == '\n') ++begin;
  const std::size_t end = data.find("endstream", begin);
  if (end == std::string_view::npos) return false;
  std::size_t data_end = end;
  if (data_end > begin && data[data_end - 1] == '\n') --data_end;
  if (data_end > begin && data[data_end - 1] == '\r') --data_end;
  s = {open, close + 2, begin, data_end, end + 9};
  return true;
}

// The dictionary with the Brotli filter taken out and its length set to `length`.
std::string RewriteDictionary(std::string_view dict, std::size_t length) {
  std::string out(dict);
  const std::size_t filter = out.find(kBrotli);
  std::size_t before = filter;
  while (before > 0 && std::isspace(static_cast<unsigned char>(out[before - 1])))
    --before;
  if (before >= 7 && out.compare(before - 7, 7, "/Filter") == 0) {
    // The only filter: the key goes with it.
    out.erase(before - 7, filter + kBrotli.size() - (before - 7));
  } else {
    out.erase(filter, kBrotli.size());
    // An array left empty ("/Filter [ ]") goes with its key.
    const std::size_t key = out.find("/Filter");
    const std::size_t open = out.find_first_not_of(" \t\r\n", key + 7);
    if (key != std::string::npos && open != std::string::npos && out[open] == '[') {
      const std::size_t close = out.find_first_not_of(" \t\r\n", open + 1);
      if (close != std::string::npos && out[close] == ']') out.erase(key, close + 1 - key);
    }
  }
  // "/Length n" or "/Length n g R" becomes the new length.
  const std::size_t key = out.find("/Length");
  if (key != std::string::npos) {
    const auto skip_space = [&out](std::size_t at) {
      while (at < out.size() && std::isspace(static_cast<unsigned char>(out[at])))
        ++at;
      return at;
    };
    const auto skip_digits = [&out](std::size_t at) {
      while (at < out.size() && std::isdigit(static_cast<unsigned char>(out[at])))
        ++at;
      return at;
    };
    const std::size_t from = key + 7;
    std::size_t end = skip_digits(skip_space(from));
    const std::size_t generation = skip_space(end);
    const std::size_t generation_end = skip_digits(generation);
    const std::size_t r = skip_space(generation_end);
    if (generation_end > generation && r < out.size() && out[r] == 'R') end = r + 1;
    out.replace(from, end - from, " " + std::to_string(length));
  }
  return out;
}

}  // namespace

bool UsesBrotli(std::string_view data) {
  return data.find(kBrotli) != std::string_view::npos;
}

base::Result<std::string> DecodeBrotliStreams(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  std::size_t copied = 0;
  std::size_t decoded = 0;
  for (std::size_t at = data.find(kBrotli); at != std::string_view::npos;
       at = data.find(kBrotli, at + 1)) {
    if (at < copied) continue;
    Stream s;
    if (!FindStream(data, at, s)) continue;
    // Only a first filter is undone here; one after another filter works on its output.
    const std::string_view dict = data.substr(s.dict_begin, s.dict_end - s.dict_begin);
    const std::size_t filter = dict.find("/Filter");
    if (filter == std::string_view::npos) continue;
    std::size_t first = dict.find_first_not_of(" \t\r\n[", filter + 7);
    if (first == std::string_view::npos || dict.substr(first, kBrotli.size()) != kBrotli) continue;
    std::string plain;
    if (!Decode(data.substr(s.data_begin, s.data_end - s.data_begin), plain,
                kMaxInputBytes - decoded)) {
      return base::Error("a Brotli stream does not decode, or decodes past " +
                         std::to_string(kMaxInputBytes >> 20) + " MiB");
    }
    decoded += plain.size();
    out.append(data.substr(copied, s.dict_begin - copied));
    out += RewriteDictionary(dict, plain.size());
    out.append(data.substr(s.dict_end, s.data_begin - s.dict_end));
    out += plain;
    out += "\nendstream";
    copied = s.next;
    at = s.next - 1;
  }
  out.append(data.substr(copied));
  return out;
}

}  // namespace docreader::pdf
