// PDF documents as Markdown, from the words poppler places on each page.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "base/utf8.h"
#include "docreader/input.h"
#include "docreader/pdf_brotli.h"
#include "docreader/pdf_fonts.h"
#include "docreader/pdf_layout.h"
#include "docreader/readers.h"

namespace docreader {
namespace {

constexpr int kMaxPages = 10000;
constexpr std::size_t kMaxWords = 5'000'000;

void Quiet(const std::string&, void*) {}

// UTF-16 as UTF-8, here rather than through ustring::to_utf8, which opens a
// converter for every word (most of the time a page's words took); a lone
// surrogate becomes U+FFFD.
std::string Utf8(const poppler::ustring& text) {
  std::string out;
  out.reserve(text.size());
  base::AppendUtf16(out, text.size(), [&](std::size_t i) { return char32_t{text[i]}; });
  return out;
}

// Whether `text` is ASCII alone, 32 bytes at a time.
bool Ascii(std::string_view text) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (std::uint64_t words[4]; i + sizeof words <= text.size(); i += sizeof words) {
    std::memcpy(words, text.data() + i, sizeof words);
    bits |= words[0] | words[1] | words[2] | words[3];
  }
  for (; i < text.size(); ++i)
    bits |= static_cast<unsigned char>(text[i]);
  return (bits & 0x8080808080808080u) == 0;
}

// The words of a page as text elements.
base::Result<std::vector<pdf::TextElement>> PageElements(const poppler::page& page,
                                                         std::size_t& words) {
  const double height = page.page_rect().height();
  const std::vector<poppler::text_box> boxes =
      page.text_list(poppler::page::text_list_include_font);
  std::vector<pdf::TextElement> elements;
  elements.reserve(boxes.size());
  for (const poppler::text_box& box : boxes) {
    if (++words > kMaxWords) {
      return base::Error("more than " + std::to_string(kMaxWords) + " words");
    }
    const poppler::rectf r = box.bbox();
    pdf::TextElement e;
    e.font = box.has_font_info() ? box.get_font_name() : "";
    e.font_size = box.has_font_info() ? box.get_font_size() : 0;
    e.x = r.left();
    e.y = height - r.bottom();
    e.width = r.width();
    e.text = Utf8(box.text());
    e.space_after = box.has_space_after();
    e.height = r.height();
    elements.push_back(std::move(e));
  }
  return elements;
}

base::Result<std::string> PlainText(const base::ContextPtr& ctx, const poppler::document& doc,
                                    int pages) {
  std::string out;
  for (int i = 0; i < pages; ++i) {
    if (auto err = ctx->Err()) return *err;
    std::unique_ptr<poppler::page> page(doc.create_page(i));
    if (!page) continue;
    out += Utf8(page->text());
    out += '\n';
    if (out.size() > kMaxOutputBytes) return std::string();
  }
  return std::string(base::TrimSpace(out));
}

// Each page can take long on a hostile file: the context is checked before every one.
base::Result<std::string> ConvertPdf(const base::ContextPtr& ctx, const std::string& data) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { poppler::set_debug_error_function(&Quiet, nullptr); });
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) return base::Error("parsing PDF: the file is damaged or not a PDF document");
  if (doc->is_locked()) return base::Error("parsing PDF: the document needs a password");
  const int pages = doc->pages();
  if (pages <= 0) return std::string();
  if (pages > kMaxPages) return base::Error("more than " + std::to_string(kMaxPages) + " pages");

  std::vector<std::vector<pdf::Line>> page_lines(static_cast<std::size_t>(pages));
  std::vector<pdf::Run> all_runs;
  std::size_t words = 0;
  for (int i = 0; i < pages; ++i) {
    if (auto err = ctx->Err()) return *err;
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto elements = TRY(PageElements(*page, words));
    std::vector<pdf::Line>& lines = page_lines[static_cast<std::size_t>(i)];
    for (auto& column : pdf::SplitColumns(std::move(elements))) {
      std::vector<pdf::Line> column_lines = pdf::ExtractLines(std::move(column));
      std::move(column_lines.begin(), column_lines.end(), std::back_inserter(lines));
    }
    for (const pdf::Line& line : page_lines[static_cast<std::size_t>(i)]) {
      all_runs.insert(all_runs.end(), line.runs.begin(), line.runs.end());
    }
  }
  const double body = pdf::BodyFontSize(all_runs);
  std::string out;
  for (const auto& lines : page_lines) {
    const std::string text = pdf::RenderPage(lines, body);
    if (text.empty()) continue;
    if (!out.empty()) out += "\n\n---\n\n";
    out += text;
    if (out.size() > kMaxOutputBytes) return OutputTooLarge();
  }
  std::string markdown(base::TrimSpace(out));
  if (markdown.empty()) return PlainText(ctx, *doc, pages);
  return markdown;
}

class PdfDocumentReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".pdf"},
            {"application/pdf"},
            "PDF",
            "Converts PDF documents to Markdown. Detects headings from font size and bold/italic "
            "from font names. Tables, images, and form fields are not extracted."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    return ReadToMarkdown(base::Background(), in);
  }

  base::Result<std::string> ReadToMarkdown(const base::ContextPtr& ctx,
                                           std::istream& in) const override {
    std::string data = TRY_WRAP("pdf reader: reading input", ReadInput(in));
    if (pdf::UsesBrotli(data)) data = TRY_WRAP("pdf reader", pdf::DecodeBrotliStreams(data));
    base::Result<std::string> markdown = base::Wrap("pdf reader", ConvertPdf(ctx, data));
    // A symbolic TrueType font that says nothing of its codes' Unicode is read
    // as WinAnsi, which parts from the font's own cmap beyond ASCII: only a
    // text that goes beyond it may need its fonts mended and reading again.
    if (markdown.ok() && !Ascii(*markdown)) {
      if (std::optional<std::string> mended = pdf::AddFontUnicode(data))
        markdown = base::Wrap("pdf reader", ConvertPdf(ctx, *mended));
    }
    return markdown;
  }
};

}  // namespace

const Reader& PdfReader() {
  static const PdfDocumentReader reader;
  return reader;
}

}  // namespace docreader
