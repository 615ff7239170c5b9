/*
 * Builds small Word packages in memory, converts them by extension and compares the Markdown that
 * comes back, or the error text, with an exact string. The helpers nest: P and R write paragraphs
 * and runs, Document puts a body inside the root element with its namespaces, and Docx zips that
 * with a relationships part. Tests that need other parts, broken XML or no valid package call Zip
 * or Md directly. Because whole strings are compared, a change to blank lines, list indents or
 * table padding in the reader shows up here.
 */
#include <gtest/gtest.h>

#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

using testing::Md;
using testing::Zip;

// The ids cover the outcomes of a link lookup: rId1 has a target, rId2 is listed with an empty
// one, and the rId9 used below is not listed at all.
constexpr const char* kRels =
    "<?xml version=\"1.0\"?><Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"x\" Target=\"https://example.org/a\"/>"
    "<Relationship Id=\"rId2\" Type=\"x\" Target=\"\"/></Relationships>";

std::string Document(const std::string& body) {
  return "<?xml version=\"1.0\"?><w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<w:body>" +
         body + "</w:body></w:document>";
}

// With `rels` false the relationships part is left out, which the reader treats as an empty map
// rather than an error.
std::string Docx(const std::string& body, bool rels = true) {
  testing::Entries entries = {{"[Content_Types].xml", "<Types/>"},
                              {"word/document.xml", Document(body)}};
  if (rels) entries.emplace_back("word/_rels/document.xml.rels", kRels);
  return Zip(entries);
}

// Both arguments are pasted in as raw XML, so `runs` may hold hyperlinks or drawings as well as
// the output of R.
std::string P(const std::string& props, const std::string& runs) {
  return "<w:p><w:pPr>" + props + "</w:pPr>" + runs + "</w:p>";
}
// The text is not escaped: a "<" or "&" in it would be read as markup.
std::string R(const std::string& text, const std::string& props = "") {
  return "<w:r><w:rPr>" + props + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}
std::string Style(const std::string& id) {
  return "<w:pStyle w:val=\"" + id + "\"/>";
}
// Level and id are strings so that a test can pass values no number would hold, such as an empty
// id or eleven digits.
std::string Num(const std::string& level, const std::string& id) {
  return "<w:numPr><w:ilvl w:val=\"" + level + "\"/><w:numId w:val=\"" + id + "\"/></w:numPr>";
}

TEST(DocxReader, HeadingsRunsAndListItems) {
  // A heading's level is the last digit of its style id, held to 1 to 6: "heading10" ends in 0 and
  // becomes 1, "Heading8" becomes 6. A list is numbered when its numbering id ends in an even
  // digit, so id 4 gives "1. " while 3 and an empty id give "- ".
  const std::string body = P(Style("Title"), R("Title")) + P(Style("Subtitle"), R("Sub")) +
                           P(Style("Heading3"), R("Three")) + P(Style("heading10"), R("Ten")) +
                           P(Style("Heading8"), R("Eight")) +
                           P("", R("all", "<w:b/><w:i/><w:strike/>") + R(" and ") +
                                     R("code", "<w:rStyle w:val=\"SourceCode\"/><w:b/>") + R(" ") +
                                     R("b", "<w:b w:val=\"0\"/>") + R("i", "<w:i/>")) +
                           P(Num("1", "3"), R("bullet")) + P(Num("1", "4"), R("numbered")) +
                           P(Num("0", ""), R("no id")) + P("", R("after")) + "<w:p/>" +
                           P(Style("Normal"), "") + P(Style("Heading1"), "") +
                           P(Num("99999999999", "1"), R("deep"));
  // The bare paragraph without a style writes nothing, but the empty "Normal" one still writes its
  // two line ends, hence the four before "# ". The huge level stops at 8, which is 16 spaces of
  // indent.
  EXPECT_EQ(Md(".docx", Docx(body)),
            "# Title\n\n## Sub\n\n### Three\n\n# Ten\n\n###### Eight\n\n"
            "***~~all~~*** and `code` b*i*\n\n"
            "  - bullet\n  1. numbered\n- no id\nafter\n\n\n\n# \n\n"
            "                - deep");
}

