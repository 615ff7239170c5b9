// Plain text and Markdown: the input as it is, trimmed at both ends, in UTF-8.
#include "base/utf8.h"
#include "docreader/charset.h"
#include "docreader/input.h"
#include "docreader/readers.h"

namespace docreader {
namespace {

class PassThroughReader final : public Reader {
 public:
  explicit PassThroughReader(ReaderInfo info) : info_(std::move(info)) {}

  ReaderInfo Info() const override { return info_; }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    // The read is bounded by the output limit, since the text passes through almost unchanged; TRY
    // returns a failed read to the caller at once.
    const std::string data = DecodeUndeclaredText(TRY(ReadInput(in, kMaxOutputBytes)));
    // Checked again because decoding can lengthen the text: a one-byte accented letter takes two
    // bytes in UTF-8. White space at the ends still counts here.
    if (data.size() > kMaxOutputBytes) return OutputTooLarge();
    return std::string(base::TrimSpace(data));
  }

 private:
  ReaderInfo info_;
};

}  // namespace

const Reader& TextReader() {
  // Static because the registry keeps only the reader's address.
  static const PassThroughReader reader(
      {{".txt", ".text", ".log"},
       {"text/plain"},
       "Plain Text",
       "Pass-through reader for plain-text files. Returns content unchanged."});
  return reader;
}

const Reader& MarkdownReader() {
  static const PassThroughReader reader(
      {{".md", ".markdown", ".mdown", ".mkd"},
       {"text/markdown", "text/x-markdown"},
       "Markdown",
       "Pass-through reader for Markdown files. Returns content unchanged."});
  return reader;
}

}  // namespace docreader
