#include "docreader/pdf_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>

#include "base/utf8.h"

namespace docreader::pdf {
namespace {

constexpr double kDefaultBodySize = 12;
constexpr double kLineTolerance = 1.0;
constexpr double kHeadingThreshold = 1.15;
constexpr double kParagraphGap = 1.5;
constexpr double kWordGap = 0.1;
// The narrowest gutter, in ems of the page's typical size. Typeset columns
// often stand one em apart; the spaces of one column line up down a whole
// page nowhere near so wide.
constexpr double kGutter = 0.6;
// How far, in points, a line may start or end off a column's edge and still
// line up with it.
constexpr double kEdge = 1.5;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Blank(std::string_view s) {
  return base::TrimSpace(s).empty();
}

// Whether most lines left of the gutter run on up to it, as the lines of a
// column of text do (justified or filled), where the cells of a table stop
// where their text stops.
bool FullToTheGutter(const std::vector<TextElement>& elements, double gutter_left, double font) {
  std::map<long, double> line_ends;  // by the line's y in whole points
  for (const TextElement& e : elements) {
    if (e.x + e.width > gutter_left + 0.5) continue;
    double& end = line_ends[std::lround(e.y)];
    end = std::max(end, e.x + e.width);
  }
  std::size_t full = 0;
  for (const auto& [y, end] : line_ends)
    if (end >= gutter_left - font) ++full;
  return line_ends.size() >= 5 && full * 3 >= line_ends.size() * 2;
}

// The left edge of a second column: the start, within [from, to], that most
// words share, as the lines of a column all start at its edge where words
// inside a ragged first column start anywhere. Without two words sharing a
// start, the leftmost start.
double ColumnEdge(const std::vector<TextElement>& elements, double from, double to) {
  std::vector<double> starts;
  for (const TextElement& e : elements)
    if (e.x >= from && e.x <= to + kEdge) starts.push_back(e.x);
  if (starts.empty()) return to;
  std::sort(starts.begin(), starts.end());
  std::size_t best = 1, best_at = 0;
  for (std::size_t i = 0, j = 0; j < starts.size(); ++j) {
    while (starts[j] - starts[i] > kEdge)
      ++i;
    if (j - i + 1 > best) best = j - i + 1, best_at = i;
  }
  return starts[best_at];
}

}  // namespace

std::vector<std::vector<TextElement>> SplitColumns(std::vector<TextElement> elements) {
  std::vector<std::vector<TextElement>> one;
  if (elements.size() < 40) {
    one.push_back(std::move(elements));
    return one;
  }
  double left = elements.front().x, right = elements.front().x + elements.front().width;
  std::vector<double> sizes;
  for (const TextElement& e : elements) {
    left = std::min(left, e.x);
    right = std::max(right, e.x + e.width);
    sizes.push_back(e.font_size);
  }
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<long>(sizes.size() / 2), sizes.end());
  const double font = std::max(sizes[sizes.size() / 2], 1.0);
  // How many words cover each point-wide strip of the middle of the page.
  const double from = left + 0.3 * (right - left);
  const double to = left + 0.7 * (right - left);
  const auto strips = static_cast<std::size_t>(std::max(to - from, 0.0)) + 1;
  std::vector<int> cover(strips, 0);
  for (const TextElement& e : elements) {
    const double a = std::max(e.x, from), b = std::min(e.x + e.width, to);
    for (double x = std::floor(a - from); x < b - from && x < static_cast<double>(strips); ++x)
      if (x >= 0) ++cover[static_cast<std::size_t>(x)];
  }
  // Runs of strips that almost no word crosses, wide enough for a gutter (a
  // title across both columns may cross one). The gutter is the run most
  // lines end at or begin after: the edges of the columns. A run inside a
  // column that holds a few lines only is crossed by as few words, but its
  // edges line up with nothing.
  const int crossing = std::max<int>(2, static_cast<int>(elements.size() / 50));
  const auto edges = [&elements, from](std::size_t begin, std::size_t end) {
    std::size_t n = 0;
    for (const TextElement& e : elements) {
      const double right = e.x + e.width - from;
      const double left = e.x - from;
      if (std::fabs(right - static_cast<double>(begin)) <= 1.5 ||
          std::fabs(left - static_cast<double>(end)) <= 1.5)
        ++n;
    }
    return n;
  };
  std::size_t best = 0, best_at = 0, best_edges = 0;
  for (std::size_t i = 0; i < strips;) {
    if (cover[i] > crossing) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < strips && cover[end] <= crossing)
      ++end;
    if (static_cast<double>(end - i) >= kGutter * font) {
      const std::size_t n = edges(i, end);
      if (n > best_edges || (n == best_edges && end - i > best)) {
        best = end - i, best_at = i, best_edges = n;
      }
    }
    i = end;
  }
  if (best == 0) {
    one.push_back(std::move(elements));
    return one;
  }
  const double run_left = from + static_cast<double>(best_at);
  const double run_right = run_left + static_cast<double>(best);
  const double gutter_right = ColumnEdge(elements, run_left + kGutter * font, run_right);
  // A ragged first column (a list of short lines) leaves strips near its right
  // edge that only its longest lines cross: the gutter begins where the
  // longest of them ends, short of the second column by a gutter's width.
  double gutter_left = run_left;
  for (const TextElement& e : elements) {
    const double end = e.x + e.width;
    if (end > gutter_left && end <= gutter_right - kGutter * font) gutter_left = end;
  }
  // Two columns hold a good share of the words each; else it was a gap in a table. Words
  // wholly on one side bound the columns' share from above, so a page that fails here
  // fails below too, and is spared the sorting.
  std::size_t left_words = 0, right_words = 0;
  for (const TextElement& e : elements) {
    if (e.x + e.width <= gutter_left + 0.5)
      ++left_words;
    else if (e.x >= gutter_right - 0.5)
      ++right_words;
  }
  // A page whose second column holds a few lines only (text running over
  // from the first) passes where the first column is set full to the gutter.
  const bool set_full = FullToTheGutter(elements, gutter_left, font);
  if (!set_full && (left_words < elements.size() / 5 || right_words < elements.size() / 5)) {
    one.push_back(std::move(elements));
    return one;
  }
  if (right_words == 0) {
    one.push_back(std::move(elements));
    return one;
  }
  // Lines, by position; a line whose words run on across the gutter (a
  // title over both columns) is read whole, before the columns when it lies
  // above them and after them otherwise. The words are sorted by index, which
  // spares moving them about; each line is a run of the order.
  std::vector<std::uint32_t> order(elements.size());
  for (std::uint32_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::sort(order.begin(), order.end(), [&elements](std::uint32_t a, std::uint32_t b) {
    return elements[a].y > elements[b].y;
  });
  std::vector<std::size_t> starts;  // of each line in `order`, and its end last
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (starts.empty() ||
        std::fabs(elements[order[starts.back()]].y - elements[order[k]].y) >= kLineTolerance)
      starts.push_back(k);
  }
  const std::size_t lines = starts.size();
  starts.push_back(order.size());
  enum class Kind { kAcross, kSides, kColumns };
  std::vector<Kind> kinds(lines, Kind::kColumns);
  // The rows of the columns proper: a side of theirs lines up with the gutter,
  // as the lines of a column start at its left edge and end, when set full, at
  // its right one. Rows with words on both sides above the first of them or
  // below the last are a figure or table across the page.
  std::size_t first_column_row = lines, last_column_row = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    double left_begin = 1e300, left_end = -1e300, right_begin = 1e300;
    for (std::size_t k = starts[i]; k < starts[i + 1]; ++k) {
      const TextElement& e = elements[order[k]];
      if (e.x < gutter_right - 0.5 && e.x + e.width > gutter_left + 0.5) kinds[i] = Kind::kAcross;
      if (e.x + e.width <= gutter_left + 0.5) {
        left_begin = std::min(left_begin, e.x);
        left_end = std::max(left_end, e.x + e.width);
      } else {
        right_begin = std::min(right_begin, e.x);
      }
    }
    if (kinds[i] == Kind::kAcross) continue;
    if (std::fabs(right_begin - gutter_right) <= kEdge ||
        std::fabs(left_end - gutter_left) <= kEdge) {
      first_column_row = std::min(first_column_row, i);
      last_column_row = i;
    } else if (left_end > -1e300 && right_begin < 1e300 && left_begin - left > kEdge) {
      // A heading at the first column's edge beside a figure in the second
      // is no row across the page.
      kinds[i] = Kind::kSides;
    }
  }
  if (first_column_row == lines) {  // no row to tell the columns by: all are theirs
    for (first_column_row = 0; first_column_row < lines; ++first_column_row)
      if (kinds[first_column_row] != Kind::kAcross) break;
    last_column_row = lines;
  }
  std::vector<TextElement> above, first, second, below;
  first.reserve(left_words);
  second.reserve(right_words);
  for (std::size_t i = 0; i < lines; ++i) {
    const bool outside = i < first_column_row || i > last_column_row;
    const bool whole = kinds[i] == Kind::kAcross || (kinds[i] == Kind::kSides && outside);
    for (std::size_t k = starts[i]; k < starts[i + 1]; ++k) {
      TextElement& e = elements[order[k]];
      if (whole)
        (i < first_column_row ? above : below).push_back(std::move(e));
      else
        (e.x + e.width <= gutter_left + 0.5 ? first : second).push_back(std::move(e));
    }
  }
  // The share again, now that the lines across the gutter are left out. (Lines
  // are rebuilt by position, so the order within a group is free.)
  if (second.empty() ||
      (!set_full && (first.size() < elements.size() / 5 || second.size() < elements.size() / 5))) {
    for (auto* part : {&second, &above, &below})
      std::move(part->begin(), part->end(), std::back_inserter(first));
    one.push_back(std::move(first));
    return one;
  }
  std::vector<std::vector<TextElement>> columns;
  for (auto* part : {&above, &first, &second, &below})
    if (!part->empty()) columns.push_back(std::move(*part));
  return columns;
}