TEST(DocxReader, HyperlinksFieldsAndLineBreaks) {
  // Only rId1 yields a link; an unlisted id, an empty target and an anchor without an id leave the
  // plain text. The space after the first hyperlink stands outside any text element and is
  // dropped, so "unknown" follows the link directly.
  const std::string body =
      P("", "<w:hyperlink r:id=\"rId1\">" + R("site") + "</w:hyperlink> " +
                "<w:hyperlink r:id=\"rId9\">" + R("unknown") + "</w:hyperlink>" +
                "<w:hyperlink r:id=\"rId2\">" + R(" empty target") + "</w:hyperlink>" +
                "<w:hyperlink w:anchor=\"x\">" + R(" anchor") + "</w:hyperlink>" +
                "<w:hyperlink r:id=\"rId1\"></w:hyperlink>") +
      P("", "<w:r><w:instrText> PAGE </w:instrText></w:r>" + R("3") +
                "<w:r><w:t>one</w:t><w:br/><w:t>two</w:t><w:tab/><w:t>three</w:t></w:r>");
  EXPECT_EQ(Md(".docx", Docx(body)),
            "[site](https://example.org/a)unknown empty target anchor\n\n"
            "3one\ntwo\tthree");
  EXPECT_EQ(
      Md(".docx", Docx(P("", "<w:hyperlink r:id=\"rId1\">" + R("site") + "</w:hyperlink>"), false)),
      "site");
}

TEST(DocxReader, TablesTakeTheWidestRowAndJoinACellsParagraphs) {
  // The first row has two cells and the second three, so the header gains an empty column. Inside
  // a cell the heading style is ignored, paragraphs are joined by a space, a line break turns into
  // a space and a pipe is escaped.
  auto cell = [](const std::string& paragraphs) { return "<w:tc>" + paragraphs + "</w:tc>"; };
  const std::string body = "<w:tbl><w:tr>" + cell(P(Style("Heading1"), R("A"))) +
                           cell(P("", R("B"))) + "</w:tr><w:tr>" +
                           cell(P("", R("one")) + P("", R("two"))) +
                           cell(P("", "<w:r><w:t>x</w:t><w:br/><w:t>y|z</w:t></w:r>")) +
                           cell(P("", R("c"))) + "</w:tr></w:tbl>" + P("", R("after"));
  EXPECT_EQ(
      Md(".docx", Docx(body)),
      "| A       | B      |     |\n| ------- | ------ | --- |\n| one two | x y\\|z | c   |\n\n"
      "after");
}

TEST(DocxReader, ATextBoxFollowsTheParagraphThatHoldsIt) {
  // The inner paragraph starts while the outer one is open, so the outer is set aside with its
  // pending "before" and taken up again for " after". The boxed line waits until the outer
  // paragraph has been written.
  const std::string body =
      P("", R("before") + "<w:r><w:drawing><w:txbxContent>" + P("", R("boxed")) +
                "</w:txbxContent></w:drawing></w:r>" + R(" after"));
  EXPECT_EQ(Md(".docx", Docx(body)), "before after\n\nboxed");
}

TEST(DocxReader, BrokenXmlKeepsTheParagraphsCompletedBeforeTheBreak) {
  const std::string whole = Document(P("", R("one")) + P("", R("two")) + P("", R("three")));
  // The three breaks differ: just before the third paragraph's text, between two paragraphs, and
  // at an end tag that matches no open element. In each case the two finished paragraphs must
  // survive without an error.
  const std::size_t cut = whole.find("three");
  EXPECT_EQ(Md(".docx", Zip({{"word/document.xml", whole.substr(0, cut)}})), "one\n\ntwo");
  const std::size_t between = whole.find("<w:p>", whole.find("two"));
  EXPECT_EQ(Md(".docx", Zip({{"word/document.xml", whole.substr(0, between)}})), "one\n\ntwo");
  EXPECT_EQ(Md(".docx", Zip({{"word/document.xml", whole.substr(0, between) + "</w:bogus>"}})),
            "one\n\ntwo");
}

