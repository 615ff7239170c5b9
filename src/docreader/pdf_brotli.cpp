#include "docreader/pdf_brotli.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "docreader/input.h"

namespace docreader::pdf {
namespace {

constexpr std::string_view kBrotli = "/BrotliDecode";

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Whether `c` ends a PDF name (white space or a delimiter).
bool EndsName(char c) {
  return IsSpace(c) || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos;
}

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

// `plain` as a zlib stream of stored blocks: what the Flate filter reads,
// written at the speed of a copy.
std::optional<std::string> Stored(const std::string& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()),
                Z_NO_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// Past the ">>" that closes the dictionary opened at `open`, stepping over
// strings, whose brackets do not count; npos when it never closes.
std::size_t DictEnd(std::string_view data, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < data.size();) {
    const char c = data[i];
    const char next = i + 1 < data.size() ? data[i + 1] : '\0';
    if (c == '<' && next == '<') {
      ++depth;
      i += 2;
    } else if (c == '>' && next == '>') {
      i += 2;
      if (--depth == 0) return i;
    } else if (c == '<') {
      i = data.find('>', i);
      if (i == std::string_view::npos) return i;
      ++i;
    } else if (c == '(') {
      int nesting = 0;
      for (; i < data.size(); ++i) {
        if (data[i] == '\\') {
          ++i;
        } else if (data[i] == '(') {
          ++nesting;
        } else if (data[i] == ')' && --nesting == 0) {
          break;
        }
      }
      ++i;
    } else if (c == '%') {
      i = data.find_first_of("\r\n", i);
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// Where the key `key` of `dict` starts; npos when the dictionary has none.
std::size_t FindKey(std::string_view dict, std::string_view key) {
  for (std::size_t at = dict.find(key); at != std::string_view::npos; at = dict.find(key, at + 1)) {
    const std::size_t end = at + key.size();
    if (end == dict.size() || EndsName(dict[end])) return at;
  }
  return std::string_view::npos;
}

std::size_t SkipSpace(std::string_view s, std::size_t at) {
  while (at < s.size() && IsSpace(s[at]))
    ++at;
  return at;
}

std::size_t SkipDigits(std::string_view s, std::size_t at) {
  while (at < s.size() && IsDigit(s[at]))
    ++at;
  return at;
}

// The dictionary with the value of `key` (an integer, or a reference
// "n g R") set to `value`, or the key added when it has none.
std::string SetInteger(std::string dict, std::string_view key, std::size_t value) {
  const std::string text = " " + std::to_string(value);
  const std::size_t at = FindKey(dict, key);
  if (at == std::string::npos) {
    dict.insert(dict.size() - 2, std::string(key) + text + " ");
    return dict;
  }
  const std::size_t from = at + key.size();
  std::size_t end = SkipDigits(dict, SkipSpace(dict, from));
  const std::size_t generation = SkipSpace(dict, end);
  const std::size_t generation_end = SkipDigits(dict, generation);
  const std::size_t r = SkipSpace(dict, generation_end);
  if (generation_end > generation && r < dict.size() && dict[r] == 'R') end = r + 1;
  dict.replace(from, end - from, text);
  return dict;
}

// Past the value that starts at `at`: a name, a number or reference, an array or a dictionary.
std::size_t ValueEnd(std::string_view dict, std::size_t at) {
  if (at >= dict.size()) return at;
  if (dict.compare(at, 2, "<<") == 0) return std::min(DictEnd(dict, at), dict.size());
  if (dict[at] == '[') {
    int depth = 0;
    for (std::size_t i = at; i < dict.size();) {
      if (dict.compare(i, 2, "<<") == 0) {
        i = std::min(DictEnd(dict, i), dict.size());
        continue;
      }
      if (dict[i] == '[') ++depth;
      if (dict[i] == ']' && --depth == 0) return i + 1;
      ++i;
    }
    return dict.size();
  }
  if (dict[at] == '/') {
    std::size_t end = at + 1;
    while (end < dict.size() && !EndsName(dict[end]))
      ++end;
    return end;
  }
  std::size_t end = SkipDigits(dict, at);
  const std::size_t generation = SkipSpace(dict, end);
  const std::size_t generation_end = SkipDigits(dict, generation);
  const std::size_t r = SkipSpace(dict, generation_end);
  if (end > at && generation_end > generation && r < dict.size() && dict[r] == 'R') return r + 1;
  return end;
}

// The dictionary without `key` and its value.
std::string RemoveKey(std::string dict, std::string_view key) {
  const std::size_t at = FindKey(dict, key);
  if (at == std::string::npos) return dict;
  dict.erase(at, ValueEnd(dict, SkipSpace(dict, at + key.size())) - at);
  return dict;
}

struct Stream {
  std::size_t object;      // the "n g obj" that holds the stream
  std::string number;      // "n g"
  std::size_t dict_begin;  // "<<" of the stream's dictionary
  std::size_t dict_end;    // past its ">>"
  std::size_t data_begin;  // after the line end that follows "stream"
  std::size_t data_end;    // at the line end before "endstream"
  std::size_t next;        // past "endstream"
};

// The "n g obj" right before `dict_begin`, as s.object and s.number.
bool FindObjectHeader(std::string_view data, std::size_t dict_begin, Stream& s) {
  std::size_t at = dict_begin;
  while (at > 0 && IsSpace(data[at - 1]))
    --at;
  if (at < 3 || data.substr(at - 3, 3) != "obj") return false;
  std::size_t end = at - 3;
  std::size_t begin = end;
  for (int part = 0; part < 2; ++part) {
    while (begin > 0 && IsSpace(data[begin - 1]))
      --begin;
    const std::size_t digits_end = begin;
    while (begin > 0 && IsDigit(data[begin - 1]))
      --begin;
    if (begin == digits_end) return false;
  }
  if (begin > 0 && !IsSpace(data[begin - 1])) return false;
  std::string number;
  for (std::size_t i = begin; i < end; ++i) {
    if (!IsSpace(data[i]))
      number += data[i];
    else if (!number.empty() && number.back() != ' ')
      number += ' ';
  }
  while (!number.empty() && number.back() == ' ')
    number.pop_back();
  s.object = begin;
  s.number = std::move(number);
  return true;
}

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
  s.dict_begin = open;
  s.dict_end = close + 2;
  s.data_begin = begin;
  s.data_end = data_end;
  s.next = end + 9;
  return FindObjectHeader(data, open, s);
}

// The dictionary of the newest cross-reference section, which the file's
// last "startxref" points at: a table's trailer or a stream's own dictionary.
std::optional<std::string_view> NewestTrailer(std::string_view data, std::size_t& section) {
  const std::size_t keyword = data.rfind("startxref");
  if (keyword == std::string_view::npos) return std::nullopt;
  const std::size_t digits = SkipSpace(data, keyword + 9);
  const std::size_t digits_end = SkipDigits(data, digits);
  if (digits_end == digits || digits_end - digits > 15) return std::nullopt;
  section = std::stoull(std::string(data.substr(digits, digits_end - digits)));
  if (section >= keyword) return std::nullopt;
  std::size_t from = SkipSpace(data, section);
  if (data.substr(from, 4) == "xref") {
    from = data.find("trailer", from);
    if (from == std::string_view::npos) return std::nullopt;
  }
  const std::size_t open = data.find("<<", from);
  if (open == std::string_view::npos || open > keyword) return std::nullopt;
  const std::size_t close = DictEnd(data, open);
  if (close == std::string_view::npos || close > keyword) return std::nullopt;
  return data.substr(open, close - open);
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
  // A stream's own keys mean nothing in a table's trailer.
  std::string dict(*trailer);
  for (std::string_view key : {"/Type", "/Length", "/Filter", "/DecodeParms", "/W", "/Index"})
    dict = RemoveKey(std::move(dict), key);
  dict = SetInteger(std::move(dict), "/Prev", it != moved.end() ? it->second : section);
  const std::size_t table = out.size();
  out += "xref\n";
  char entry[64];
  for (const auto& [number, offset] : copies) {
    const std::size_t space = number.find(' ');
    std::snprintf(entry, sizeof entry, "%s 1\n%010zu %05d n \n", number.substr(0, space).c_str(),
                  offset, std::atoi(number.c_str() + space + 1));
    out += entry;
  }
  out += "trailer\n" + dict + "\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  return out;
}

}  // namespace docreader::pdf
