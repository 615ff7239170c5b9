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
#include "docreader/ascii.h"
#include "docreader/office_text.h"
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

// The runs of `c` in a line of nothing else but spaces, that starts with one.
std::optional<Columns> Runs(std::string_view line, char c) {
  line = TrimEnd(line);
  if (line.empty() || line.front() != c) return std::nullopt;
  Columns runs;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    if (line[i] != c) return std::nullopt;
    const std::size_t start = i;
    while (i < line.size() && line[i] == c)
      ++i;
    runs.emplace_back(start, i);
  }
  return runs;
}

// "====  =====": the columns under the runs of "=".
std::optional<Columns> SimpleBorder(std::string_view line) {
  auto columns = Runs(line, '=');
  // One column is a section's adornment, not a table.
  if (!columns || columns->size() < 2) return std::nullopt;
  return columns;
}

// The first and last column of each cell of a row.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

Spans OnePerColumn(std::size_t columns) {
  Spans spans;
  for (std::size_t c = 0; c < columns; ++c)
    spans.emplace_back(c, c);
  return spans;
}

// The cells a line of runs of `c` groups the columns into, each run from
// where a column starts to where one ends: "------------  ------" under
// three columns makes a cell of the first two. Nothing when the runs leave a
// column out or do not keep to the columns' edges.
std::optional<Spans> SpanLine(std::string_view line, char c, const Columns& columns) {
  const auto runs = Runs(line, c);
  if (!runs) return std::nullopt;
  Spans spans;
  std::size_t column = 0;
  for (const auto& [start, end] : *runs) {
    if (column >= columns.size() || columns[column].first != start) return std::nullopt;
    std::size_t last = column;
    while (last < columns.size() && columns[last].second != end)
      ++last;
    if (last == columns.size()) return std::nullopt;
    spans.emplace_back(column, last);
    column = last + 1;
  }
  if (column != columns.size()) return std::nullopt;
  return spans;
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

// The lines of a table whose border is indented by `indent` spaces, each with
// that indent cut off. A blank line is empty; a line indented less, or by a
// tab, is past the table's block.
class Block {
 public:
  Block(const std::vector<std::string_view>& lines, std::size_t indent)
      : lines_(lines), indent_(indent) {}

  std::optional<std::string_view> operator[](std::size_t i) const {
    if (i >= lines_.size()) return std::nullopt;
    const std::string_view line = lines_[i];
    const std::size_t text = line.find_first_not_of(" \t");
    if (text == std::string_view::npos) return std::string_view();
    if (text < indent_ || line.substr(0, indent_).find('\t') != std::string_view::npos)
      return std::nullopt;
    return line.substr(indent_);
  }

 private:
  const std::vector<std::string_view>& lines_;
  std::size_t indent_;
};

// The grid table whose top border is block[at]; `end` is set past it.
std::optional<std::vector<Row>> GridTable(const Block& block, std::size_t at, std::size_t& end) {
  const auto top = block[at];
  if (!top || !IsGridBorder(*top)) return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t i = at; const auto line = block[i]; ++i) {
    const std::string_view drawn = TrimEnd(*line);
    if (drawn.empty() || (drawn.front() != '|' && drawn.front() != '+')) break;
    lines.push_back(*line);
  }
  // A grid closes with a border; anything else was no table.
  if (lines.size() < 3 || !IsGridBorder(lines.back())) return std::nullopt;
  const Grid grid(lines);
  const std::optional<std::vector<GridCell>> cells = grid.Cells();
  if (!cells || cells->empty()) return std::nullopt;
  const std::vector<std::size_t> row_bounds = Bounds(*cells, true);
  const std::vector<std::size_t> column_bounds = Bounds(*cells, false);
  std::vector<Row> rows(row_bounds.size() - 1, Row(column_bounds.size() - 1));
  for (const GridCell& cell : *cells)
    rows[IndexOf(row_bounds, cell.top)][IndexOf(column_bounds, cell.left)] = grid.Text(cell);
  end = at + lines.size();
  return rows;
}

// The line where the simple table whose top border is block[at] closes: the
// second border after the top, or the first with no more of the block after it.
std::optional<std::size_t> SimpleTableEnd(const Block& block, std::size_t at) {
  int borders = 0;
  for (std::size_t i = at + 1; const auto line = block[i]; ++i) {
    if (!SimpleBorder(*line)) continue;
    const auto next = block[i + 1];
    if (++borders == 2 || !next || base::TrimSpace(*next).empty()) return i;
  }
  return std::nullopt;
}

