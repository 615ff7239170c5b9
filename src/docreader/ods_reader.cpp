// OpenDocument spreadsheets as Markdown: each sheet with a non-empty row as a
// heading and a table of the text its cells display (numbers, dates and
// currencies as the document formatted them). Repeat counts are how a sheet
// says "the rest is empty": empty cells are only counted, never stored, so a
// count of billions costs nothing, while repeated text is bounded.
#include <algorithm>
#include <limits>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "docreader/input.h"
#include "docreader/odf_package.h"
#include "docreader/readers.h"
#include "docreader/table.h"
#include "docreader/xml_walk.h"
#include "docreader/zip_archive.h"

namespace docreader {
namespace {

// Rows repeated more often than this are the padding a spreadsheet program
// writes to the end of the sheet; they are written once.
constexpr std::int64_t kMaxRowRepeat = 100;

struct OdsTable {
  std::string name;
  std::vector<std::vector<std::string>> rows;
};

// Leading blanks, a sign, digits; what follows is ignored; 1 without digits.
std::int64_t RepeatCount(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return 1;
  std::int64_t value = 0;
  constexpr std::int64_t kCeiling = std::numeric_limits<std::int64_t>::max() / 10 - 10;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min(value * 10 + (text[i] - '0'), kCeiling);
  return negative ? -value : value;
}

class OdsParser final : public XmlHandler {
 public:
  base::Result<std::vector<OdsTable>> Finish() {
    if (!failure_.empty()) {
      return base::Error::Wrap(failure_, base::Error(kTableBoundExceeded));
    }
    return std::move(tables_);
  }

  void Start(pugi::xml_node element) override {
    const std::string_view name = LocalName(element.name());
    if (name == "table") {
      tables_.push_back({AttributeNamed(element, "name"), {}});
      current_ = &tables_.back();
    } else if (name == "table-row") {
      cells_.clear();
      pending_empty_ = 0;
      const std::string repeat = AttributeNamed(element, "number-rows-repeated");
      row_repeat_ = repeat.empty() ? 1 : RepeatCount(repeat);
    } else if (name == "table-cell") {
      cell_.clear();
      const std::string repeat = AttributeNamed(element, "number-columns-repeated");
      cell_repeat_ = repeat.empty() ? 1 : RepeatCount(repeat);
      in_cell_ = true;
    } else if (name == "p") {
      if (in_cell_ && !cell_.empty()) cell_ += ' ';
    } else if (in_cell_ && (name == "s" || name == "tab" || name == "line-break")) {
      // The space element stands for the spaces the document keeps between
      // words; without it they would run together. A cell is one line, so a
      // tab or a line break is a space too.
      const std::string count = name == "s" ? AttributeNamed(element, "c") : "";
      const std::int64_t spaces =
          count.empty() ? 1 : std::clamp<std::int64_t>(RepeatCount(count), 1, 64);
      cell_.append(static_cast<std::size_t>(spaces), ' ');
    }
  }

  void Text(std::string_view text) override {
    if (in_cell_) cell_ += text;
  }

  void End(pugi::xml_node element) override {
    const std::string_view name = LocalName(element.name());
    if (name == "table-cell") {
      EndCell();
      in_cell_ = false;
    } else if (name == "table-row") {
      EndRow();
    } else if (name == "table") {
      current_ = nullptr;
    }
  }

 private:
  void Fail(std::string message) {
    failure_ = std::move(message);
    stopped = true;
  }

