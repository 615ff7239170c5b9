#include "docreader/pdf_layout.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/utf8.h"

namespace docreader::pdf {
namespace {

constexpr double kDefaultBodySize = 12;
constexpr double kLineTolerance = 1.0;
constexpr double kHeadingThreshold = 1.15;
constexpr double kParagraphGap = 1.5;
constexpr double kWordGap = 0.1;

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

}  // namespace

std::vector<Line> ExtractLines(std::vector<TextElement> elements) {
  struct Group {
    double y;
    std::vector<TextElement> items;
  };
  std::vector<Group> groups;
  // Groups lie at least the tolerance apart, so at most two can take an
  // element; the one made first wins.
  std::map<double, std::size_t> by_y;
  for (TextElement& e : elements) {
    if (e.text.empty()) continue;
    std::size_t chosen = groups.size();
    for (auto it = by_y.upper_bound(e.y - kLineTolerance);
         it != by_y.end() && it->first < e.y + kLineTolerance; ++it) {
      if (std::fabs(it->first - e.y) < kLineTolerance) chosen = std::min(chosen, it->second);
    }
    if (chosen == groups.size()) {
      groups.push_back({e.y, {}});
      by_y.emplace(e.y, chosen);
    }
    groups[chosen].items.push_back(std::move(e));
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
