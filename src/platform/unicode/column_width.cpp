// Column widths from a table, not from ICU: the document readers measure
// table cells with them and link no ICU for it, which spares every process
// that converts a document the loading of ICU's library at start-up (about
// 1.7 million instructions of symbol binding). The table holds ICU 72's
// combining classes and East Asian widths; make-width-table writes it again
// for another ICU, and a test holds it to ICU for every code point.
#include <algorithm>
#include <iterator>

#include "platform/unicode/unicode.h"

namespace platform::unicode {
namespace {

struct WidthRange {
  char32_t first;
  char32_t last;
  int width;
};

// The code points whose width is not 1, in ascending order.
constexpr WidthRange kWidths[] = {
#include "platform/unicode/column_widths.inc"
};

}  // namespace

int ColumnWidth(char32_t cp) {
  const auto* it = std::upper_bound(std::begin(kWidths), std::end(kWidths), cp,
                                    [](char32_t c, const WidthRange& r) { return c < r.first; });
  if (it == std::begin(kWidths)) return 1;
  --it;
  return cp <= it->last ? it->width : 1;
}

}  // namespace platform::unicode
