/*
 * Builds text documents in memory and compares what reading them as .odt gives with the expected
 * Markdown or error text. Odt wraps a body in a content.xml that carries a fixed set of styles, so
 * a test supplies only the body and names the styles it needs. Encrypted input comes from a
 * fixture, which is read as .ods too, since both readers make that check.
 */
#include <gtest/gtest.h>

#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

using testing::Md;
using testing::Zip;

// T1 is bold and T2 is code by its font name. T3 has weight "700", which does not count as bold,
// with italic and a line through it. P1 is bold but of the paragraph family, so a span that names
// it must stay plain.
constexpr const char* kStyles =
    "<office:automatic-styles>"
    "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
    "fo:font-weight=\"bold\"/></style:style>"
    "<style:style style:name=\"T2\" style:family=\"text\"><style:text-properties "
    "style:font-name=\"Liberation Mono\"/></style:style>"
    "<style:style style:name=\"T3\" style:family=\"text\"><style:text-properties "
    "fo:font-weight=\"700\" fo:font-style=\"italic\" "
    "style:text-line-through-style=\"solid\"/></style:style>"
    "<style:style style:name=\"P1\" style:family=\"paragraph\"><style:text-properties "
    "fo:font-weight=\"bold\"/></style:style>"
    "</office:automatic-styles>";

// The body is pasted in unescaped and may be broken on purpose; the closing tags of the document
// are added after it.
std::string Odt(const std::string& body) {
  return Zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
              {"content.xml",
               "<?xml version=\"1.0\"?><office:document-content "
               "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
               "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
               "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">" +
                   std::string(kStyles) + "<office:body><office:text>" + body +
                   "</office:text></office:body></office:document-content>"}});
}

TEST(OdtReader, HeadingsSpansSpacesAndLinks) {
  // Level 7 is out of range and the last heading has no level, so both become level 1. The empty
  // paragraph at the end must leave no trace.
  const std::string body =
      "<text:h text:outline-level=\"2\">Two</text:h><text:h text:outline-level=\"7\">Seven</text:h>"
      "<text:h>None</text:h>"
      "<text:p><text:span text:style-name=\"T1\">bold<text:s text:c=\"5\"/>again</text:span> "
      "<text:span text:style-name=\"T2\">mono</text:span> "
      "<text:span text:style-name=\"T3\">struck</text:span> "
      "<text:span text:style-name=\"P1\">plain</text:span></text:p>"
      "<text:p><text:a xlink:href=\"https://example.org\"><text:span "
      "text:style-name=\"T1\">link</text:span></text:a> <text:a>bare</text:a>"
      "<text:span text:style-name=\"T1\">out<text:span text:style-name=\"T2\">in</text:span>"
      "rest</text:span><text:tab/>x<text:line-break/>y</text:p><text:p/>";
  // T3 gives "*~~struck~~*": strike-through inside italic, without bold. The link's text stays
  // unmarked although its span is bold, and the link without a target is reduced to "bare".
  EXPECT_EQ(Md(".odt", Odt(body)),
            "## Two\n\n# Seven\n\n# None\n\n**bold** **again** `mono` *~~struck~~* plain\n\n"
            "[link](https://example.org) bare**out**`in`rest\tx\ny");
}

TEST(OdtReader, ListsTablesAndNotes) {
  // Covers a list inside an item, a row that has fewer cells than the next, a cell with two
  // paragraphs, and a note in the middle of a sentence.
  const std::string body =
      "<text:list><text:list-item><text:p>one</text:p></text:list-item><text:list-item>"
      "<text:p>two</text:p><text:list><text:list-item><text:p>nested</text:p></text:list-item>"
      "</text:list><text:p>after nested</text:p></text:list-item></text:list>"
      "<table:table><table:table-row><table:table-cell table:number-columns-spanned=\"2\">"
      "<text:p>wide</text:p></table:table-cell><table:covered-table-cell/></table:table-row>"
      "<table:table-row><table:table-cell><text:p>a</text:p><text:p>b</text:p></table:table-cell>"
      "<table:table-cell><text:p>c</text:p></table:table-cell></table:table-row></table:table>"
      "<text:p>Body<text:note "
      "text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
      "<text:note-body><text:p>The note.</text:p></text:note-body></text:note> goes on.</text:p>";
  // The covered cell is not collected, so the first row holds one cell and is filled up to the two
  // columns of the widest row. The note leaves "[^1]" in place, the sentence goes on after it, and
  // the footnote follows the whole paragraph.
  EXPECT_EQ(Md(".odt", Odt(body)),
            "- one\n- two\n  - nested\nafter nested\n\n"
            "| wide |     |\n| ---- | --- |\n| a b  | c   |\n\n"
            "Body[^1] goes on.\n\n[^1]: The note.");
}

TEST(OdtReader, BrokenXmlAndMissingContent) {
  // The second paragraph is never closed, so the next end tag does not match it. A paragraph is
  // written only when it ends, which leaves just the first; the spreadsheet reader, which walks
  // its XML leniently, accepts such a mismatch.
  std::string body = Odt("<text:p>kept</text:p><text:p>lost");
  EXPECT_EQ(Md(".odt", body), "kept");
  EXPECT_EQ(Md(".odt", Zip({{"x", "y"}})),
            "error: odt reader: file \"content.xml\" not found in ZIP");
  EXPECT_EQ(Md(".odt", "x"), "error: odt reader: opening zip: Not a zip archive");
}

// A document saved with a password holds ciphertext, not an empty text.
TEST(OdtReader, EncryptedDocumentsAreRefused) {
  EXPECT_EQ(Md(".odt", testing::ReadFixture("encrypted.odt")),
            "error: odt reader: the document is encrypted with a password");
  // The same package is refused as a spreadsheet too, because the encryption check comes before
  // content.xml is read.
  EXPECT_EQ(Md(".ods", testing::ReadFixture("encrypted.odt")),
            "error: ods reader: the document is encrypted with a password");
  // A manifest that encrypts other parts only, or that is broken, leaves the content readable.
  const std::string content =
      "<office:document-content><office:body><office:text><text:p>open</text:p></office:text>"
      "</office:body></office:document-content>";
  for (const std::string manifest :
       {"<manifest:manifest><manifest:file-entry manifest:full-path=\"Thumbnails/t.png\">"
        "<manifest:encryption-data/></manifest:file-entry></manifest:manifest>",
        "<manifest:manifest"}) {
    // These packages have no mimetype entry, and their content declares no namespaces; neither is
    // needed to get the text.
    EXPECT_EQ(Md(".odt", Zip({{"content.xml", content}, {"META-INF/manifest.xml", manifest}})),
              "open");
  }
}

}  // namespace
}  // namespace docreader