  void EndCell() {
    const std::string_view text = base::TrimSpace(cell_);
    if (cell_repeat_ <= 0) return;
    if (text.empty()) {
      // Trailing empty cells are dropped at the row's end: count, do not store.
      pending_empty_ = std::min<std::int64_t>(pending_empty_ + cell_repeat_,
                                              std::numeric_limits<std::int64_t>::max() / 4);
      return;
    }
    const std::int64_t width =
        static_cast<std::int64_t>(cells_.size()) + pending_empty_ + cell_repeat_;
    if (width > static_cast<std::int64_t>(kMaxTableColumns)) {
      Fail("row wider than " + std::to_string(kMaxTableColumns) + " columns");
      return;
    }
    // Repeated text is copied, so a long text repeated is bounded by what
    // the output could hold.
    text_bytes_ += text.size() * static_cast<std::size_t>(cell_repeat_);
    if (text_bytes_ > kMaxOutputBytes) {
      Fail("cells hold more than " + std::to_string(kMaxOutputBytes >> 20) + " MiB of text");
      return;
    }
    cells_.resize(cells_.size() + static_cast<std::size_t>(pending_empty_));
    pending_empty_ = 0;
    cells_.insert(cells_.end(), static_cast<std::size_t>(cell_repeat_), std::string(text));
  }

  void EndRow() {
    if (current_ == nullptr) return;
    pending_empty_ = 0;
    if (cells_.empty() || row_repeat_ <= 0) return;
    const std::int64_t copies = row_repeat_ > kMaxRowRepeat ? 1 : row_repeat_;
    cells_total_ += cells_.size() * static_cast<std::size_t>(copies);
    if (cells_total_ > kMaxTableCells) {
      Fail("more than " + std::to_string(kMaxTableCells) + " cells");
      return;
    }
    std::size_t row_bytes = 0;
    for (const std::string& cell : cells_)
      row_bytes += cell.size();
    text_bytes_ += row_bytes * static_cast<std::size_t>(copies - 1);
    if (text_bytes_ > kMaxOutputBytes) {
      Fail("cells hold more than " + std::to_string(kMaxOutputBytes >> 20) + " MiB of text");
      return;
    }
    for (std::int64_t i = 1; i < copies; ++i)
      current_->rows.push_back(cells_);
    current_->rows.push_back(std::move(cells_));
    cells_.clear();
  }

  std::vector<OdsTable> tables_;
  OdsTable* current_ = nullptr;  // into tables_, which grows only at a table's start
  std::vector<std::string> cells_;
  std::int64_t pending_empty_ = 0;
  std::int64_t row_repeat_ = 1;
  std::string cell_;
  std::int64_t cell_repeat_ = 1;
  bool in_cell_ = false;
  std::size_t cells_total_ = 0;
  std::size_t text_bytes_ = 0;
  std::string failure_;
};

class OdsSpreadsheetReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".ods"},
            {"application/vnd.oasis.opendocument.spreadsheet"},
            "ODS",
            "Converts OpenDocument Spreadsheet files to GFM Markdown tables. Each sheet is "
            "rendered as a separate table."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    const std::string data = TRY_WRAP("ods reader: reading input", ReadInput(in));
    auto zip = TRY_WRAP("ods reader: opening ZIP", ZipArchive::Open(data));
    TRY_WRAP("ods reader", CheckOdfNotEncrypted(*zip));
    const std::string xml = TRY_WRAP("ods reader", zip->ReadExact("content.xml"));
    OdsParser parser;
    WalkXml(xml, {&parser}, XmlMode::kLenient);
    const std::vector<OdsTable> tables = TRY_WRAP("ods reader", parser.Finish());
    std::string out;
    for (const OdsTable& table : tables) {
      if (table.rows.empty()) continue;
      const std::string rendered =
          TRY_WRAP("ods reader", RenderTable(table.rows, TableColumns::kWidest));
      if (!out.empty()) out += "\n\n";
      out += "## " + table.name + "\n\n" + rendered;
      if (out.size() > kMaxOutputBytes) return base::Error::Wrap("ods reader", OutputTooLarge());
    }
    return std::string(base::TrimSpace(out));
  }
};

}  // namespace

const Reader& OdsReader() {
  static const OdsSpreadsheetReader reader;
  return reader;
}

}  // namespace docreader
