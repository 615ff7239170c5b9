// Markdown from the positioned text of PDF pages: lines rebuilt from the
// vertical positions, headings from font sizes against the body size of the
// whole document, emphasis from font names, list items from their markers,
// paragraphs from vertical gaps.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace docreader::pdf {

// One piece of text as the extractor places it; y grows up the page.
struct TextElement {
  std::string font;
  double font_size = 0;
  double x = 0;
  double y = 0;
  double width = 0;
  std::string text;
  bool space_after = false;  // the extractor saw a space after it
  double height = 0;         // of the font's box, from y up; 0 when unknown
};

struct Run {
  std::string font;
  double font_size = 0;
  std::string text;
};

struct Line {
  double y = 0;
  std::vector<Run> runs;
};

// The lines of one page, top first; elements in the same font and size side
// by side join into one run. Words are parted by a space where the extractor
// saw one or where a gap of a tenth of the font size lies between them. A
// word whose box lies within a line's (a font of shorter ascent and descent
// on the same baseline) joins that line.
std::vector<Line> ExtractLines(std::vector<TextElement> elements);

// The elements of a page in reading order of its columns: a page set in two
// columns gives the text above them (a title across both), then the left
// column, then the right one; any other page gives its elements as one group.
// Rows that hold words on both sides of the gutter without either side lining
// up with a column's edge, above or below the rows that do (a figure or table
// across both columns), are read whole with the text across the gutter.
// Lines rebuilt from one group never mix the columns.
std::vector<std::vector<TextElement>> SplitColumns(std::vector<TextElement> elements);

// The font size that carries the most text, in half points; 12 without text.
double BodyFontSize(const std::vector<Run>& runs);

// The median distance between neighbouring lines; 0 for fewer than two.
double LineSpacing(const std::vector<Line>& lines);

std::string RenderPage(const std::vector<Line>& lines, double body_size);
std::string RenderLine(const std::vector<Run>& runs, double body_size);
double LineAverageFontSize(const std::vector<Run>& runs);

bool IsBold(std::string_view font);
bool IsItalic(std::string_view font);
std::string ApplyInline(std::string_view text, bool bold, bool italic);

struct ListItem {
  bool found = false;
  std::string marker;
  std::string text;
};
ListItem DetectListItem(std::string_view line);

}  // namespace docreader::pdf
