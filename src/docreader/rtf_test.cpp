/*
 * Feeds RTF source strings to the reader registered for ".rtf" and compares the complete Markdown,
 * so a stray blank or line end fails a case. Most tests are tables of independent cases that go
 * through ExpectRtf, with Doc supplying a header and two fonts where the case is about the body
 * alone. The tests of the limits at the end build their input in code and check the error text as
 * well.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

using testing::Md;

// A mismatch is reported with the case's name and source, and the remaining cases still run.
void ExpectRtf(const std::vector<testing::Case>& cases) {
  testing::ExpectCases(".rtf", cases);
}

// A document with the given body and a font table whose font 1 is monospace.
std::string Doc(const std::string& body) {
  // The body sits directly in the document group, so formatting it leaves on lasts to the end.
  // Font 0 is the default and proportional, and neither a code page nor a font character set is
  // named.
  return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1\\fmodern Courier New;}}" + body +
         "}";
}

// Covers what may surround or replace the header: blanks, a byte-order mark, capitals, or no
// header at all. In the fragment, the first blank after "\b0" belongs to the control word and the
// second is the space in the output.
TEST(RtfReader, DocumentsAndFragments) {
  ExpectRtf({
      {"empty", "", ""},
      {"blank", " \r\n\t ", ""},
      {"usual version word", "{\\rtf1 Hello}", "Hello"},
      {"blanks around", "\n  {\\rtf1 Hello}  \n", "Hello"},
      {"byte-order mark", "\xEF\xBB\xBF{\\rtf1 Hello}", "Hello"},
      {"capitals", "{\\RTF1 Hello}", "Hello"},
      // A fragment without the header is read as the body it is.
      {"fragment", "Hello \\b bold\\b0  world\\par next", "Hello **bold** world\n\nnext"},
      {"group fragment", "{\\i a}\\tab b", "*a*\tb"},
      {"nothing but a header", "{\\rtf1\\ansi\\deff0}", ""},
  });
}

// Underline has no mark of its own here and shares the asterisk with italic, so an italic group
// followed by an underlined one forms a single run, "*ab*". A run of blanks alone gets no marks.
TEST(RtfReader, RunsOfOneFormattingGetTheirMarks) {
  ExpectRtf({
      {"bold group", Doc("A {\\b bold} word."), "A **bold** word."},
      // The blanks at the ends of a run go outside its marks, so words stay apart.
      {"bold with blanks inside", Doc("A{\\b  bold }word."), "A **bold** word."},
      {"italic", Doc("{\\i it}"), "*it*"},
      {"underline as italic", Doc("{\\ul under}"), "*under*"},
      {"underline kinds", Doc("{\\ulwave w} {\\uldb d}"), "*w* *d*"},
      {"bold and italic", Doc("{\\b\\i both}"), "***both***"},
      {"parameter 0 ends it", Doc("\\b on\\b0  off"), "**on** off"},
      {"ulnone", Doc("\\ul a\\ulnone  b"), "*a* b"},
      {"plain ends all", Doc("\\b\\i\\ul x\\plain  y"), "***x*** y"},
      {"pard ends it", Doc("\\b x\\par\\pard y"), "**x**\n\ny"},
      {"underline alone starts a run", Doc("plain {\\ul under}"), "plain *under*"},
      {"underline over italic keeps the run", Doc("{\\i a}{\\ul b}"), "*ab*"},
      {"blank run unmarked", Doc("a{\\b  }b"), "a b"},
  });
}

// Whether text is code depends on the family its font has in the table, whether the entries are
// grouped or flat. In the last case one of the three blanks after "\line" ends the word and the
// other two remain as indentation.
TEST(RtfReader, MonospaceFontsFromTheFontTableGiveCode) {
  ExpectRtf({
      {"fmodern", Doc("Use {\\f1 grep} here."), "Use `grep` here."},
      // A font of symbols is no code font.
      {"ftech", "{\\rtf1{\\fonttbl{\\f4\\ftech Sym;}}{\\f4 x}}", "x"},
      {"flat font table",
       "{\\rtf1{\\fonttbl\\f0\\fswiss Helvetica;\\f1\\fmodern Courier;}\\f1 c\\f0  t}", "`c` t"},
      {"proportional font", Doc("{\\f0 text}"), "text"},
      {"plain goes back to the default font", Doc("\\f1 code\\par\\pard\\plain text"),
       "`code`\n\ntext"},
      {"lines of code", Doc("{\\f1 a:\\line   b}"), "`a:\n  b`"},
  });
}

// Bytes are read in the code page of the current font, or else of the document: E9 is "é" in 1252
// but "й" under character set 204. Double-byte characters may arrive as two escapes or as an
// escape and a plain letter, so a byte cannot be decoded before its successor is known. The
// expected text for the undefined byte is split in two literals because "b" is a hex digit and
// would extend the escape before it.
TEST(RtfReader, CharactersEscapesAndCodePages) {
  ExpectRtf({
      {"hex escape", Doc("caf\\'e9"), "café"},
      // The document code page, not Latin-1: 0x80 is the euro sign in 1252.
      {"hex in 1252", Doc("\\'80"), "€"},
      {"raw byte in 1252", Doc("caf\xE9"), "café"},
      {"bad hex dropped", Doc("a\\'zzb"), "ab"},
      {"hex cut off", "{\\rtf1 a\\'e", "ae"},
      {"unicode and its fallback", Doc("\\u8364?"), "€"},
      {"hex fallback", Doc("\\u8364\\'80x"), "€x"},
      {"negative parameter", Doc("\\u-3913?"), "\xE2\x80\xA2"},  // U+F0B7, Symbol's bullet
      // \uc tells how many fallback characters follow; the group keeps it.
      {"uc2", Doc("\\uc2\\u8364??x"), "€x"},
      {"uc2 hex", Doc("\\uc2\\u8364\\'80\\'80x"), "€x"},
      {"uc0", Doc("\\uc0\\u8364 x"), "€x"},
      {"uc scoped by group", Doc("{\\uc2\\u8364??}\\u8364?x"), "€€x"},
      {"fallback ends at a control word", Doc("\\uc3\\u8364 a\\par b"), "€\n\nb"},
      {"surrogate pair", Doc("\\u-10179?\\u-8704?"), "\xF0\x9F\x98\x80"},
      {"surrogate pair as LibreOffice writes it", Doc("\\uc0 \\u55357\\uc1 \\u56832\\'3f"),
       "\xF0\x9F\x98\x80"},
      {"lone high surrogate", Doc("\\u55357?x"), "x"},
      {"text between the halves", Doc("\\u55357?x\\u56832?"), "x"},
      {"lone low surrogate", Doc("\\u56832?x"), "x"},
      {"beyond Unicode", Doc("\\u1114112?x"), "x"},
      {"ansicpg", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "При"},
      {"font charset",
       "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}{\\f1\\fcharset204 Times CYR;}}\\f0 \\'e9 {\\f1 "
       "\\'e9}}",
       "é й"},
      {"font code page", "{\\rtf1{\\fonttbl{\\f2\\cpg1253 Greek;}}\\f2 \\'e1}", "α"},
      {"default font charset", "{\\rtf1\\deff1{\\fonttbl{\\f1\\fcharset238 CE;}}\\'b9}", "ą"},
      {"double-byte code page", "{\\rtf1\\ansicpg932 \\'82\\'a0}", "あ"},
      {"ASCII trail byte", "{\\rtf1\\ansicpg932 \\'83A}", "ア"},
      {"Mac Roman", "{\\rtf1\\mac \\'8e}", "é"},
      {"unknown code page", "{\\rtf1\\ansicpg99999 \\'e9}", "é"},
      {"undefined byte", Doc("a\\'81b"),
       "a\xEF\xBF\xBD"
       "b"},
      {"escaped symbols", Doc("\\\\ \\{ \\}"), "\\ { }"},
      {"named characters",
       Doc("\\lquote a\\rquote  \\ldblquote b\\rdblquote  c\\emdash d\\endash e\\bullet\\tab f"),
       "‘a’ “b” c—d–e•\tf"},
      {"control symbols", Doc("10\\~kg e\\_mail hy\\-phen"),
       "10\xC2\xA0kg e\xE2\x80\x91mail hyphen"},
      // Line ends in the source are there for the writer's convenience only.
      {"raw line ends", Doc("tide\r\ntab\nles"), "tidetables"},
      {"control word ends at a blank", Doc("\\b\tx"), "**x**"},
  });
}

// Repeated paragraph ends leave one blank line, while "\line" gives a single line end. A "\par"
// inside a skipped group must not split the paragraph around it. Groups still open at the end of
// the input keep their text, and surplus closing braces are ignored.
TEST(RtfReader, ParagraphsAndSkippedDestinations) {
  // After "\bin4 " the next four bytes are raw data, here "}{}\", so only the brace after them
  // closes the picture. In the table, a paragraph end inside a cell becomes a blank, and the
  // escaped "3\|4" counts as four bytes of column width.
  ExpectRtf({
      {"par", Doc("one\\par two"), "one\n\ntwo"},
      {"two par", Doc("one\\par\\par two"), "one\n\ntwo"},
      {"backslash line end", Doc("one\\\ntwo\\\r\nthree"), "one\n\ntwo\n\nthree"},
      {"line", Doc("one\\line two"), "one\ntwo"},
      {"header tables leave no text",
       "{\\rtf1{\\fonttbl{\\f0 Times;}}{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 "
       "Normal;}}{\\info{\\title T}{\\author A}}Body}",
       "Body"},
      {"optional destination", Doc("{\\*\\generator Writer;}{\\*\\bkmkstart b}Body"), "Body"},
      {"header and footer", Doc("{\\header H}{\\footerl F}Body"), "Body"},
      {"picture with binary data", Doc("{\\pict\\bin4 }{}\\}after"), "after"},
      {"table",
       Doc("\\trowd\\cellx1\\cellx2\\pard\\intbl A\\cell B\\cell\\row"
           "\\trowd\\pard\\intbl one\\par two\\cell\\pard\\intbl 3|4\\cell\\row\\pard after"),
       "| A       | B    |\n| ------- | ---- |\n| one two | 3\\|4 |\n\nafter"},
      {"cells without intbl", Doc("\\trowd A\\cell B\\cell\\row"), "| A   | B   |\n| --- | --- |"},
      {"hidden text", Doc("seen{\\v  hidden} \\v not\\v0 shown"), "seen shown"},
      {"symbol bullets",
       "{\\rtf1{\\fonttbl{\\f0 Times;}{\\f3\\ftech\\fcharset2 Symbol;}}"
       "{\\pntext\\f3\\'b7\\tab}one\\par {\\f3\\u-3913 ?}\\tab two}",
       "•\tone\n\n•\ttwo"},
      {"surplus braces", "{\\rtf1 a}}} b", "a b"},
      {"cut off", "{\\rtf1 {\\b bold", "**bold**"},
      {"trailing backslash", "{\\rtf1 a\\", "a"},
      {"skipped text keeps its paragraph", Doc("a{\\*\\x b\\par c}d"), "ad"},
  });
}

// The target comes from the instruction and the link text from the result, two sibling groups that
// have to be brought together.
TEST(RtfReader, HyperlinkFieldsBecomeLinks) {
  // The result is underlined, yet the wanted link text is plain "site": formatting marks are not
  // written inside a link.
  const std::string link =
      "{\\field{\\*\\fldinst{HYPERLINK \"https://a.example/x\"}}{\\fldrslt{\\ul site}}}";
  // An instruction split over several groups must be joined before its target can be found.
  // Without a quoted target the result remains as ordinary text, and an empty result leaves no
  // link. A paragraph that is only an instruction gives its target to the field result that
  // follows, whereas a sentence mentioning HYPERLINK stays as written.
  ExpectRtf({
      {"at the start", Doc(link + " rest"), "[site](https://a.example/x) rest"},
      // The link text is the field result alone.
      {"text before", Doc("See " + link + "."), "See [site](https://a.example/x)."},
      {"fldinst without star", Doc("{\\field{\\fldinst HYPERLINK \"u\" }{\\fldrslt here}}"),
       "[here](u)"},
      {"instruction in pieces", Doc("{\\field{\\*\\fldinst {HYPERLINK }{\"u\"}}{\\fldrslt here}}"),
       "[here](u)"},
      {"result of several runs",
       Doc("{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt {\\b a} b}}"), "[a b](u)"},
      {"blanks stay outside", Doc("x{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt  here }}y"),
       "x [here](u) y"},
      {"other field", Doc("Page {\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}"), "Page 3"},
      {"quote missing", Doc("{\\field{\\*\\fldinst HYPERLINK u}{\\fldrslt here}}"), "here"},
      {"empty result", Doc("a{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt }}b"), "ab"},
      {"bare instruction paragraph", Doc("HYPERLINK \"u\"\\par {\\field{\\fldrslt here}}"),
       "[here](u)"},
      {"prose naming the field", Doc("Word writes HYPERLINK \"x\" fields."),
       "Word writes HYPERLINK \"x\" fields."},
  });
}

// The document's own group counts towards the limit of 1000.
TEST(RtfReader, DeepGroupNestingEndsInAnError) {
  EXPECT_EQ(Md(".rtf", "{\\rtf1 " + std::string(100000, '{') + "x"),
            "error: rtf reader: groups nested deeper than 1000");
  // One document group and 999 inner ones make exactly 1000, the deepest nesting accepted. The
  // 1000 closing braces balance them all.
  EXPECT_EQ(Md(".rtf", "{\\rtf1 " + std::string(999, '{') + "x" + std::string(1000, '}')), "x");
  // One more brace makes 1001 and is refused.
  EXPECT_EQ(Md(".rtf", "{\\rtf1 " + std::string(1000, '{') + "x"),
            "error: rtf reader: groups nested deeper than 1000");
  // Braces that close as they open never nest deep, however many.
  std::string flat = "{\\rtf1 ";
  // Each small group goes to depth 2 and back to 1, so a reader that counted groups opened rather
  // than groups open would fail here.
  for (int i = 0; i < 5000; ++i)
    flat += "{a}";
  EXPECT_EQ(Md(".rtf", flat + "}"), std::string(5000, 'a'));
}

TEST(RtfReader, OutputPastTheBoundEndsInAnError) {
  // Nothing in RTF makes the text grow, so only a large file passes the bound.
  std::string rtf = "{\\rtf1 ";
  // That is 67108865 letters, each giving one byte of output, so the text is one byte over 64 MiB.
  rtf.append((64u << 20) + 1, 'a');
  // The string is not needed again, and moving it spares a second copy of 64 MiB.
  std::istringstream in(std::move(rtf));
  auto md = Lookup(".rtf")->ReadToMarkdown(in);
  // Stops the test if the conversion succeeded, since there would be no error to read below.
  ASSERT_FALSE(md.ok());
  // The message comes straight from the result, so it lacks the "error: " that Md puts in front.
  EXPECT_EQ(md.error().message(), "rtf reader: output larger than 64 MiB");
}

}  // namespace
}  // namespace docreader
