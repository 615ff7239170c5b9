#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "docreader/pdf_brotli.h"
#include "docreader/pdf_fonts.h"
#include "docreader/pdf_layout.h"
#include "docreader/pdf_syntax.h"
#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

using pdf::Line;
using pdf::Run;
using pdf::TextElement;
using testing::Md;

Line At(double y, std::vector<Run> runs) {
  return {y, std::move(runs)};
}

TEST(DocReaderPdfLayout, HeadingsFromSizeAgainstTheBody) {
  const double body = 11;
  const struct {
    double size;
    const char* font;
    const char* want;
  } cases[] = {
      {22, "Serif", "# Title"},          {16.5, "Serif", "## Title"},
      {14, "Serif", "### Title"},        {13, "Serif", "#### Title"},
      {12.5, "Serif", "Title"},          {22, "ABCDEF+Serif-Bold", "# Title"},
      {22, "Serif-Italic", "# *Title*"}, {11, "Serif-BoldItalic", "***Title***"},
      {11, "Sans-Black", "**Title**"},   {11, "Sans-Oblique", "*Title*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pdf::RenderLine({{c.font, c.size, "Title"}}, body), c.want) << c.size << c.font;
  }
  EXPECT_EQ(pdf::RenderLine({{"Bold", 11, "  "}, {"Regular", 11, " plain "}}, body), "plain");
  EXPECT_EQ(pdf::ApplyInline(" a ", true, false), "** a **");
}

TEST(DocReaderPdfLayout, BodySizeCountsTextInHalfPoints) {
  EXPECT_EQ(pdf::BodyFontSize({{"f", 10.2, "aaaa"}, {"f", 12, "bbb"}}), 10);
  EXPECT_EQ(pdf::BodyFontSize({{"f", 10.3, "aaaa"}, {"f", 12, "bbb"}}), 10.5);
  EXPECT_EQ(pdf::BodyFontSize({{"f", 20, "  "}, {"f", 0, "zzzz"}}), 12);
  EXPECT_EQ(pdf::BodyFontSize({{"f", 9, " a "}, {"f", 14, "bcd"}}), 14) << "trimmed text counts";
}

TEST(DocReaderPdfLayout, ListItemsFromBulletsAndNumbers) {
  const struct {
    const char* line;
    const char* want;
  } cases[] = {
      {"\u2022 Milk", "- Milk"},
      {"\u25BA  far", "- far"},
      {"12) Twelve", "12) Twelve"},
      {"3.x", "3. x"},
      {"1234. Year", ""},
      {"\u2022", ""},
      {"1.", ""},
      {"*1. bold*", ""},
      {"a) b", ""},
  };
  for (const auto& c : cases) {
    const pdf::ListItem item = pdf::DetectListItem(c.line);
    EXPECT_EQ(item.found ? item.marker + item.text : "", c.want) << c.line;
  }
  EXPECT_EQ(pdf::RenderLine({{"f", 11, "\u2022"}}, 11), "\u2022");
  EXPECT_EQ(pdf::RenderLine({{"f", 22, "1. Intro"}}, 11), "1. Intro") << "never a heading";
}

TEST(DocReaderPdfLayout, ParagraphsFromGapsAgainstTheLineSpacing) {
  const auto line = [](double y, const char* text) { return At(y, {{"f", 12, text}}); };
  const std::vector<Line> lines = {line(700, "a"), line(686, "b"), line(672, "c"),
                                   line(651, "d"), line(637, "e"), line(615, "f")};
  EXPECT_EQ(pdf::LineSpacing(lines), 14);
  EXPECT_EQ(pdf::RenderPage(lines, 12), "a\nb\nc\nd\ne\n\nf") << "a 21 pt gap keeps, 22 parts";
  EXPECT_EQ(pdf::RenderPage({At(700, {{"f", 24, "Head"}}), line(680, "body")}, 12),
            "# Head\n\nbody");
  EXPECT_EQ(pdf::LineSpacing({line(1, "x")}), 0);
}

TEST(DocReaderPdfLayout, LinesFromPositionsAndRunsFromFonts) {
  std::vector<TextElement> elements = {
      {"R", 12, 50, 700.5, 20, "world"},
      {"R", 12, 10, 700, 30, "Hello", true},
      {"X-Bold", 12, 80, 700.2, 10, "bold"},
      {"R", 12, 10, 650, 10, "   "},
      {"R", 12, 10, 600, 10, ""},
      {"R", 12, 10, 680, 12, "next"},
      {"R", 12, 23, 680.9, 5, "word"},
      {"R", 12, 40, 680, 5, "gap"},
  };
  const std::vector<Line> lines = pdf::ExtractLines(elements);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].y, 700.5) << "a group keeps the y of its first element";
  ASSERT_EQ(lines[0].runs.size(), 3u);
  EXPECT_EQ(lines[0].runs[0].text, "Hello world");
  EXPECT_EQ(lines[0].runs[1].text, " ") << "a space between fonts belongs to neither";
  EXPECT_EQ(pdf::RenderLine(lines[0].runs, 12), "Hello world **bold**");
  EXPECT_EQ(pdf::RenderLine(lines[1].runs, 12), "nextword gap")
      << "joined where nothing parts them";
}

