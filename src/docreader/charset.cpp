/*
 * Turns bytes of other character sets into UTF-8 through iconv, replacing what cannot be decoded
 * instead of failing. Utf8Decoder owns one iconv handle, and DecodeUndeclaredText chooses a set
 * from the bytes themselves before using such a decoder. When iconv lacks the chosen set, it falls
 * back to AppendLatin1.
 */
#include "docreader/charset.h"

#include <cerrno>
#include <utility>

#include "base/utf8.h"

namespace docreader {
namespace {

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);  // NOLINT: iconv's own failure value

// Maps a code page number to an iconv name: 28591 gives "ISO-8859-1", 28599 gives "ISO-8859-9" and
// 1252 gives "CP1252". The result may be a name iconv does not know, which Open then answers with
// none.
std::string CodePageCharset(int code_page) {
  switch (code_page) {
    case 10000:
      return "MACINTOSH";
    case 65001:
      return "UTF-8";
    case 20127:
      return "ASCII";
    default:
      break;
  }
  if (code_page >= 28591 && code_page <= 28599)
    return "ISO-8859-" + std::to_string(code_page - 28590);
  return "CP" + std::to_string(code_page);
}

}  // namespace

std::optional<Utf8Decoder> Utf8Decoder::Open(const std::string& charset) {
  const iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == kNoConversion) return std::nullopt;
  return Utf8Decoder(cd);
}

std::optional<Utf8Decoder> Utf8Decoder::ForCodePage(int code_page) {
  if (code_page <= 0) return std::nullopt;
  return Open(CodePageCharset(code_page));
}

// The source is left with kNoConversion, so the handle is closed once, by its new owner. A
// moved-from decoder must not be used for Append.
Utf8Decoder::Utf8Decoder(Utf8Decoder&& other) noexcept
    : cd_(std::exchange(other.cd_, kNoConversion)) {}

Utf8Decoder& Utf8Decoder::operator=(Utf8Decoder&& other) noexcept {
  // Without this test, a self-move would close the handle and then keep it.
  if (this != &other) {
    if (cd_ != kNoConversion) iconv_close(cd_);
    cd_ = std::exchange(other.cd_, kNoConversion);
  }
  return *this;
}

Utf8Decoder::~Utf8Decoder() {
  if (cd_ != kNoConversion) iconv_close(cd_);
}

void Utf8Decoder::Append(std::string_view bytes, std::string& out) {
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state for every piece
  char* in = const_cast<char*>(bytes.data());      // iconv's signature; it only reads the input
  std::size_t in_left = bytes.size();
  char buffer[4096];
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t done = iconv(cd_, &in, &in_left, &dst, &room);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    // E2BIG only means that the buffer is full: the output so far is already appended, and the
    // next pass goes on from where iconv moved `in`.
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL: the byte here starts no character; it stands for one
      // replacement character and decoding goes on after it.
      base::AppendUtf8(out, 0xFFFD);
      // Stepping over one byte guarantees progress. With UTF-8 as the source set, "A\xFFB" becomes
      // A, U+FFFD, B.
      ++in;
      --in_left;
    }
  }
  // Some decoders hold a character back in case the next one combines with it; this last call
  // writes it out.
  char* dst = buffer;
  std::size_t room = sizeof buffer;
  iconv(cd_, nullptr, nullptr, &dst, &room);
  out.append(buffer, static_cast<std::size_t>(dst - buffer));
}

void AppendLatin1(std::string_view bytes, std::string& out) {
  // The cast keeps a byte such as 0xE9 at 233 where char is signed; a negative value would become
  // a huge code point.
  for (const char c : bytes)
    base::AppendUtf8(out, static_cast<unsigned char>(c));
}

std::string DecodeUndeclaredText(std::string data) {
  const std::string_view text = data;
  const auto decode = [&](const char* charset, std::size_t bom) {
    std::string out;
    if (auto decoder = Utf8Decoder::Open(charset)) {
      decoder->Append(text.substr(bom), out);
    } else {
      AppendLatin1(text.substr(bom), out);
    }
    return out;
  };
  // Marks are tested first because a UTF-8 mark is itself valid UTF-8 and would otherwise stay in
  // the text.
  if (text.starts_with("\xEF\xBB\xBF")) {
    // Declared UTF-8: a stray byte is a fault of the file, not another set.
    return base::IsValidUtf8(text.substr(3)) ? data.substr(3) : base::ToValidUtf8(text.substr(3));
  }
  if (text.starts_with("\xFF\xFE")) return decode("UTF-16LE", 2);
  if (text.starts_with("\xFE\xFF")) return decode("UTF-16BE", 2);
  if (base::IsValidUtf8(text)) return data;
  // For example, "caf\xE9" is not valid UTF-8, and here its last byte becomes é.
  return decode("CP1252", 0);
}

}  // namespace docreader
