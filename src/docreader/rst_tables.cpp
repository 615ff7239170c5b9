// Grid and simple tables of reStructuredText as Markdown tables. Columns are
// counted as a monospaced terminal draws them, wide East Asian characters two
// and combining marks none, so that a border drawn under accented or CJK text
// still cuts the cells where its author saw it cut. Grid cells are traced along
// their borders, so a cell that spans rows or columns is read as one; Markdown
// has no spans, so its text goes in its first row and column and the cells it
// covers stay empty.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "docreader/rst_blocks.h"
#include "docreader/table.h"
#include "docreader/text_rewrite.h"
#include "platform/unicode/unicode.h"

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

// A line seen by display columns. Most lines are ASCII, whose bytes are
// their columns; only the others need a map.
class ColumnLine {
 public:
  explicit ColumnLine(std::string_view line) : text_(line) {
    if (std::all_of(line.begin(), line.end(), [](char c) { return (c & 0x80) == 0; })) return;
    starts_.reserve(line.size() + 1);
    drawn_.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
      const auto [cp, size] = base::DecodeUtf8(line.substr(i));
      const int width =
          cp < 0x80 || cp == base::kInvalidCodePoint ? 1 : platform::unicode::ColumnWidth(cp);
      // A combining mark joins the column of the character before it.
      if (width > 0) {
        starts_.push_back(starts_.empty() ? 0 : i);
        drawn_.push_back(cp < 0x80 ? static_cast<char>(cp) : '\0');
      }
      if (width == 2) {
        starts_.push_back(i + size);
        drawn_.push_back('\0');
      }
      i += size;
    }
    starts_.push_back(line.size());
  }

  std::size_t Width() const { return starts_.empty() ? text_.size() : drawn_.size(); }

  // The ASCII character drawn at `column`; '\0' for any other character, the
  // second column of a wide one, and past the end.
  char At(std::size_t column) const {
    if (column >= Width()) return '\0';
    return starts_.empty() ? text_[column] : drawn_[column];
  }

  // The text drawn in columns [from, to).
  std::string_view Slice(std::size_t from, std::size_t to) const {
    from = std::min(from, Width());
    to = std::clamp(to, from, Width());
    if (starts_.empty()) return text_.substr(from, to - from);
    return text_.substr(starts_[from], starts_[to] - starts_[from]);
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;  // byte where each column starts, then the line's end
  std::string drawn_;                // the character drawn in each column
};