// The row of block lines [from, to), its cells cut as `spans` group `columns`.
Row SimpleRow(const Block& block, std::size_t from, std::size_t to, const Columns& columns,
              const Spans& spans) {
  Row row(columns.size());
  for (std::size_t i = from; i < to; ++i) {
    const ColumnLine drawn(*block[i]);
    for (std::size_t s = 0; s < spans.size(); ++s) {
      // The last cell takes the rest of the line.
      const std::size_t to_column =
          s + 1 < spans.size() ? columns[spans[s + 1].first].first : drawn.Width();
      AppendWords(row[spans[s].first], drawn.Slice(columns[spans[s].first].first, to_column));
    }
  }
  return row;
}

// The simple table whose top border is block[at]; `end` is set past it. Its
// rows are cut as the border's columns are, unless a line of runs of "-" (or
// a border) under a row groups the columns into wider cells; a row goes on
// over the lines after it whose first column is blank.
std::optional<std::vector<Row>> SimpleTable(const Block& block, std::size_t at, std::size_t& end) {
  // The border is ASCII, so its bytes are its columns.
  const auto top = block[at];
  const auto columns = top ? SimpleBorder(*top) : std::nullopt;
  if (!columns) return std::nullopt;
  const auto close = SimpleTableEnd(block, at);
  if (!close) return std::nullopt;
  const Spans each = OnePerColumn(columns->size());
  std::vector<Row> rows;
  std::size_t start = at + 1;  // the first line of the row being read
  bool text_found = false;
  for (std::size_t i = at + 1; i <= *close; ++i) {
    const std::string_view line = *block[i];
    std::optional<Spans> spans;
    if (SimpleBorder(line)) {
      spans = SpanLine(line, '=', *columns);
      if (!spans) spans = each;
    } else {
      spans = SpanLine(line, '-', *columns);
    }
    if (spans) {
      rows.push_back(SimpleRow(block, start, i, *columns, *spans));
      start = i + 1;
      text_found = false;
    } else if (!base::TrimSpace(ColumnLine(line).Slice((*columns)[0].first, (*columns)[0].second))
                    .empty()) {
      if (text_found && i != start) rows.push_back(SimpleRow(block, start, i, *columns, each));
      start = i;
      text_found = true;
    } else if (!text_found) {
      // A line with a blank first column and no row to go on: no cell takes it.
      start = i + 1;
    }
  }
  const bool any_text = std::any_of(rows.begin(), rows.end(), [](const Row& row) {
    return std::any_of(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); });
  });
  if (!any_text) return std::nullopt;
  end = *close + 1;
  return rows;
}

// Where a line stands among the blocks around it: in a literal block or a
// directive whose body is code, whose tables are text; in the body of another
// directive, which keeps its tables indented within it; or in neither.
class Context {
 public:
  // Steps to a non-blank line indented by `indent`, leaving the blocks it is not in.
  void Enter(std::size_t indent) {
    while (!open_.empty() && open_.back().indent >= indent)
      open_.pop_back();
  }
  bool Literal() const { return !open_.empty() && open_.back().literal; }
  bool InDirective() const { return !open_.empty(); }

  // Opens the block that a non-blank line, indented by `indent`, introduces.
  void Open(std::string_view line, std::size_t indent) {
    if (Literal()) return;
    const auto name = line[indent] == '.' ? DirectiveName(line) : std::nullopt;
    if (name) {
      static constexpr std::string_view kLiteralBodies[] = {"code", "code-block", "sourcecode",
                                                            "math", "raw",        "parsed-literal"};
      const std::string lower = AsciiLower(*name);
      const bool literal = std::find(std::begin(kLiteralBodies), std::end(kLiteralBodies), lower) !=
                           std::end(kLiteralBodies);
      open_.push_back({indent, literal});
    } else if (RstIntroducesLiteral(line)) {
      open_.push_back({indent, true});
    }
  }