std::vector<Line> ExtractLines(std::vector<TextElement> elements) {
  struct Group {
    double y;
    double top;  // of the tallest box in the group
    std::vector<TextElement> items;
  };
  std::vector<Group> groups;
  // Groups lie at least the tolerance apart, so at most two can take an
  // element by its y; the one made first wins.
  std::map<double, std::size_t> by_y;
  double tallest = 0;
  for (TextElement& e : elements) {
    if (e.text.empty()) continue;
    std::size_t chosen = groups.size();
    const auto near = by_y.upper_bound(e.y - kLineTolerance);
    for (auto it = near; it != by_y.end() && it->first < e.y + kLineTolerance; ++it) {
      if (std::fabs(it->first - e.y) < kLineTolerance) chosen = std::min(chosen, it->second);
    }
    // Else a group whose box holds the element's, or whose box the element's
    // holds: the same baseline under fonts of other ascent and descent.
    if (chosen == groups.size() && e.height > 0) {
      const double top = e.y + e.height;
      const auto take = [&](std::size_t index) {
        const Group& g = groups[index];
        const bool inside = g.y - kLineTolerance < e.y && top < g.top + kLineTolerance;
        const bool holds = e.y - kLineTolerance < g.y && g.top < top + kLineTolerance;
        if (g.top > g.y && (inside || holds)) chosen = std::min(chosen, index);
      };
      for (auto it = near; it != by_y.end() && it->first < top; ++it)
        take(it->second);
      const double reach = e.y - std::max(tallest, e.height);
      for (auto it = near; it != by_y.begin() && std::prev(it)->first >= reach;)
        take((--it)->second);
    }
    if (chosen == groups.size()) {
      groups.push_back({e.y, e.y + e.height, {}});
      by_y.emplace_hint(near, e.y, chosen);  // no group lies within the tolerance: it goes here
    }
    tallest = std::max(tallest, e.height);
    Group& g = groups[chosen];
    g.top = std::max(g.top, e.y + e.height);
    g.items.push_back(std::move(e));
  }
  std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.y > b.y; });
  std::vector<Line> lines;
  for (Group& g : groups) {
    std::sort(g.items.begin(), g.items.end(),
              [](const TextElement& a, const TextElement& b) { return a.x < b.x; });
    // Words part with a space of their own: in their font when both share it,
    // else in none, so that it never lands inside emphasis marks.
    std::vector<TextElement> items;
    items.reserve(g.items.size() * 2);
    for (std::size_t i = 0; i < g.items.size(); ++i) {
      if (i > 0) {
        const TextElement& a = items.back();
        const TextElement& b = g.items[i];
        const bool parted = a.space_after || b.x - (a.x + a.width) > kWordGap * b.font_size;
        if (parted && !a.text.ends_with(' ') && !b.text.starts_with(' ')) {
          const bool same = a.font == b.font && a.font_size == b.font_size;
          items.push_back({same ? a.font : "", same ? a.font_size : 0, a.x + a.width, g.y, 0, " "});
        }
      }
      items.push_back(std::move(g.items[i]));
    }
    g.items = std::move(items);
    Line line{g.y, {}};
    for (TextElement& e : g.items) {
      if (!line.runs.empty() && line.runs.back().font == e.font &&
          line.runs.back().font_size == e.font_size) {
        line.runs.back().text += e.text;
      } else {
        line.runs.push_back({std::move(e.font), e.font_size, std::move(e.text)});
      }
    }
    const bool all_blank =
        std::all_of(line.runs.begin(), line.runs.end(), [](const Run& r) { return Blank(r.text); });
    if (!all_blank) lines.push_back(std::move(line));
  }
  return lines;
}