// A word set in a font of shorter ascent and descent (Courier beside
// Palatino: its box ends 1.3 pt higher) sits on its neighbours' baseline,
// whether it comes first or not; the next line stays a line of its own.
TEST(DocReaderPdfLayout, ShorterFontBoxesStayOnTheirLine) {
  const TextElement tt = {"Courier", 10, 60, 705.77, 54, "monospace", true, 7.69};
  const TextElement before = {"Palatino", 10, 40, 704.43, 15, "a", true, 9.93};
  const TextElement after = {"Palatino", 10, 118, 704.43, 24, "word", false, 9.93};
  const TextElement below = {"Palatino", 10, 40, 692.43, 30, "next", false, 9.93};
  const struct {
    const char* order;
    std::vector<TextElement> elements;
  } cases[] = {
      {"between", {before, tt, after, below}},
      {"first", {tt, before, after, below}},
      {"last", {below, before, after, tt}},
  };
  for (const auto& c : cases) {
    const std::vector<Line> lines = pdf::ExtractLines(c.elements);
    ASSERT_EQ(lines.size(), 2u) << c.order;
    EXPECT_EQ(pdf::RenderLine(lines[0].runs, 10), "a monospace word") << c.order;
    EXPECT_EQ(pdf::RenderLine(lines[1].runs, 10), "next") << c.order;
  }
}

// Two justified columns of twenty rows under one more row: a row of a figure
// across both columns is read whole before them; a heading at the first
// column's edge beside a figure at the top of the second stays with its column.
TEST(DocReaderPdfLayout, RowsAboveTheColumnsAcrossOrBeside) {
  const auto word = [](double x, double y, double width, const char* text) {
    return TextElement{"f", 10, x, y, width, text, true, 9};
  };
  const struct {
    const char* top;
    std::vector<TextElement> row;
    std::vector<std::string> groups;  // the first word of each group, as read
  } cases[] = {
      {"a figure across both columns",
       {word(80, 712, 40, "North"), word(200, 712, 30, "East"), word(330, 712, 30, "Old"),
        word(430, 712, 30, "River")},
       {"North", "left", "right"}},
      {"a heading beside a figure",
       {word(50, 712, 60, "Heading"), word(330, 712, 20, "Pier"), word(360, 712, 25, "Basin")},
       {"Heading", "Pier"}},
  };
  for (const auto& c : cases) {
    std::vector<TextElement> page = c.row;
    for (int i = 1; i <= 20; ++i) {
      const double y = 712 - 12 * i;
      for (const TextElement& e : {word(50, y, 95, "left"), word(150, y, 100, "text"),
                                   word(270, y, 95, "right"), word(370, y, 100, "text")})
        page.push_back(e);
    }
    std::vector<std::string> groups;
    for (std::vector<TextElement>& group : pdf::SplitColumns(page)) {
      std::sort(group.begin(), group.end(), [](const TextElement& a, const TextElement& b) {
        return a.y != b.y ? a.y > b.y : a.x < b.x;
      });
      groups.push_back(group.front().text);
    }
    EXPECT_EQ(groups, c.groups) << c.top;
  }
}

