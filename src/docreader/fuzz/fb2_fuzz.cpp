// libFuzzer entry for the FictionBook reader: every input must end in Markdown or an
// error, within the reader's bounds, without a fault.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "docreader/docreader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const docreader::Reader* reader = docreader::Lookup(".fb2");
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  (void)reader->ReadToMarkdown(in);
  return 0;
}
