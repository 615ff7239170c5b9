#include "docreader/readers.h"

namespace docreader {

std::span<const Reader* const> BuiltinReaders() {
  // Registration order decides nothing today (no two readers share an
  // extension) but is kept stable so that it stays so if one ever does.
  static const Reader* const kReaders[] = {
      &CsvReader(),      &DocxReader(), &EpubReader(), &HtmlReader(), &LatexReader(),
      &MarkdownReader(), &OdsReader(),  &OdtReader(),  &PdfReader(),  &RstReader(),
      &TextReader(),     &TsvReader(),  &XlsxReader(),
      &Fb2Reader(),  // one a line from here on, so that formats added apart merge cleanly
      &RtfReader(),
  };
  return kReaders;
}

}  // namespace docreader