TEST(DocReaderPdf, DocumentsAsTheExtractorReadsThem) {
  EXPECT_EQ(Md(".pdf", testing::ReadFixture("blank.pdf")), "") << "no text is no error";
  const std::string three = Md(".pdf", testing::ReadFixture("three-pages.pdf"));
  const std::size_t rule = three.find("\n\n---\n\n");
  ASSERT_NE(rule, std::string::npos) << three;
  EXPECT_EQ(three.find("---", rule + 3), std::string::npos) << "one rule for the blank page";
  EXPECT_EQ(three.substr(0, rule), three.substr(rule + 7));
}

TEST(DocReaderPdf, DamagedAndLockedDocumentsFail) {
  EXPECT_EQ(Md(".pdf", testing::ReadFixture("malformed.pdf")),
            "error: pdf reader: parsing PDF: the file is damaged or not a PDF document");
  EXPECT_EQ(Md(".pdf", testing::ReadFixture("encrypted.pdf")),
            "error: pdf reader: parsing PDF: the document needs a password");
  EXPECT_EQ(Md(".pdf", ""),
            "error: pdf reader: parsing PDF: the file is damaged or not a PDF document");
}

// Streams under the Brotli filter are decoded, whatever form the filter and
// the length take; one that does not decode fails the document.
TEST(DocReaderPdf, BrotliStreamsAreDecoded) {
  const std::string pdf = testing::ReadFixture("brotli.pdf");
  const std::string want = "Brotli keeps the soundings.\nDepths are in metres.";
  const auto with = [&pdf](std::string_view from, std::string_view to) {
    std::string copy = pdf;
    const std::size_t at = copy.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) copy.replace(at, from.size(), to);
    return copy;
  };
  EXPECT_EQ(Md(".pdf", pdf), want);
  EXPECT_EQ(Md(".pdf", with("/Filter /BrotliDecode", "/Filter [ /BrotliDecode ]")), want);
  EXPECT_EQ(
      Md(".pdf", with("/Length 5 0 R /Filter /BrotliDecode", "/Filter/BrotliDecode/Length 5 0 R")),
      want);
  const std::size_t data = pdf.find("stream\n") + 7;
  std::string broken = pdf;
  broken[data + 3] = static_cast<char>(broken[data + 3] ^ 0x5A);
  broken[data + 4] = static_cast<char>(broken[data + 4] ^ 0x5A);
  EXPECT_EQ(Md(".pdf", broken),
            "error: pdf reader: a Brotli stream does not decode, or decodes past 256 MiB");
}

// A file whose cross-reference stream and object stream are under Brotli too:
// the decoded streams are appended as an update, so every offset the file's
// own cross-reference gives still holds, and the predictor of its rows and the
// font programs' extra lengths come through.
TEST(DocReaderPdf, BrotliCrossReferenceAndObjectStreams) {
  const std::string pdf = testing::ReadFixture("brotli-packed.pdf");
  ASSERT_NE(pdf.find("/Type /XRef"), std::string::npos);
  ASSERT_NE(pdf.find("/Type /ObjStm"), std::string::npos);
  EXPECT_EQ(Md(".pdf", pdf),
            "## Soundings of the outer basin\n\n"
            "Brotli packs the objects and the cross-reference of this file.\n"
            "Depths are in metres below chart datum.");
  const auto decoded = pdf::DecodeBrotliStreams(pdf);
  ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  EXPECT_EQ(decoded->compare(0, pdf.size(), pdf), 0) << "the original bytes stay in place";
  EXPECT_EQ(decoded->find("/BrotliDecode", pdf.size()), std::string::npos);
}

// The columns of a page are read one after the other, under the title that
// runs across them; a page of one column stays as it is.
TEST(DocReaderPdf, TwoColumnsAreReadOneAfterTheOther) {
  const std::string md = Md(".pdf", testing::ReadFixture("columns.pdf"));
  ASSERT_TRUE(md.starts_with("## Harbour survey in two columns\n\nLeft: ")) << md;
  const std::size_t last_left = md.rfind("Left:");
  const std::size_t first_right = md.find("Right:");
  ASSERT_NE(first_right, std::string::npos) << md;
  EXPECT_LT(last_left, first_right) << md;
  EXPECT_NE(md.find("Left: Silt lies thick near the east pier and thins\ntoward the channel."),
            std::string::npos)
      << md;
}

