// HTML documents, and the HTML of e-books, as Markdown.
#include "docreader/html_markdown.h"
#include "docreader/input.h"
#include "docreader/readers.h"

namespace docreader {
namespace {

class HtmlDocumentReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".html", ".htm"},
            {"text/html"},
            "HTML",
            "Converts HTML documents to Markdown using CommonMark with GFM tables and "
            "strikethrough."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    const std::string html = TRY_WRAP("html reader", ReadInput(in));
    return base::Wrap("html reader", HtmlToMarkdown(html, {.tables = true, .strikethrough = true}));
  }
};

}  // namespace

const Reader& HtmlReader() {
  static const HtmlDocumentReader reader;
  return reader;
}

base::Result<std::string> ConvertHTML(std::string_view html) {
  // A book's tables are as much its text as its paragraphs.
  return HtmlToMarkdown(html, {.tables = true});
}

}  // namespace docreader