bool IsGridBorder(std::string_view line) {
  line = TrimEnd(line);
  if (line.size() < 3 || line.front() != '+' || line.back() != '+') return false;
  return line.find_first_not_of("+-=") == std::string_view::npos &&
         line.find("++") == std::string_view::npos;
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

void AppendWords(std::string& cell, std::string_view words) {
  words = base::TrimSpace(words);
  if (words.empty()) return;
  if (!cell.empty()) cell += ' ';
  cell += words;
}

// One cell of a grid: the rows and columns of its border lines.
struct GridCell {
  std::size_t top, left, bottom, right;
};

// The lines of a grid table, its cells traced from corner to corner along
// their borders: right along the top, down the right side, back along the
// bottom and up the left side, each turn taken at the first "+" that closes.
class Grid {
 public:
  explicit Grid(const std::vector<std::string_view>& lines) {
    for (std::string_view line : lines) {
      lines_.emplace_back(TrimEnd(line));
      budget_ += 32 * line.size();
    }
  }

  // Every cell, or nothing when the borders leave part of the grid unclosed.
  std::optional<std::vector<GridCell>> Cells() const {
    const std::size_t bottom = lines_.size() - 1;
    const std::size_t right = lines_.front().Width() - 1;
    // Per column, the row above the bottom border of its lowest cell so far.
    std::vector<std::ptrdiff_t> done(right, -1);
    std::vector<GridCell> cells;
    std::set<std::pair<std::size_t, std::size_t>> corners{{0, 0}};
    while (!corners.empty()) {
      const auto [top, left] = *corners.begin();
      corners.erase(corners.begin());
      if (top == bottom || left == right || static_cast<std::ptrdiff_t>(top) <= done[left])
        continue;
      const std::optional<GridCell> cell = Trace(top, left);
      if (!cell) continue;
      for (std::size_t c = cell->left; c < cell->right; ++c)
        done[c] = static_cast<std::ptrdiff_t>(cell->bottom) - 1;
      cells.push_back(*cell);
      corners.insert({cell->top, cell->right});
      corners.insert({cell->bottom, cell->left});
    }
    if (steps_ > budget_) return std::nullopt;
    if (std::any_of(done.begin(), done.end(),
                    [&](std::ptrdiff_t d) { return d != static_cast<std::ptrdiff_t>(bottom) - 1; }))
      return std::nullopt;
    return cells;
  }

  // The cell's words, line by line, inside its borders.
  std::string Text(const GridCell& cell) const {
    std::string text;
    for (std::size_t r = cell.top + 1; r < cell.bottom; ++r)
      AppendWords(text, lines_[r].Slice(cell.left + 1, cell.right));
    return text;
  }

 private:
  char At(std::size_t row, std::size_t column) const { return lines_[row].At(column); }

  static bool Horizontal(char c) { return c == '-' || c == '='; }

  std::optional<GridCell> Trace(std::size_t top, std::size_t left) const {
    for (std::size_t right = left + 1; right < lines_[top].Width(); ++right) {
      const char c = At(top, right);
      if (c == '+') {
        if (auto bottom = Down(top, left, right)) return GridCell{top, left, *bottom, right};
      } else if (!Horizontal(c)) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<std::size_t> Down(std::size_t top, std::size_t left, std::size_t right) const {
    for (std::size_t row = top + 1; row < lines_.size(); ++row) {
      const char c = At(row, right);
      if (c == '+') {
        if (Closes(top, left, row, right)) return row;
      } else if (c != '|') {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Whether the bottom and left sides of the box are drawn.
  bool Closes(std::size_t top, std::size_t left, std::size_t bottom, std::size_t right) const {
    // Borders drawn to mislead could make tracing take the cube of the grid's size.
    steps_ += (right - left) + (bottom - top);
    if (steps_ > budget_) return false;
    for (std::size_t c = left + 1; c < right; ++c) {
      const char ch = At(bottom, c);
      if (ch != '+' && !Horizontal(ch)) return false;
    }
    if (At(bottom, left) != '+') return false;
    for (std::size_t r = top + 1; r < bottom; ++r) {
      const char ch = At(r, left);
      if (ch != '+' && ch != '|') return false;
    }
    return true;
  }

  std::vector<ColumnLine> lines_;
  std::size_t budget_ = 4096;
  mutable std::size_t steps_ = 0;
};

// The index of each distinct value, in ascending order.
std::vector<std::size_t> Bounds(const std::vector<GridCell>& cells, bool rows) {
  std::vector<std::size_t> bounds;
  for (const GridCell& cell : cells) {
    bounds.push_back(rows ? cell.top : cell.left);
    bounds.push_back(rows ? cell.bottom : cell.right);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  return bounds;
}

std::size_t IndexOf(const std::vector<std::size_t>& bounds, std::size_t value) {
  return static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), value) -
                                  bounds.begin());
}

// The grid table whose top border is lines[at]; `end` is set past it.
std::optional<std::vector<Row>> GridTable(const std::vector<std::string_view>& lines,
                                          std::size_t at, std::size_t& end) {
  if (!IsGridBorder(lines[at])) return std::nullopt;
  std::size_t i = at + 1;
  while (i < lines.size()) {
    const std::string_view line = TrimEnd(lines[i]);
    if (line.empty() || (line.front() != '|' && line.front() != '+')) break;
    ++i;
  }
  // A grid closes with a border; anything else was no table.
  if (i - at < 3 || !IsGridBorder(lines[i - 1])) return std::nullopt;
  const Grid grid({lines.begin() + static_cast<std::ptrdiff_t>(at),
                   lines.begin() + static_cast<std::ptrdiff_t>(i)});
  const std::optional<std::vector<GridCell>> cells = grid.Cells();
  if (!cells || cells->empty()) return std::nullopt;
  const std::vector<std::size_t> row_bounds = Bounds(*cells, true);
  const std::vector<std::size_t> column_bounds = Bounds(*cells, false);
  std::vector<Row> rows(row_bounds.size() - 1, Row(column_bounds.size() - 1));
  for (const GridCell& cell : *cells)
    rows[IndexOf(row_bounds, cell.top)][IndexOf(column_bounds, cell.left)] = grid.Text(cell);
  end = i;
  return rows;
}

// The simple table whose top border is lines[at]; `end` is set past it.
std::optional<std::vector<Row>> SimpleTable(const std::vector<std::string_view>& lines,
                                            std::size_t at, std::size_t& end) {
  // The border is ASCII, so its bytes are its columns.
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
    const ColumnLine drawn(line);
    Row row(columns->size());
    for (std::size_t c = 0; c < columns->size(); ++c) {
      // The last column takes the rest of the line.
      const std::size_t to = c + 1 < columns->size() ? (*columns)[c + 1].first : drawn.Width();
      AppendWords(row[c], drawn.Slice((*columns)[c].first, to));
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