// Justified columns one em apart, the second page going on where the first
// stops, or a page whose second column holds a few lines only: read by
// column, every sentence comes through whole and in order, and no line holds
// words of both columns.
TEST(DocReaderPdf, NarrowGutterColumnsAreReadInOrder) {
  const struct {
    const char* fixture;
    const char* start;
    int sheets;
  } cases[] = {
      {"columns-narrow.pdf", "## Harbour survey of the twelve berths\n\nSection A. ", 60},
      {"columns-short.pdf", "Section A. ", 28},
  };
  for (const auto& c : cases) {
    const std::string md = Md(".pdf", testing::ReadFixture(c.fixture));
    EXPECT_TRUE(base::IsValidUtf8(md)) << c.fixture;
    ASSERT_TRUE(md.starts_with(c.start)) << c.fixture << "\n" << md;
    // A column's line holds some 48 characters; two joined, twice as many.
    for (std::string_view rest = md; !rest.empty();) {
      const std::string_view line = rest.substr(0, rest.find('\n'));
      EXPECT_TRUE(line.starts_with("#") || line.size() < 60) << c.fixture << ": " << line;
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    }
    // The words alone: a column or page that breaks a sentence leaves a blank
    // line or a rule in it.
    std::string text;
    for (std::string_view rest = md; !rest.empty();) {
      const std::size_t rule = rest.find("\n\n---\n\n");
      for (const char ch : rest.substr(0, rule)) {
        if (ch != ' ' && ch != '\n')
          text += ch;
        else if (!text.empty() && text.back() != ' ')
          text += ' ';
      }
      text += ' ';
      rest = rule == std::string_view::npos ? "" : rest.substr(rule + 7);
    }
    const std::regex sentence(
        R"(At the [a-z ]+, and the divers marked it on sheet (\d+) of the survey\.)");
    int sheets = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), sentence), end; it != end; ++it) {
      ASSERT_EQ(std::stoi((*it)[1]), ++sheets) << c.fixture << ": " << it->str() << "\n" << md;
    }
    EXPECT_EQ(sheets, c.sheets) << c.fixture << "\n" << md;
  }
}

// Papers set by pdfLaTeX in two columns, against the reading of poppler's own
// layout analysis: each of its lines of seven words or more (running text,
// captions) is a line of the Markdown, and in the same order. A line joined
// across the gutter, a word lifted off its line or a column read before the
// one it follows breaks that. The analysis reads a figure's or a table's
// cells one by one, the reader each row whole: their short lines are left out.
TEST(DocReaderPdf, ColumnsReadInTheLayoutAnalysisOrder) {
  const struct {
    const char* fixture;
    const char* page;
  } cases[] = {
      {"columns-floats", "a figure and a table across both columns, typewriter words in Palatino"},
      {"columns-ragged", "a list of short lines in the left column beside justified prose"},
      {"columns-narrow", "justified columns one em apart"},
      {"columns-short", "a second column of a few lines"},
  };
  const auto words = [](std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '*' || line[i] == '#') continue;
      if (line[i] == ' ' && (out.empty() || out.back() == ' ')) continue;
      out += line[i];
    }
    while (!out.empty() && out.back() == ' ')
      out.pop_back();
    return out;
  };
  const auto lines = [&words](std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view rest = text; !rest.empty();) {
      std::string_view line = rest.substr(0, rest.find_first_of("\n\f"));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (line.starts_with("- ")) line.remove_prefix(2);
      out.push_back(words(line));
    }
    return out;
  };
  for (const auto& c : cases) {
    const std::string md = Md(".pdf", testing::ReadFixture(std::string(c.fixture) + ".pdf"));
    EXPECT_TRUE(base::IsValidUtf8(md)) << c.fixture;
    const std::vector<std::string> ours = lines(md);
    std::size_t at = 0, compared = 0;
    for (const std::string& line :
         lines(testing::ReadFixture("reading-order/" + std::string(c.fixture) + ".txt"))) {
      if (std::count(line.begin(), line.end(), ' ') < 6) continue;
      ++compared;
      const auto found = std::find(ours.begin() + static_cast<long>(at), ours.end(), line);
      ASSERT_NE(found, ours.end()) << c.page << ": not a line here or later:\n"
                                   << line << "\n\n"
                                   << md;
      at = static_cast<std::size_t>(found - ours.begin()) + 1;
    }
    EXPECT_GT(compared, 40u) << c.page;
  }
}