TEST(DocxReader, ALongLinkTargetNamedOftenPassesTheOutputBound) {
  // Each link repeats a target of 1 MiB, so the 65th takes the running total past the 64 MiB
  // bound. All links share one paragraph, whose text reaches the output only at its end, so it is
  // the count kept per link that must stop the conversion.
  const std::string rels = "<Relationships><Relationship Id=\"r\" Target=\"" +
                           std::string(1 << 20, 'u') + "\"/></Relationships>";
  std::string links;
  for (int i = 0; i < 100; ++i)
    links += "<w:hyperlink r:id=\"r\">" + R("x") + "</w:hyperlink>";
  EXPECT_EQ(Md(".docx", Zip({{"word/document.xml", Document(P("", links))},
                             {"word/_rels/document.xml.rels", rels}})),
            "error: docx reader: output larger than 64 MiB");
}

TEST(DocxReader, FailsOnWhatIsNoDocument) {
  EXPECT_EQ(Md(".docx", "plain text"), "error: docx reader: opening zip: Not a zip archive");
  EXPECT_EQ(Md(".docx", Zip({{"content.xml", "<x/>"}})),
            "error: docx reader: file \"word/document.xml\" not found in ZIP");
  // This one succeeds: the part is found although its name differs in case.
  EXPECT_EQ(Md(".docx", Zip({{"WORD/Document.XML", Document(P("", R("any case")))}})), "any case");
}

// What a page shows, once: notes at the end, a text box without its older
// drawing's copy, no drawing positions, field codes or deleted text, and
// emphasis that Markdown reads as emphasis.
TEST(DocxReader, NotesAndOnlyTheTextAPageShows) {
  // The footnote and the endnote share the id 2 on purpose: notes are told apart by kind and id
  // together, and numbered by first reference. The footnote gets 1, the endnote 2, and the second
  // footnote reference gets 1 again.
  const std::string body =
      P("", R("Claim") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" + R(" and more") +
                "<w:r><w:endnoteReference w:id=\"2\"/></w:r>" +
                "<w:r><w:footnoteReference w:id=\"2\"/></w:r>") +
      P("", R("See") +
                "<w:r><mc:AlternateContent><mc:Choice><w:drawing><wp:anchor><wp:positionH>"
                "<wp:posOffset>914400</wp:posOffset></wp:positionH><w:txbxContent>" +
                P("", R("boxed")) +
                "</w:txbxContent></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict>"
                "<v:textbox><w:txbxContent>" +
                P("", R("boxed")) +
                "</w:txbxContent></v:textbox></w:pict></mc:Fallback>"
                "</mc:AlternateContent></w:r>") +
      P("",
        "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
        "<w:r><w:instrText> REF _Ref1 \\h </w:instrText></w:r>"
        "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
            R("Table 1") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" +
            "<w:del><w:r><w:delText>gone </w:delText></w:r></w:del>" + R(" kept") + "<w:moveFrom>" +
            R(" moved") + "</w:moveFrom>" + R(" hidden", "<w:vanish/>")) +
      P("", R("bold ", "<w:b/>") + R("split", "<w:b/>") + R(" word ", "<w:i/>") + R("end"));
  // The separator note is never referred to, so it must not appear. The second paragraph of note 2
  // has to come out indented by four spaces, which keeps it inside the footnote definition.
  const std::string notes =
      "<w:footnotes><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r>"
      "</w:p></w:footnote><w:footnote w:id=\"2\"><w:p><w:r><w:footnoteRef/></w:r>" +
      R(" First line") + "</w:p>" + P("", R("second", "<w:i/>")) + "</w:footnote></w:footnotes>";
  const std::string endnotes =
      "<w:endnotes><w:endnote w:id=\"2\">" + P("", R("The end note")) + "</w:endnote></w:endnotes>";
  // The two bold runs look alike and share one pair of marks, while the spaces around "word" are
  // moved outside its asterisks.
  EXPECT_EQ(Md(".docx", Zip({{"word/document.xml", Document(body)},
                             {"word/footnotes.xml", notes},
                             {"word/endnotes.xml", endnotes}})),
            "Claim[^1] and more[^2][^1]\n\nSee\n\nboxed\n\nTable 1 kept\n\n"
            "**bold split** *word* end\n\n"
            "[^1]: First line\n\n    *second*\n\n[^2]: The end note");
  // Without their part the references stay, pointing at empty notes.
  EXPECT_EQ(
      Md(".docx", Zip({{"word/document.xml", Document(P("", R("x") + "<w:r><w:footnoteReference "
                                                                     "w:id=\"7\"/></w:r>"))}})),
      "x[^1]\n\n[^1]: ");
}

}  // namespace
}  // namespace docreader