double BodyFontSize(const std::vector<Run>& runs) {
  std::map<double, std::size_t> weight;
  for (const Run& r : runs) {
    const std::size_t n = base::TrimSpace(r.text).size();
    if (n == 0 || r.font_size <= 0) continue;
    weight[std::round(r.font_size * 2) / 2] += n;
  }
  double best = kDefaultBodySize;
  std::size_t best_weight = 0;
  for (const auto& [size, w] : weight) {  // ties go to the smaller size
    if (w > best_weight) {
      best = size;
      best_weight = w;
    }
  }
  return best;
}

double LineSpacing(const std::vector<Line>& lines) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const double d = std::fabs(lines[i].y - lines[i - 1].y);
    if (d > 0) gaps.push_back(d);
  }
  if (gaps.empty()) return 0;
  std::sort(gaps.begin(), gaps.end());
  return gaps[gaps.size() / 2];
}

std::string RenderPage(const std::vector<Line>& lines, double body_size) {
  if (lines.empty()) return "";
  const double spacing = LineSpacing(lines);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && spacing > 0 && std::fabs(lines[i - 1].y - lines[i].y) > kParagraphGap * spacing) {
      out += '\n';
    }
    const std::string text = RenderLine(lines[i].runs, body_size);
    if (text.empty()) continue;
    out += text;
    out += '\n';
    if (text.front() == '#') out += '\n';
  }
  return std::string(base::TrimSpace(out));
}

