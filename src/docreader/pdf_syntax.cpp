/*
 * Scans raw PDF bytes for objects, dictionaries and streams, and builds the cross-reference that
 * closes an update appended to a file. Positions are byte offsets into the text handed in; a
 * failed search shows as npos, nullopt, false or an empty view. FindKey locates a key and ValueEnd
 * measures its value, and SetInteger and RemoveKey use them to edit a copy of a dictionary.
 * Objects go by the text "n g", which FindObjectHeader reads backwards from a body; ObjectIndex
 * keys its map by it and AppendCrossReference expects it.
 */
#include "docreader/pdf_syntax.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace docreader::pdf {
namespace {

// The "n g obj" right before `dict_begin` (past white space), as s.object and s.number.
bool FindObjectHeader(std::string_view data, std::size_t dict_begin, Stream& s) {
  std::size_t at = dict_begin;
  while (at > 0 && IsSpace(data[at - 1]))
    --at;
  if (at < 3 || data.substr(at - 3, 3) != "obj") return false;
  std::size_t end = at - 3;
  std::size_t begin = end;
  // Going backwards, the generation comes first and the object number second. Each needs a digit,
  // which is what refuses "endobj".
  for (int part = 0; part < 2; ++part) {
    while (begin > 0 && IsSpace(data[begin - 1]))
      --begin;
    const std::size_t digits_end = begin;
    while (begin > 0 && IsDigit(data[begin - 1]))
      --begin;
    if (begin == digits_end) return false;
  }
  // The number must start a token of its own: "x12 0 obj" is refused.
  if (begin > 0 && !IsSpace(data[begin - 1])) return false;
  std::string number;
  // Any run of white space becomes one space, so "12\n 0 " gives "12 0" and the same object has
  // the same key however its header is spaced.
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

}  // namespace

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A name has no closing mark, so "/Filter/FlateDecode" is two names parted only by the second
// slash.
bool EndsName(char c) {
  return IsSpace(c) || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos;
}

// Level 0 still wraps the bytes in a valid zlib stream, which any Flate decoder reads. `size` goes
// in as the room available and comes back as the length used, hence the final resize.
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

// The offset just past the ">>" that balances the "<<" at `open`, or npos when the text ends
// first. Strings and comments are stepped over, so a ">>" inside them does not count.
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
      // Parentheses nest inside a string and a backslash takes the next character with it: "(a \)
      // >> b)" is passed over as one string.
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
      // Without a line end this is npos, which also ends the loop.
      i = data.find_first_of("\r\n", i);
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The first match that is a whole name: a search for "/Length" passes over "/Length1".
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

std::string SetInteger(std::string dict, std::string_view key, std::size_t value) {
  const std::string text = " " + std::to_string(value);
  const std::size_t at = FindKey(dict, key);
  if (at == std::string::npos) {
    // A missing key goes in just before the closing ">>", so `dict` must end with those two
    // characters.
    dict.insert(dict.size() - 2, std::string(key) + text + " ");
    return dict;
  }
  const std::size_t from = at + key.size();
  std::size_t end = SkipDigits(dict, SkipSpace(dict, from));
  const std::size_t generation = SkipSpace(dict, end);
  const std::size_t generation_end = SkipDigits(dict, generation);
  const std::size_t r = SkipSpace(dict, generation_end);
  // The old value may be a reference, which has to go as a whole: "/Length 12 0 R" set to 50
  // becomes "/Length 50", not "/Length 50 0 R".
  if (generation_end > generation && r < dict.size() && dict[r] == 'R') end = r + 1;
  dict.replace(from, end - from, text);
  return dict;
}

std::size_t ValueEnd(std::string_view dict, std::size_t at) {
  if (at >= dict.size()) return at;
  // An unclosed dictionary gives npos; the bound keeps the result usable as an offset into `dict`.
  if (dict.compare(at, 2, "<<") == 0) return std::min(DictEnd(dict, at), dict.size());
  if (dict[at] == '[') {
    int depth = 0;
    for (std::size_t i = at; i < dict.size();) {
      // A dictionary inside the array is skipped whole, so its brackets never touch the depth.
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
  // "12 0 R" is one value, but in "12 0 5" only the 12 is, so all three parts must be there before
  // the end moves past the R.
  if (end > at && generation_end > generation && r < dict.size() && dict[r] == 'R') return r + 1;
  return end;
}

std::string RemoveKey(std::string dict, std::string_view key) {
  const std::size_t at = FindKey(dict, key);
  if (at == std::string::npos) return dict;
  dict.erase(at, ValueEnd(dict, SkipSpace(dict, at + key.size())) - at);
  return dict;
}

// `at` must lie within the stream's own dictionary: the "<<" found may not open after it, nor the
// ">>" close before it. The offsets are filled in before the object header is checked, so `s`
// counts only when this returns true.
bool FindStream(std::string_view data, std::size_t at, Stream& s) {
  const std::size_t keyword = data.find("stream", at);
  if (keyword == std::string_view::npos) return false;
  const std::size_t close = data.rfind(">>", keyword);
  if (close == std::string_view::npos || close < at) return false;
  // The dictionary's "<<": the one that balances the ">>" before "stream".
  int depth = 0;
  std::size_t open = std::string_view::npos;
  // Each matched pair uses up both its characters, so ">>>>" counts as two closings and not three.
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
  // At most one line end before "endstream" is dropped, as it belongs to the syntax; further ones
  // stay as data.
  if (data_end > begin && data[data_end - 1] == '\n') --data_end;
  if (data_end > begin && data[data_end - 1] == '\r') --data_end;
  s.dict_begin = open;
  s.dict_end = close + 2;
  s.data_begin = begin;
  s.data_end = data_end;
  s.next = end + 9;
  return FindObjectHeader(data, open, s);
}

std::optional<std::string_view> NewestTrailer(std::string_view data, std::size_t& section) {
  const std::size_t keyword = data.rfind("startxref");
  if (keyword == std::string_view::npos) return std::nullopt;
  const std::size_t digits = SkipSpace(data, keyword + 9);
  const std::size_t digits_end = SkipDigits(data, digits);
  // Fifteen digits always fit, so stoull cannot overflow and throw.
  if (digits_end == digits || digits_end - digits > 15) return std::nullopt;
  section = std::stoull(std::string(data.substr(digits, digits_end - digits)));
  if (section >= keyword) return std::nullopt;
  std::size_t from = SkipSpace(data, section);
  // A table keeps its dictionary after "trailer"; a cross-reference stream has no such keyword,
  // and its own dictionary serves instead.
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

// A view into `dict`, valid only as long as the text behind it; empty when the key is absent.
std::string_view Value(std::string_view dict, std::string_view key) {
  const std::size_t at = FindKey(dict, key);
  if (at == std::string_view::npos) return {};
  const std::size_t begin = SkipSpace(dict, at + key.size());
  return dict.substr(begin, ValueEnd(dict, begin) - begin);
}

std::optional<std::string> ObjectNumber(std::string_view data, std::size_t dict_begin) {
  Stream s;
  if (!FindObjectHeader(data, dict_begin, s)) return std::nullopt;
  return std::move(s.number);
}

ObjectIndex::ObjectIndex(std::string_view data) {
  // By its rarest letter: most of a file is compressed streams.
  for (std::size_t from = 0; from < data.size();) {
    const void* hit = std::memchr(data.data() + from, 'j', data.size() - from);
    if (hit == nullptr) break;
    from = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data()) + 1;
    if (from < 3 || data.compare(from - 3, 2, "ob") != 0) continue;
    // Turns away longer words such as "object".
    if (from < data.size() && !EndsName(data[from])) continue;
    Stream s;
    if (!FindObjectHeader(data, from, s)) continue;
    // A later definition replaces an earlier one, so after an appended update the newest copy is
    // found. The offset is the one just past "obj".
    bodies_[std::move(s.number)] = from;
  }
}

// `number` must be spelled as FindObjectHeader writes it, with a single space: "12 0".
std::optional<std::size_t> ObjectIndex::Find(std::string_view number) const {
  const auto it = bodies_.find(number);
  if (it == bodies_.end()) return std::nullopt;
  return it->second;
}

// With `head`, the first `limit` bytes are enough and decoding stops there; without it, output
// longer than `limit` is a failure.
std::optional<std::string> Inflate(std::string_view packed, std::size_t limit, bool head) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buffer[1 << 14];
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    // The extra byte tells a full result from one too long: with a limit of 100, a stream of 100
    // bytes ends normally, while a 101st byte gets through and trips the check below.
    z.avail_out = static_cast<uInt>(std::min(sizeof buffer, limit - out.size() + (head ? 0 : 1)));
    result = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, reinterpret_cast<char*>(z.next_out) - buffer);
    if (out.size() > limit) result = Z_MEM_ERROR;
    if (head && out.size() == limit) result = Z_STREAM_END;
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short: what came through
  }
  inflateEnd(&z);
  // Z_BUF_ERROR here means truncated input, whose decoded part is kept; damaged data gives
  // nothing.
  if (result != Z_STREAM_END && result != Z_BUF_ERROR) return std::nullopt;
  return out;
}

