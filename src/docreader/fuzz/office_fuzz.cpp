// libFuzzer entry for the office readers (DOCX, ODT, XLSX, ODS; the build
// names one in OFFICE_EXTENSION and its main part in OFFICE_PART). Mutated
// zip archives rarely get past the checksums, so an input that is not a zip
// is taken as the main part's XML and stored into one: the fuzzer then works
// on what the reader itself parses. Every input must end in Markdown or an
// error, within the reader's bounds, without a fault.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "docreader/docreader.h"

namespace {

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// A zip archive of one stored entry.
std::string StoredZip(std::string_view name, std::string_view data) {
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  const auto size = static_cast<std::uint32_t>(data.size());
  std::string out;
  auto header = [&](bool central) {
    Put32(out, central ? 0x02014b50 : 0x04034b50);
    if (central) Put16(out, 20);
    Put16(out, 20);
    Put16(out, 0);  // flags
    Put16(out, 0);  // stored
    Put32(out, 0);  // time and date
    Put32(out, crc);
    Put32(out, size);
    Put32(out, size);
    Put16(out, static_cast<std::uint32_t>(name.size()));
    Put16(out, 0);
    if (central) {
      Put16(out, 0);
      Put16(out, 0);
      Put16(out, 0);
      Put32(out, 0);
      Put32(out, 0);  // local header offset
    }
    out += name;
  };
  header(false);
  out += data;
  const auto directory = static_cast<std::uint32_t>(out.size());
  header(true);
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  Put32(out, 0x06054b50);
  Put32(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  Put32(out, directory_size);
  Put32(out, directory);
  Put16(out, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const docreader::Reader* reader = docreader::Lookup(OFFICE_EXTENSION);
  std::string input(reinterpret_cast<const char*>(data), size);
  if (!input.starts_with("PK")) input = StoredZip(OFFICE_PART, input);
  std::istringstream in(input);
  (void)reader->ReadToMarkdown(in);
  return 0;
}
