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
                const std::vector<std::size_t>& widths) {
  out += '|';
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string_view cell = i < cells.size() ? std::string_view(cells[i]) : "";
    out += ' ';
    out += cell;
    if (widths[i] > cell.size()) out.append(widths[i] - cell.size(), ' ');
    out += " |";
  }
  out += '\n';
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
  // rows), so the size is known before anything is written.
  std::size_t line = 2;
  for (std::size_t w : widths)
    line += w + 3;
  if (line > kMaxOutputBytes / (rows.size() + 1)) return OutputTooLarge();

  std::string out;
  out.reserve(line * (rows.size() + 1));
  WriteCells(out, cells[0], widths);
  out += '|';
  for (std::size_t w : widths) {
    out += ' ';
    out.append(w, '-');
    out += " |";
  }
  out += '\n';
  for (std::size_t r = 1; r < cells.size(); ++r)
    WriteCells(out, cells[r], widths);
  return std::string(base::TrimSpace(out));
}

}  // namespace docreader
