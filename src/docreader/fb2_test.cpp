/*
 * Checks the FictionBook reader by converting small books and comparing the whole Markdown or
 * error text. Book, Body, Section and Title nest XML strings into a complete document, and
 * ExpectFb2 runs tables of name, input and expected output under the .fb2 extension. The tables go
 * from the header through sections and inline markup to encodings and errors, then very deep
 * nesting, and end with the rarer parts of poems, quotes and pictures. The reader trims its
 * result, so no expected text ends in the blank line that each block writes after itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

using testing::Md;

// Both arguments are inserted as raw XML, so callers escape their own text and may pass several
// bodies. The xlink prefix is "l", which is why links and pictures in the tests use l:href. The
// binary element is in every book, so each expected text also shows that its data is not output.
std::string Book(const std::string& title_info, const std::string& bodies) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
         "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>" +
         title_info + "</title-info></description>" + bodies +
         "<binary id=\"cover.jpg\" content-type=\"image/jpeg\">AAAA</binary></FictionBook>";
}

std::string Body(const std::string& content) {
  return "<body>" + content + "</body>";
}

std::string Section(const std::string& content) {
  return "<section>" + content + "</section>";
}

// Gives a title of a single paragraph; a case that needs more writes the element out by hand.
std::string Title(const std::string& text) {
  return "<title><p>" + text + "</p></title>";
}

void ExpectFb2(const std::vector<testing::Case>& cases) {
  testing::ExpectCases(".fb2", cases);
}

TEST(Fb2Reader, TheHeaderComesFromTheTitleInformation) {
  // Has no middle name, so the expected "Ada Quill" also shows that a missing part leaves no
  // second space.
  const std::string author =
      "<author><first-name>Ada</first-name><last-name>Quill</last-name></author>";
  // The header has a fixed order of title, authors, date and genres, whatever the order in the
  // XML: the first case lists its genres first and gets them last. A nickname is used only when
  // all three name parts are blank. The annotation is framed by rules only if it has a paragraph;
  // otherwise nothing is written. The book title takes only the element's own text, so dropping
  // the emphasis from "A <emphasis>B</emphasis> C" leaves the two blanks around it.
  ExpectFb2({
      {"title, author and genres",
       Book("<genre>sf</genre><genre> adventure </genre><genre> </genre>" + author +
                "<book-title> The Long Tide </book-title><date>2019</date><lang>en</lang>",
            ""),
       "# The Long Tide\n\n*Ada Quill*\n\n2019\n\n**Genre:** sf, adventure"},
      {"nickname only", Book("<author><nickname> quill </nickname></author>", ""), "*quill*"},
      {"first name and nickname",
       Book("<author><first-name>Ada</first-name><nickname>quill</nickname></author>", ""),
       "*Ada*"},
      {"all three names and a blank one",
       Book("<author><first-name>Ada</first-name><middle-name> </middle-name>"
            "<last-name>Quill</last-name></author><author><first-name>Bo</first-name>"
            "<middle-name>K.</middle-name><last-name>Lund</last-name></author>",
            ""),
       "*Ada Quill*\n\n*Bo K. Lund*"},
      {"author without names", Book("<author><home-page>x</home-page></author>", ""), ""},
      {"annotation",
       Book("<book-title>T</book-title><annotation><p>One <emphasis>two</emphasis></p><p/>"
            "<p>Three</p></annotation>",
            ""),
       "# T\n\n---\n\nOne *two*\n\nThree\n\n---"},
      {"annotation without paragraphs", Book("<annotation><empty-line/></annotation>", ""), ""},
      {"title text only", Book("<book-title>A <emphasis>B</emphasis> C</book-title>", ""),
       "# A  C"},
  });
}

TEST(Fb2Reader, SectionsGiveHeadingsByDepthAndTheirPartsInTheBooksOrder) {
  std::string deep = "<p>bottom</p>";
  // Builds from the inside out: level 8 wraps the paragraph first and level 1 last, so L1 is the
  // outermost section. Headings stop at six marks, so L6, L7 and L8 look alike.
  for (int level = 8; level >= 1; --level)
    deep = Section(Title("L" + std::to_string(level)) + deep);
  // A titled body takes the first heading level and moves its sections to the second; without a
  // title they start at the first. Within a section the title and epigraphs are written first even
  // when they stand last in the XML, and nested sections come after all other parts. A subtitle is
  // plain text between bold marks, so "* * *" becomes "*** * ***" and inner emphasis is lost. An
  // empty verse stays as an empty line. Pictures drop the "#" of their target, while links keep
  // it, as in "[1](#n1)".
  ExpectFb2({
      {"body without title", Book("", Body(Section(Title("One") + "<p>Text</p>"))),
       "# One\n\nText"},
      {"body with title", Book("", Body(Title("Book") + Section(Title("One") + "<p>Text</p>"))),
       "# Book\n\n## One\n\nText"},
      {"seven levels and more", Book("", Body(deep)),
       "# L1\n\n## L2\n\n### L3\n\n#### L4\n\n##### L5\n\n###### L6\n\n###### L7\n\n"
       "###### L8\n\nbottom"},
      {"title of two paragraphs",
       Book("", Body(Section("<title><p>Part One</p><empty-line/><p>The Beginning</p></title>"))),
       "# Part One — The Beginning"},
      {"a subtitle between paragraphs breaks the scene where it stands",
       Book("", Body(Section("<p>First</p><subtitle>* * *</subtitle><p>Second</p>"))),
       "First\n\n*** * ***\n\nSecond"},
      {"subtitle keeps the text of inline elements",
       Book("", Body(Section("<subtitle>A <emphasis>B</emphasis></subtitle>"))), "**A B**"},
      {"epigraph",
       Book("", Body(Section("<epigraph><p>To be.</p><text-author> Will </text-author></epigraph>"
                             "<p>Text</p>"))),
       "> To be.\n> \n> — *Will*\n\nText"},
      {"image", Book("", Body(Section("<image l:href=\"#cover.jpg\"/><image l:href=\"#\"/>"))),
       "![cover.jpg](cover.jpg)"},
      {"poem",
       Book("", Body(Section("<poem><title><p>Song</p></title><stanza><v>One</v><v/>"
                             "<v>Two</v></stanza><stanza><v>Three</v></stanza>"
                             "<text-author>Anon</text-author></poem>"))),
       "*Song*\n\nOne\n\nTwo\n\nThree\n\n— *Anon*"},
      {"citation",
       Book("",
            Body(Section("<cite><p>Said.</p><p>Done.</p><text-author>Her</text-author></cite>"))),
       "> Said.\n> Done.\n> \n> — *Her*"},
      {"title and epigraph first, then the parts in their order, nested sections last",
       Book("", Body(Section("<cite><p>C</p></cite><poem><stanza><v>V</v></stanza></poem><p>P</p>"
                             "<subtitle>S</subtitle><image l:href=\"#i\"/>"
                             "<epigraph><p>E</p></epigraph>" +
                             Section(Title("Inner")) + Title("T")))),
       "# T\n\n> E\n\n> C\n\nV\n\nP\n\n**S**\n\n![i](i)\n\n## Inner"},
      {"a picture between paragraphs stays between them",
       Book("", Body(Section(Title("T") + "<p>Before</p><image l:href=\"#map.png\" "
                                          "alt=\"Map\"/><p>After</p>"))),
       "# T\n\nBefore\n\n![Map](map.png)\n\nAfter"},
      {"body paragraphs after its sections",
       Book("", Body("<p>Loose</p>" + Section("<p>In section</p>"))), "In section\n\nLoose"},
      {"notes body",
       Book("", Body(Section("<p>Main<a l:href=\"#n1\" type=\"note\">1</a></p>")) +
                    "<body name=\"notes\">" + Title("Notes") +
                    "<section id=\"n1\"><title><p>1</p></title><p>A note.</p></section></body>"),
       "Main[1](#n1)\n\n# Notes\n\n## 1\n\nA note."},
      {"prefixed names",
       "<fb:FictionBook xmlns:fb=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><fb:body>"
       "<fb:section><fb:p>x "
       "<fb:strong>y</fb:strong></fb:p></fb:section></fb:body></fb:FictionBook>",
       "x **y**"},
  });
}

TEST(Fb2Reader, InlineMarkupBecomesMarkdown) {
  // The section has no title, so the output is the paragraph alone.
  auto para = [](const std::string& inner) {
    return Book("", Body(Section("<p>" + inner + "</p>")));
  };
  // An element whose content turns out blank has its opening mark removed again when it closes.
  // For the nested case the text grows to "a*** ", closing the emphasis leaves "a** ", closing the
  // strong leaves "a ", and the result is "a b". This needs the parser to keep text nodes made
  // only of white space. Elements without a mark of their own, such as sup and style, pass their
  // text through. Only characters that would start a block at the beginning of a line are escaped,
  // so "5 * 3 [x]" is unchanged.
  ExpectFb2({
      {"emphasis inside strong", para("<strong>bold <emphasis>both</emphasis></strong>"),
       "**bold *both***"},
      {"code and strike-through", para("<code>x()</code> <strikethrough>old</strikethrough>"),
       "`x()` ~~old~~"},
      {"link", para("<a l:href=\"https://a.example/\">site</a>"), "[site](https://a.example/)"},
      {"link with empty target", para("<a l:href=\"\">text</a>"), "[text]"},
      {"link without target", para("<a>text</a>"), "[text]"},
      {"link inside emphasis", para("<emphasis><a l:href=\"u\">t</a></emphasis>"), "*[t](u)*"},
      {"superscript and style", para("x<sup>2</sup> <style name=\"s\">kept</style>"), "x2 kept"},
      {"entities and CDATA", para("a &amp; b &lt; <![CDATA[<c>]]>"), "a & b < <c>"},
      {"no escaping", para("5 * 3 [x]"), "5 * 3 [x]"},
      {"inline image with its alternative text",
       para("Small inline image: <image l:href=\"#dot.png\" alt=\"a red dot\"/>."),
       "Small inline image: ![a red dot](dot.png)."},
      {"inline image without one", para("<image l:href=\"#dot.png\"/> here"),
       "![dot.png](dot.png) here"},
      {"inline image linking to nothing", para("a <image/>b"), "a b"},
      // Text that would start a list, quote or heading is the book's text.
      {"list-like text", para("* not a bullet"), "\\* not a bullet"},
      {"numbered text", para("1. not an item"), "1\\. not an item"},
      // Marks around nothing but blanks would read as text or as a list item.
      {"empty emphasis", para("<emphasis/>"), ""},
      {"blank strong", para("a<strong> </strong>b"), "a b"},
      {"blank nested marks", para("a<strong><emphasis> </emphasis></strong>b"), "a b"},
      {"blanks trimmed", para("  text  "), "text"},
  });
}

// Latin-1 text as UTF-16LE after a byte-order mark.
std::string Utf16(std::string_view latin1) {
  // The mark FF FE announces little-endian order, so each character's low byte comes first.
  std::string out = "\xFF\xFE";
  for (char c : latin1) {
    out += c;
    // Latin-1 values equal the first 256 code points, so a zero high byte completes each one: E9
    // becomes E9 00, which is "é". A UTF-8 literal would turn into two wrong characters here,
    // hence the \xE9 in the inputs.
    out += '\0';
  }
  return out;
}

TEST(Fb2Reader, DecodesDeclaredEncodingsAndReportsBadBooks) {
  // "Привет" in windows-1251.
  const std::string cp1251 =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?><FictionBook><body><section><p>"
      "\xCF\xF0\xE8\xE2\xE5\xF2</p></section></body></FictionBook>";
  // Empty and blank input returns before parsing, so it is no error. "UTF-16" declared in plain
  // ASCII bytes cannot be true and is read as UTF-8, while real UTF-16 is known by its first
  // bytes. Offset 25 is the name after "</" in the wrong end tag: 13 + 6 + 3 bytes of start tags,
  // the "x", then "</". Offset 9 is the end of "just text"; it depends on ParseBook counting the
  // string's terminating 0 and would otherwise be one less.
  ExpectFb2({
      {"empty", "", ""},
      {"blank", " \n\t", ""},
      {"windows-1251", cp1251, "Привет"},
      {"latin-1",
       "<?xml version='1.0' encoding='ISO-8859-1'?><FictionBook><body><p>caf\xE9</p>"
       "</body></FictionBook>",
       "café"},
      {"utf-8 in other letters",
       "<?xml version=\"1.0\" encoding=\"utf8\"?><FictionBook><body><p>é</p></body></FictionBook>",
       "é"},
      {"UTF-16 named in ASCII",
       "<?xml version=\"1.0\" "
       "encoding=\"UTF-16\"?><FictionBook><body><p>é</p></body></FictionBook>",
       "é"},
      {"UTF-16 with its byte-order mark",
       Utf16("<?xml version=\"1.0\" "
             "encoding=\"UTF-16\"?><FictionBook><body><p>\xE9</p></body></FictionBook>"),
       "é"},
      {"UTF-16 with an odd last byte, which no character holds",
       Utf16("<FictionBook><body><p>\xE9</p></body></FictionBook>") + "<", "é"},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><FictionBook/>",
       "error: fb2 reader: encoding \"x-no-such\" declared but not supported"},
      {"other root", "<html><body><p>x</p></body></html>",
       "error: fb2 reader: expected element \"FictionBook\" but have \"html\""},
      {"not well-formed", "<FictionBook><body><p>x</body></FictionBook>",
       "error: fb2 reader: Start-end tags mismatch at offset 25"},
      {"not XML", "just text", "error: fb2 reader: No document element found at offset 9"},
  });
}

TEST(Fb2Reader, DeepNestingNeedsNoDeepStack) {
  // Large enough that one call per level would be likely to exhaust the call stack. The reader
  // keeps its open sections and inline elements in vectors instead, and this guards against a
  // return to recursion.
  constexpr int kDepth = 100000;
  // The sections have no titles, so no headings are written and the result stays one word despite
  // the depth.
  std::string sections;
  for (int i = 0; i < kDepth; ++i)
    sections += "<section>";
  sections += "<p>deep</p>";
  for (int i = 0; i < kDepth; ++i)
    sections += "</section>";
  const std::string md = Md(".fb2", Book("", Body(sections)));
  EXPECT_EQ(md, "deep");

  // The style element adds no marks, so the expected text is just "x"; the walk still has to open
  // and close each of the 100000 levels.
  std::string inline_marks;
  for (int i = 0; i < kDepth; ++i)
    inline_marks += "<style>";
  inline_marks += "x";
  for (int i = 0; i < kDepth; ++i)
    inline_marks += "</style>";
  EXPECT_EQ(Md(".fb2", Book("", Body(Section("<p>" + inline_marks + "</p>")))), "x");
}

// What books hold beside sections and paragraphs: epigraphs of the body and of
// poems, poems inside epigraphs, stanza titles, dates, subtitles inside
// citations, and pictures named by their alternative text.
TEST(Fb2Reader, KeepsEpigraphsPoemPartsAndPictureTexts) {
  // A body's pictures come before its title, and its epigraphs after it. A picture is named by its
  // alternative text, then its title, then its target. A poem inside a quote ends in an empty
  // line, and the quote's author brings one too; the surplus is removed first, so a single "> "
  // line stands between "tar." and the author. In poems, titles and the date are in italics and a
  // stanza's subtitle is bold. An empty-line in a citation becomes a bare "> ", which keeps the
  // quote in one block.
  ExpectFb2({
      {"body picture and epigraph",
       Book("", Body("<image l:href=\"#c.jpg\" alt=\"Dawn\"/>" + Title("B") +
                     "<epigraph><p>Said.</p><text-author>Her</text-author></epigraph>")),
       "![Dawn](c.jpg)\n\n# B\n\n> Said.\n> \n> — *Her*"},
      {"a picture's title when it has no alternative text, its name without either",
       Book("",
            Body(Section("<image l:href=\"#a.png\" title=\"Pier\"/><image l:href=\"#b.png\"/>"))),
       "![Pier](a.png)\n\n![b.png](b.png)"},
      {"a poem in an epigraph",
       Book("", Body(Section("<epigraph><poem><stanza><v>Salt,</v><v>tar.</v></stanza></poem>"
                             "<text-author>Song</text-author></epigraph>"))),
       "> Salt,\n> tar.\n> \n> — *Song*"},
      {"poem with its epigraph, stanza titles and subtitles, and date",
       Book("", Body(Section("<poem>" + Title("Tide") +
                             "<epigraph><p>For him.</p></epigraph>"
                             "<stanza>" +
                             Title("I") +
                             "<v>In,</v></stanza>"
                             "<stanza><subtitle>Refrain</subtitle><v>Out.</v></stanza>"
                             "<date>1998</date></poem>"))),
       "*Tide*\n\n> For him.\n\n*I*\n\nIn,\n\n**Refrain**\n\nOut.\n\n*1998*"},
      {"a citation's subtitle and empty lines",
       Book("", Body(Section("<cite><subtitle>Log</subtitle><p>Calm.</p><empty-line/><p>Home.</p>"
                             "</cite>"))),
       "> **Log**\n> Calm.\n> \n> Home."},
  });
}

}  // namespace
}  // namespace docreader
