#include "docreader/table.h"

#include <algorithm>

#include "base/utf8.h"
#include "docreader/input.h"

namespace docreader {

std::string EscapeCell(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    if (c == '|') {
      out += "\\|";
    } else if (c == '\n') {
      out += ' ';
    } else if (c != '\r') {
      out += c;
    }
  }
  return std::string(base::TrimSpace(out));
}

namespace {

void WriteCells(std::string& out, const std::vector<std::string>& cells,
                const std::vector<std::size_t>& widths, bool pad = true) {
  out += '|';
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string_view cell = i < cells.size() ? std::string_view(cells[i]) : "";
    out += ' ';
    out += cell;
    if (pad && widths[i] > cell.size()) out.append(widths[i] - cell.size(), ' ');
    out += " |";
  }
  out += '\n';
}

// Bytes of the table with every cell filled to its column's width.
std::size_t PaddedSize(const std::vector<std::size_t>& widths, std::size_t rows) {
  std::size_t line = 2;
  for (std::size_t w : widths)
    line += w + 3;
  return line > kMaxOutputBytes / (rows + 1) ? kMaxOutputBytes + 1 : line * (rows + 1);
}

// Bytes of the table with no cell filled: its text and the marks around it.
std::size_t CompactSize(const std::vector<std::vector<std::string>>& rows, std::size_t columns) {
  std::size_t size = (2 + columns * 6) * (rows.size() + 1);  // "| " ... " |" and rules
  for (const auto& row : rows) {
    for (const std::string& cell : row)
      size += cell.size();
  }
  return size;
}

}  // namespace

void WriteRow(std::string& out, const std::vector<std::string>& row,
              const std::vector<std::size_t>& widths) {
  std::vector<std::string> cells;
  cells.reserve(std::min(row.size(), widths.size()));
  for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
    cells.push_back(EscapeCell(row[i]));
  WriteCells(out, cells, widths);
}

base::Result<std::string> RenderTable(std::vector<std::vector<std::string>> rows,
                                      TableColumns layout) {
  if (rows.empty()) return std::string();
  std::size_t columns = rows.front().size();
  if (layout == TableColumns::kWidest) {
    for (const auto& row : rows)
      columns = std::max(columns, row.size());
  }
  std::vector<std::size_t> widths(columns, 3);
  for (auto& row : rows) {
    if (row.size() > columns) row.resize(columns);
    for (std::size_t j = 0; j < row.size(); ++j) {
      row[j] = EscapeCell(row[j]);
      widths[j] = std::max(widths[j], row[j].size());
    }
  }
  auto& cells = rows;
  // Padding can make a small file a huge table (one wide cell, many short
  // rows), so the size is known before anything is written. Columns filled
  // to one width only read better: past the bound the cells go unfilled, and
  // only a text that could not fit without padding is refused.
  std::size_t size = PaddedSize(widths, rows.size());
  const bool pad = size <= kMaxOutputBytes;
  if (!pad) {
    size = CompactSize(cells, columns);
    if (size > kMaxOutputBytes) return OutputTooLarge();
  }

  std::string out;
  out.reserve(size);
  WriteCells(out, cells[0], widths, pad);
  out += '|';
  for (std::size_t w : widths) {
    out += ' ';
    out.append(pad ? w : 3, '-');
    out += " |";
  }
  out += '\n';
  for (std::size_t r = 1; r < cells.size(); ++r)
    WriteCells(out, cells[r], widths, pad);
  return std::string(base::TrimSpace(out));
}

}  // namespace docreader
