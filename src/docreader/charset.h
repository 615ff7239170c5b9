// Text in a legacy character set turned into UTF-8, for formats that name
// their character set (RTF code pages, the encoding of an XML declaration).
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace docreader {

// One open conversion from a character set to UTF-8 (iconv of the C library).
class Utf8Decoder {
 public:
  // A decoder for `charset` as iconv names it ("CP1251", "windows-1251",
  // "SHIFT_JIS"), or none when the C library does not know it.
  static std::optional<Utf8Decoder> Open(const std::string& charset);
  // For a Windows code page number as RTF writes it (1252, 1251, 932, 10000
  // for Mac Roman, 65001 for UTF-8), or none when there is no such table.
  static std::optional<Utf8Decoder> ForCodePage(int code_page);

  Utf8Decoder(Utf8Decoder&& other) noexcept;
  Utf8Decoder& operator=(Utf8Decoder&& other) noexcept;
  Utf8Decoder(const Utf8Decoder&) = delete;
  Utf8Decoder& operator=(const Utf8Decoder&) = delete;
  ~Utf8Decoder();

  // Appends `bytes`, decoded, to `out`. Each byte that does not begin a
  // character of the set (or begins one that the text cuts off) becomes U+FFFD.
  void Append(std::string_view bytes, std::string& out);

 private:
  explicit Utf8Decoder(iconv_t cd) : cd_(cd) {}
  iconv_t cd_;
};

// `bytes` read as Latin-1, each byte the code point of its value.
void AppendLatin1(std::string_view bytes, std::string& out);

// Text of a format that declares no character set (plain text, CSV, TSV) as
// UTF-8: a byte-order mark names UTF-8 or UTF-16 and is dropped; text that is
// valid UTF-8 stays as it is; anything else was written in the Windows code
// page of Western Europe (1252), the legacy set that such files come in.
std::string DecodeUndeclaredText(std::string data);

}  // namespace docreader