// The copies must already be in `out`, as the table starts at its present end. /Prev leads to the
// older section, through which objects without a copy are still found. A `size` of 0 leaves /Size
// as it was.
void AppendCrossReference(std::string& out, std::string_view newest_trailer, std::size_t prev,
                          const std::map<std::string, std::size_t>& copies, std::size_t size) {
  // A stream's own keys mean nothing in a table's trailer.
  std::string trailer(newest_trailer);
  for (std::string_view key : {"/Type", "/Length", "/Filter", "/DecodeParms", "/W", "/Index"})
    trailer = RemoveKey(std::move(trailer), key);
  trailer = SetInteger(std::move(trailer), "/Prev", prev);
  if (size > 0) trailer = SetInteger(std::move(trailer), "/Size", size);
  const std::size_t table = out.size();
  out += "xref\n";
  char entry[64];
  for (const auto& [number, offset] : copies) {
    // Every object gets a subsection of its own, so the numbers need not follow one another. "12
    // 0" at offset 1234 gives "12 1" and then "0000001234 00000 n ", which with its line feed
    // fills the 20 bytes the format fixes for an entry.
    const std::size_t space = number.find(' ');
    std::snprintf(entry, sizeof entry, "%s 1\n%010zu %05d n \n", number.substr(0, space).c_str(),
                  offset, std::atoi(number.c_str() + space + 1));
    out += entry;
  }
  out += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
}

}  // namespace docreader::pdf