// Codes of fonts in Mac Roman read as that encoding gives them, not as
// Latin-1 (where the bullet 0xA5 is a yen sign and 0xD5 an O with tilde),
// whatever the kind of font and however the encoding is named.
TEST(DocReaderPdf, MacRomanTextMapsThroughItsEncoding) {
  const std::string md = Md(".pdf", testing::ReadFixture("macroman.pdf"));
  ASSERT_TRUE(base::IsValidUtf8(md)) << md;
  const struct {
    const char* font;
    const char* line;
  } cases[] = {
      {"Type 1, /MacRomanEncoding", "- Item 1: It\u2019s \u201Chere\u201D, caf\u00E9"},
      {"Type 1, Differences over it", "- Item 2: It\u2019s \u201Chere\u201D, caf\u00E9"},
      {"symbolic TrueType", "- Item 3: It\u2019s \u201Chere\u201D, caf\u00E9"},
      {"Type 3", "- Item 4: It\u2019s \u201Chere\u201D, caf\u00E9"},
  };
  for (const auto& c : cases)
    EXPECT_NE(md.find(c.line), std::string::npos) << c.font << "\n" << md;
  EXPECT_EQ(md.find("\u00A5"), std::string::npos) << md;
  EXPECT_EQ(md.find("\u00D5"), std::string::npos) << md;
}

// Symbolic TrueType fonts that name no encoding and map nothing to Unicode
// (an empty /ToUnicode, or none) read through their own cmap, (3,0) or (1,0),
// and the names of its glyphs, not as WinAnsi: a bullet, not a yen sign; a
// right quote, not an O with tilde.
TEST(DocReaderPdf, SymbolicTrueTypeReadsThroughItsOwnCmap) {
  const std::string pdf = testing::ReadFixture("symbolic-truetype.pdf");
  const std::string md = Md(".pdf", pdf);
  EXPECT_TRUE(base::IsValidUtf8(md)) << md;
  EXPECT_EQ(md, "- Item 1: It\u2019s here\n- Item 2: It\u2019s here");
  // Each font program parses within its bounds, cut short anywhere or with
  // any byte set to 0xFF (offsets and counts past its end); a cut program
  // gives some of the codes, never others.
  std::size_t programs = 0;
  for (std::size_t at = pdf.find("/Length1"); at != std::string::npos;
       at = pdf.find("/Length1", at + 1)) {
    pdf::Stream s;
    ASSERT_TRUE(pdf::FindStream(pdf, at, s));
    const auto program = pdf::Inflate(
        std::string_view(pdf).substr(s.data_begin, s.data_end - s.data_begin), 1 << 20);
    ASSERT_TRUE(program);
    const std::map<unsigned, char32_t> codes = pdf::TrueTypeCodes(*program);
    EXPECT_EQ(codes.at(0xA5), U'\u2022');
    EXPECT_EQ(codes.at(0xD5), U'\u2019');
    EXPECT_EQ(codes.at('I'), U'I');
    EXPECT_EQ(codes.size(), 13u) << "the glyphs but .notdef";
    for (std::size_t at = 0; at < program->size(); ++at) {
      std::string broken = *program;
      broken[at] = '\xFF';
      (void)pdf::TrueTypeCodes(broken);
    }
    for (std::size_t size = 0; size < program->size(); ++size) {
      for (const auto& [code, unicode] :
           pdf::TrueTypeCodes(std::string_view(*program).substr(0, size)))
        EXPECT_EQ(codes.at(code), unicode) << size;
    }
    ++programs;
  }
  EXPECT_EQ(programs, 2u);
}

}  // namespace
}  // namespace docreader
