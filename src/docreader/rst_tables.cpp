// Grid and simple tables of reStructuredText as Markdown tables. Cells are
// cut at the column bounds that the border lines draw; a cell that spans
// columns keeps its text in the first of them.
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "docreader/rst_blocks.h"
#include "docreader/table.h"
#include "docreader/text_rewrite.h"

namespace docreader {
namespace {

using Row = std::vector<std::string>;
// [start, end) of each column in a table's lines.
using Columns = std::vector<std::pair<std::size_t, std::size_t>>;

std::string_view TrimEnd(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

// "+----+---+" or "+====+===+": the columns between the pluses.
std::optional<Columns> GridBorder(std::string_view line, bool& header_rule) {
  line = TrimEnd(line);
  if (line.size() < 3 || line.front() != '+' || line.back() != '+') return std::nullopt;
  Columns columns;
  std::size_t start = 1;
  header_rule = false;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '+') {
      if (i == start) return std::nullopt;
      columns.emplace_back(start, i);
      start = i + 1;
    } else if (c == '=') {
      header_rule = true;
    } else if (c != '-') {
      return std::nullopt;
    }
  }
  return columns;
}

// "====  =====": the columns under the runs of "=".
std::optional<Columns> SimpleBorder(std::string_view line) {
  line = TrimEnd(line);
  if (line.empty() || line.front() != '=') return std::nullopt;
  Columns columns;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    if (line[i] != '=') return std::nullopt;
    const std::size_t start = i;
    while (i < line.size() && line[i] == '=')
      ++i;
    columns.emplace_back(start, i);
  }
  // One column is a section's adornment, not a table.
  if (columns.size() < 2) return std::nullopt;
  return columns;
}

std::string_view Slice(std::string_view line, std::size_t from, std::size_t to) {
  if (from >= line.size()) return {};
  return line.substr(from, std::min(to, line.size()) - from);
}

void AppendWords(std::string& cell, std::string_view words) {
  words = base::TrimSpace(words);
  if (words.empty()) return;
  if (!cell.empty()) cell += ' ';
  cell += words;
}

// The grid table whose top border is lines[at]; `end` is set past it.
std::optional<std::vector<Row>> GridTable(const std::vector<std::string_view>& lines,
                                          std::size_t at, std::size_t& end) {
  bool rule = false;
  const auto columns = GridBorder(lines[at], rule);
  if (!columns) return std::nullopt;
  std::vector<Row> rows;
  Row row(columns->size());
  bool open = false;
  std::size_t i = at + 1;
  for (; i < lines.size(); ++i) {
    const std::string_view line = TrimEnd(lines[i]);
    if (GridBorder(line, rule)) {
      if (open) rows.push_back(std::move(row));
      row.assign(columns->size(), std::string());
      open = false;
      continue;
    }
    if (line.empty() || line.front() != '|') break;
    for (std::size_t c = 0; c < columns->size(); ++c)
      AppendWords(row[c], Slice(line, (*columns)[c].first, (*columns)[c].second));
    open = true;
  }
  // A grid closes with a border; anything else was no table.
  if (open || rows.empty()) return std::nullopt;
  end = i;
  return rows;
}

// The simple table whose top border is lines[at]; `end` is set past it.
std::optional<std::vector<Row>> SimpleTable(const std::vector<std::string_view>& lines,
                                            std::size_t at, std::size_t& end) {
  const auto columns = SimpleBorder(lines[at]);
  if (!columns) return std::nullopt;
  std::vector<Row> rows;
  std::size_t borders = 1;
  std::size_t i = at + 1;
  for (; i < lines.size(); ++i) {
    const std::string_view line = TrimEnd(lines[i]);
    if (SimpleBorder(line)) {
      ++borders;
      // The closing border: one followed by a blank line or the end.
      if (i + 1 >= lines.size() || base::TrimSpace(lines[i + 1]).empty()) {
        ++i;
        break;
      }
      continue;
    }
    if (line.empty()) continue;
    Row row(columns->size());
    for (std::size_t c = 0; c < columns->size(); ++c) {
      // The last column takes the rest of the line.
      const std::size_t to = c + 1 < columns->size() ? (*columns)[c + 1].first : line.size();
      AppendWords(row[c], Slice(line, (*columns)[c].first, to));
    }
    // A line with an empty first cell goes on the row above.
    if (row[0].empty() && !rows.empty()) {
      for (std::size_t c = 0; c < columns->size(); ++c)
        AppendWords(rows.back()[c], row[c]);
    } else {
      rows.push_back(std::move(row));
    }
  }
  if (borders < 2 || rows.empty()) return std::nullopt;
  end = i;
  return rows;
}

}  // namespace

std::string RstConvertTables(std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size();) {
    std::size_t end = i;
    std::optional<std::vector<Row>> rows = GridTable(lines, i, end);
    if (!rows) rows = SimpleTable(lines, i, end);
    if (!rows) {
      out.emplace_back(lines[i++]);
      continue;
    }
    auto table = RenderTable(std::move(*rows), TableColumns::kWidest);
    if (!table.ok()) throw RewriteTooLarge{};
    out.emplace_back();
    out.push_back(std::move(*table));
    out.emplace_back();
    i = end;
  }
  return JoinLines(out);
}

}  // namespace docreader
