// Office Open XML spreadsheets as Markdown: each sheet with a cell as a
// heading and a table of the values the cells store, dates and times as their
// format shows them (in ISO form) and booleans as TRUE and FALSE. Sheet files
// are found by their position in the workbook, not through its relationships.
#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "docreader/input.h"
#include "docreader/readers.h"
#include "docreader/table.h"
#include "docreader/xlsx_formats.h"
#include "docreader/xml_walk.h"
#include "docreader/zip_archive.h"

namespace docreader {
namespace {

struct Cell {
  std::int64_t row;
  std::int64_t column;
  std::string text;
};

// The cells in document order until Sort puts them in row and column order,
// where a later cell at the same place replaces an earlier one. (Sheets store
// their cells in that order already, and a list costs a tree's fraction.)
struct Sheet {
  std::vector<Cell> cells;
  std::int64_t max_column = 0;
  std::size_t text_bytes = 0;
  std::size_t rows = 0;  // once sorted

  void Sort() {
    const auto before = [](const Cell& a, const Cell& b) {
      return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    if (!std::is_sorted(cells.begin(), cells.end(), before))
      std::stable_sort(cells.begin(), cells.end(), before);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const bool replaced = i + 1 < cells.size() && cells[i + 1].row == cells[i].row &&
                            cells[i + 1].column == cells[i].column;
      if (replaced) continue;
      if (kept == 0 || cells[kept - 1].row != cells[i].row) ++rows;
      if (kept != i) cells[kept] = std::move(cells[i]);
      ++kept;
    }
    cells.resize(kept);
  }
};

// A shared or inline string: its own text, else its rich-text runs joined.
std::string StringItem(pugi::xml_node item) {
  if (pugi::xml_node t = ChildNamed(item, "t")) return OwnText(t);
  std::string out;
  for (pugi::xml_node run : item.children()) {
    if (run.type() == pugi::node_element && LocalName(run.name()) == "r")
      out += OwnText(ChildNamed(run, "t"));
  }
  return out;
}

base::Result<std::vector<std::string>> SharedStrings(ZipArchive& zip) {
  std::vector<std::string> strings;
  auto xml = zip.ReadExact("xl/sharedStrings.xml");
  if (!xml.ok()) {
    if (xml.error().Is(kZipBoundExceeded)) return std::move(xml).error();
    return strings;
  }
  pugi::xml_document doc;
  std::string error;
  if (!ParseXml(*xml, doc, error)) return base::Error("parsing sharedStrings.xml: " + error);
  for (pugi::xml_node si : doc.document_element().children()) {
    if (si.type() == pugi::node_element && LocalName(si.name()) == "si")
      strings.push_back(StringItem(si));
  }
  return strings;
}

template <typename T>
bool ParseInteger(std::string_view text, T& value) {
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

struct Workbook {
  std::vector<std::string> sheet_names;
  bool epoch_1904 = false;  // days counted from 1904, as old Mac workbooks do
};

Workbook ReadWorkbook(ZipArchive& zip) {
  Workbook book;
  auto xml = zip.ReadExact("xl/workbook.xml");
  pugi::xml_document doc;
  std::string error;
  if (xml.ok() && ParseXml(*xml, doc, error)) {
    for (pugi::xml_node sheet : ChildNamed(doc.document_element(), "sheets").children()) {
      if (sheet.type() == pugi::node_element && LocalName(sheet.name()) == "sheet")
        book.sheet_names.push_back(AttributeNamed(sheet, "name"));
    }
    const std::string epoch =
        AttributeNamed(ChildNamed(doc.document_element(), "workbookPr"), "date1904");
    book.epoch_1904 = epoch == "1" || epoch == "true";
  }
  if (book.sheet_names.empty()) book.sheet_names.emplace_back("Sheet1");
  return book;
}

// The shape of each cell style's number format, by the style's index (a
// cell's "s"). Without a readable style sheet every number shows as stored.
std::vector<NumberFormat> CellStyleShapes(ZipArchive& zip) {
  std::vector<NumberFormat> shapes;
  auto xml = zip.ReadExact("xl/styles.xml");
  pugi::xml_document doc;
  std::string error;
  if (!xml.ok() || !ParseXml(*xml, doc, error)) return shapes;
  const pugi::xml_node root = doc.document_element();
  std::map<int, NumberFormat> custom;
  for (pugi::xml_node format : ChildrenNamed(ChildNamed(root, "numFmts"), "numFmt")) {
    int id = 0;
    if (ParseInteger(AttributeNamed(format, "numFmtId"), id))
      custom[id] = ShapeOfFormatCode(AttributeNamed(format, "formatCode"));
  }
  for (pugi::xml_node xf : ChildrenNamed(ChildNamed(root, "cellXfs"), "xf")) {
    int id = 0;
    if (!ParseInteger(AttributeNamed(xf, "numFmtId"), id)) id = 0;
    const auto it = custom.find(id);
    shapes.push_back(it != custom.end() ? it->second : ShapeOfBuiltinFormat(id));
  }
  return shapes;
}

// What the workbook tells about every sheet's cells.
struct CellContext {
  const std::vector<std::string>& strings;
  const std::vector<NumberFormat>& shapes;
  bool epoch_1904;
};

// The attributes of a cell, read in one pass: its reference, type and style.
struct CellAttributes {
  std::string_view ref, type, style;
};

CellAttributes AttributesOf(pugi::xml_node cell) {
  CellAttributes out;
  for (pugi::xml_attribute attr : cell.attributes()) {
    const std::string_view name = LocalName(attr.name());
    if (name == "r") {
      out.ref = attr.value();
    } else if (name == "t") {
      out.type = attr.value();
    } else if (name == "s") {
      out.style = attr.value();
    }
  }
  return out;
}

// A cell's format: General without a style, or with one the workbook lacks.
const NumberFormat& FormatOf(const CellAttributes& attributes, const CellContext& book) {
  static const NumberFormat kGeneral;
  std::size_t style = 0;
  if (!ParseInteger(attributes.style, style) || style >= book.shapes.size()) return kGeneral;
  return book.shapes[style];
}

// A cell's text as a spreadsheet shows it.
std::string CellText(pugi::xml_node cell, const CellAttributes& attributes,
                     const CellContext& book) {
  const std::string_view type = attributes.type;
  std::string text = OwnText(ChildNamed(cell, "v"));
  if (type == "s") {
    std::int64_t index = 0;
    if (ParseInteger(text, index) && index >= 0 &&
        index < static_cast<std::int64_t>(book.strings.size()))
      return ShowText(book.strings[static_cast<std::size_t>(index)], FormatOf(attributes, book));
    return text;
  }
  if (type == "inlineStr") {
    if (pugi::xml_node is = ChildNamed(cell, "is"))
      return ShowText(StringItem(is), FormatOf(attributes, book));
    return text;
  }
  if (type == "str") return ShowText(text, FormatOf(attributes, book));  // a formula's text
  if (type == "b") {
    if (text == "1") return "TRUE";
    if (text == "0") return "FALSE";
    return text;
  }
  if (!type.empty() && type != "n") return text;  // errors, ISO dates
  return ShowNumber(text, FormatOf(attributes, book), book.epoch_1904);
}

// "B7" -> 1; -1 without a leading letter. False past the widest sheet a
// spreadsheet program writes, where a crafted reference would otherwise make
// a table wider than any output could hold.
bool ColumnIndex(std::string_view ref, std::int64_t& index) {
  std::int64_t number = 0;
  for (char c : ref) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    number = number * 26 + (c - 'A' + 1);
    if (number > static_cast<std::int64_t>(kMaxTableColumns)) return false;
  }
  index = number - 1;
  return true;
}

base::Result<Sheet> ParseSheet(ZipArchive& zip, const std::string& entry, const CellContext& book) {
  const std::string xml = TRY(zip.ReadExact(entry));
  pugi::xml_document doc;
  std::string error;
  if (!ParseXml(xml, doc, error)) return base::Error("parsing " + entry + ": " + error);
  Sheet sheet;
  for (pugi::xml_node row : ChildNamed(doc.document_element(), "sheetData").children()) {
    if (row.type() != pugi::node_element || LocalName(row.name()) != "row") continue;
    std::int64_t number = 0;
    const std::string r = AttributeNamed(row, "r");
    if (!r.empty() && !ParseInteger(r, number))
      return base::Error("parsing " + entry + ": row number " + base::Quote(r));
    if (number == 0) number = 1;
    for (pugi::xml_node cell : row.children()) {
      if (cell.type() != pugi::node_element || LocalName(cell.name()) != "c") continue;
      const CellAttributes attributes = AttributesOf(cell);
      std::int64_t column = -1;
      if (!ColumnIndex(attributes.ref, column)) {
        return base::Error::Wrap("cell " + base::Quote(attributes.ref) + " lies past column XFD",
                                 base::Error(kTableBoundExceeded));
      }
      if (sheet.cells.size() >= kMaxTableCells) {
        return base::Error::Wrap("more than " + std::to_string(kMaxTableCells) + " cells",
                                 base::Error(kTableBoundExceeded));
      }
      sheet.max_column = std::max(sheet.max_column, column);
      std::string text = CellText(cell, attributes, book);
      // A shared string is copied into every cell that names it.
      sheet.text_bytes += text.size();
      if (sheet.text_bytes > kMaxOutputBytes) {
        return base::Error::Wrap(
            "cells hold more than " + std::to_string(kMaxOutputBytes >> 20) + " MiB of text",
            base::Error(kTableBoundExceeded));
      }
      sheet.cells.push_back({number, column, std::move(text)});
    }
  }
  sheet.Sort();
  return sheet;
}

base::Result<std::string> RenderSheet(Sheet& sheet) {
  const auto columns = static_cast<std::size_t>(sheet.max_column + 1);
  if (sheet.rows > kMaxTableCells / columns) {
    return base::Error::Wrap("sheet of " + std::to_string(sheet.rows) + " rows and " +
                                 std::to_string(columns) + " columns passes " +
                                 std::to_string(kMaxTableCells) + " cells",
                             base::Error(kTableBoundExceeded));
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(sheet.rows);
  for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
    Cell& cell = sheet.cells[i];
    if (i == 0 || sheet.cells[i - 1].row != cell.row) rows.emplace_back(columns);
    if (cell.column >= 0) rows.back()[static_cast<std::size_t>(cell.column)] = std::move(cell.text);
  }
  return RenderTable(std::move(rows));
}

class XlsxSpreadsheetReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".xlsx"},
            {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
            "XLSX",
            "Converts Excel 2007+ spreadsheets to GFM Markdown tables. Each sheet is rendered as "
            "a separate table."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    const std::string data = TRY_WRAP("xlsx reader: reading input", ReadInput(in));
    auto zip = TRY_WRAP("xlsx reader: opening ZIP", ZipArchive::Open(data));
    const std::vector<std::string> strings = TRY_WRAP("xlsx reader", SharedStrings(*zip));
    const std::vector<NumberFormat> shapes = CellStyleShapes(*zip);
    const Workbook workbook = ReadWorkbook(*zip);
    const std::vector<std::string>& names = workbook.sheet_names;
    const CellContext book{strings, shapes, workbook.epoch_1904};
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto sheet = ParseSheet(*zip, "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", book);
      if (!sheet.ok()) {
        // A bound passed is never skipped over in silence.
        if (sheet.error().Is(kZipBoundExceeded) || sheet.error().Is(kTableBoundExceeded))
          return base::Error::Wrap("xlsx reader", std::move(sheet).error());
        continue;
      }
      if (sheet->cells.empty()) continue;
      const std::string table = TRY_WRAP("xlsx reader", RenderSheet(*sheet));
      if (!out.empty()) out += "\n\n";
      out += "## " + names[i] + "\n\n" + table;
      if (out.size() > kMaxOutputBytes) return base::Error::Wrap("xlsx reader", OutputTooLarge());
    }
    return std::string(base::TrimSpace(out));
  }
};

}  // namespace

const Reader& XlsxReader() {
  static const XlsxSpreadsheetReader reader;
  return reader;
}

}  // namespace docreader