double LineAverageFontSize(const std::vector<Run>& runs) {
  double sum = 0;
  double weight = 0;
  for (const Run& r : runs) {
    const std::size_t n = base::TrimSpace(r.text).size();
    if (n == 0 || r.font_size <= 0) continue;
    sum += r.font_size * static_cast<double>(n);
    weight += static_cast<double>(n);
  }
  return weight == 0 ? 0 : sum / weight;
}

std::string RenderLine(const std::vector<Run>& runs, double body_size) {
  if (runs.empty()) return "";
  const double avg = LineAverageFontSize(runs);
  const bool heading = avg > 0 && body_size > 0 && avg >= kHeadingThreshold * body_size;
  std::string joined;
  for (const Run& r : runs) {
    if (r.text.empty()) continue;
    joined += ApplyInline(r.text, IsBold(r.font) && !heading, IsItalic(r.font));
  }
  const std::string text(base::TrimSpace(joined));
  if (text.empty()) return "";
  if (const ListItem item = DetectListItem(text); item.found) return item.marker + item.text;
  if (!heading) return text;
  const double ratio = avg / body_size;
  const int level = ratio >= 2 ? 1 : ratio >= 1.5 ? 2 : ratio >= 1.25 ? 3 : 4;
  return std::string(static_cast<std::size_t>(level), '#') + " " + text;
}

bool IsBold(std::string_view font) {
  const std::string f = Lower(font);
  return f.find("bold") != std::string::npos || f.find("black") != std::string::npos ||
         f.find("heavy") != std::string::npos;
}

bool IsItalic(std::string_view font) {
  const std::string f = Lower(font);
  return f.find("italic") != std::string::npos || f.find("oblique") != std::string::npos;
}

std::string ApplyInline(std::string_view text, bool bold, bool italic) {
  if (Blank(text)) return std::string(text);
  const char* mark = bold && italic ? "***" : bold ? "**" : italic ? "*" : "";
  return mark + std::string(text) + mark;
}

ListItem DetectListItem(std::string_view line) {
  line = base::TrimSpace(line);
  static constexpr std::string_view kBullets[] = {"\u2022", "\u25CF", "\u25AA", "\u2023",
                                                  "\u25E6", "\u25CB", "\u25A0", "\u25BA"};
  for (std::string_view bullet : kBullets) {
    if (!line.starts_with(bullet)) continue;
    const std::string_view rest = base::TrimSpace(line.substr(bullet.size()));
    if (!rest.empty()) return {true, "- ", std::string(rest)};
  }
  if (line.size() > 2) {
    std::size_t digits = 0;
    while (digits < line.size() && digits < 4 && line[digits] >= '0' && line[digits] <= '9') {
      ++digits;
    }
    if (digits >= 1 && digits <= 3 && digits < line.size() &&
        (line[digits] == '.' || line[digits] == ')')) {
      const std::string_view rest = base::TrimSpace(line.substr(digits + 1));
      if (!rest.empty())
        return {true, std::string(line.substr(0, digits + 1)) + " ", std::string(rest)};
    }
  }
  return {};
}

}  // namespace docreader::pdf
