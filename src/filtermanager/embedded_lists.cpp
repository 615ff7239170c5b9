/*
 * Reads word lists built into the program and splits them into usable lines. ReadEmbeddedList
 * looks for a compressed copy first and passes it through Gunzip, which builds the whole text in
 * memory; failures come back as an error result. ForEachListLine walks such text through views,
 * without copying it.
 */
#include "filtermanager/embedded_lists.h"

#include <zlib.h>

#include <string>

namespace filtermanager {

base::Result<std::string> Gunzip(std::string_view data) {
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return base::Error("gzip: cannot start");
  std::string out;
  // zlib takes a non-const input pointer but only reads through it, so the cast leaves the data
  // unchanged.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  char chunk[1 << 16];
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) break;  // the stream ended early
  }
  // Bytes left over after the gzip trailer fail the call just as an early end does, so partial
  // text is not returned.
  const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
  const std::string why = stream.msg != nullptr ? stream.msg : "truncated archive";
  inflateEnd(&stream);
  if (!whole) return base::Error("gzip: " + why);
  return out;
}

base::Result<std::string> ReadEmbeddedList(std::string_view path) {
  const base::EmbeddedFiles files = filtermanager_name_list_files();
  if (const auto* gz = base::FindEmbedded(files, std::string(path) + ".gz")) {
    auto text = Gunzip(gz->data);
    if (!text.ok()) return base::Error::Wrap(std::string(path) + ".gz", std::move(text).error());
    return text;
  }
  if (const auto* plain = base::FindEmbedded(files, path)) return std::string(plain->data);
  return base::Error("no embedded list " + std::string(path));
}

void ForEachListLine(std::string_view text, const std::function<void(std::string_view)>& line) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view l = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    while (!l.empty() && space(l.front()))
      l.remove_prefix(1);
    while (!l.empty() && space(l.back()))
      l.remove_suffix(1);
    // Tested after trimming, so an indented # line is skipped too, while a # after other text
    // stays part of the line.
    if (!l.empty() && l.front() != '#') line(l);
  }
}

}  // namespace filtermanager