  // The name of the directive that `line` starts (".. name::"), in its own letter case.
  static std::optional<std::string_view> DirectiveName(std::string_view line) {
    line = base::TrimSpace(line);
    if (!line.starts_with(".. ")) return std::nullopt;
    std::size_t i = 3;
    while (i < line.size() &&
           (IsAsciiAlpha(line[i]) || IsAsciiDigit(line[i]) || line[i] == '_' || line[i] == '-'))
      ++i;
    if (i == 3 || !line.substr(i).starts_with("::")) return std::nullopt;
    return line.substr(3, i - 3);
  }

 private:
  struct Opened {
    std::size_t indent;
    bool literal;
  };
  std::vector<Opened> open_;
};

// A table found in the text: its Markdown and the line past it.
struct FoundTable {
  std::string markdown;
  std::size_t end;
};

// The grid or simple table whose top border is lines[at], indented by `indent`.
std::optional<FoundTable> TableAt(const std::vector<std::string_view>& lines, std::size_t at,
                                  std::size_t indent) {
  const Block block(lines, indent);
  std::size_t end = at;
  std::optional<std::vector<Row>> rows = GridTable(block, at, end);
  if (!rows) rows = SimpleTable(block, at, end);
  if (!rows) return std::nullopt;
  auto table = RenderTable(std::move(*rows), TableColumns::kWidest);
  if (!table.ok()) throw RewriteTooLarge{};
  return FoundTable{std::move(*table), end};
}

// ".. table:: caption", its options and the table of its body: the caption
// above the table. The caption may go on over the lines up to the options or
// the blank line before the table, as a directive's argument may.
std::optional<FoundTable> TableDirectiveAt(const std::vector<std::string_view>& lines,
                                           std::size_t at, std::size_t indent) {
  const auto name = Context::DirectiveName(lines[at]);
  if (!name || name->size() != 5 || AsciiLower(*name) != "table") return std::nullopt;
  const std::string_view directive = base::TrimSpace(lines[at]);
  std::string caption(base::TrimSpace(directive.substr(directive.find("::") + 2)));
  const auto inside = [&](std::size_t i) {
    return i < lines.size() && !base::TrimSpace(lines[i]).empty() && RstIndentOf(lines[i]) > indent;
  };
  std::size_t i = at + 1;
  for (; inside(i) && !base::TrimSpace(lines[i]).starts_with(':') && !RstTableBorder(lines[i]); ++i)
    AppendWords(caption, lines[i]);
  while (i < lines.size() && (base::TrimSpace(lines[i]).empty() ||
                              (inside(i) && base::TrimSpace(lines[i]).starts_with(':'))))
    ++i;
  if (!inside(i)) return std::nullopt;
  auto table = TableAt(lines, i, RstIndentOf(lines[i]));
  if (table && !caption.empty()) table->markdown = caption + "\n\n" + table->markdown;
  return table;
}

// Adds `markdown` as lines indented by `indent`, a blank line around it.
void AddBlock(std::vector<std::string>& out, std::string_view markdown, std::size_t indent) {
  if (!out.empty() && !base::TrimSpace(out.back()).empty()) out.emplace_back();
  if (indent == 0) {
    out.emplace_back(markdown);
  } else {
    for (const std::string_view line : SplitLines(markdown))
      out.push_back(line.empty() ? std::string() : std::string(indent, ' ') + std::string(line));
  }
  out.emplace_back();
}

}  // namespace

bool RstTableBorder(std::string_view line) {
  line = base::TrimSpace(line);
  return IsGridBorder(line) || SimpleBorder(line).has_value();
}

std::string RstConvertTables(std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  std::vector<std::string> out;
  Context context;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i];
    const std::size_t indent = line.find_first_not_of(" \t");
    if (indent == std::string_view::npos) {
      out.emplace_back(line);
      ++i;
      continue;
    }
    context.Enter(indent);
    if (!context.Literal()) {
      // Only a directive or a border can start a table.
      std::optional<FoundTable> table;
      if (line[indent] == '.') {
        table = TableDirectiveAt(lines, i, indent);
      } else if (line[indent] == '+' || line[indent] == '=') {
        table = TableAt(lines, i, indent);
      }
      if (table) {
        // A directive's body keeps its indent, for the directive to take it
        // in; anywhere else an indented table would read as code.
        AddBlock(out, table->markdown, context.InDirective() ? indent : 0);
        i = table->end;
        continue;
      }
    }
    context.Open(line, indent);
    out.emplace_back(line);
    ++i;
  }
  return JoinLines(out);
}

}  // namespace docreader
