/*
 * Builds spreadsheet packages in memory and compares what reading them as .ods gives with the
 * expected Markdown. The helpers nest as the format does: C makes a cell, Row wraps cells, Sheet
 * wraps rows, and Ods puts the sheets into a content.xml and zips it. A failed read is compared as
 * text too, beginning with "error: ", so the same kind of check covers output and refusals.
 */
#include <gtest/gtest.h>

#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

using testing::Md;
using testing::Zip;

std::string Ods(const std::string& tables) {
  return Zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
              {"content.xml",
               "<?xml version=\"1.0\"?><office:document-content "
               "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
               "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
               "<office:spreadsheet>" +
                   tables + "</office:spreadsheet></office:body></office:document-content>"}});
}

// `attrs` is pasted right after the tag name, so it must begin with a space. Empty text gives a
// cell without a paragraph, the form that padding takes.
std::string C(const std::string& text, const std::string& attrs = "") {
  if (text.empty()) return "<table:table-cell" + attrs + "/>";
  return "<table:table-cell" + attrs + "><text:p>" + text + "</text:p></table:table-cell>";
}
std::string Row(const std::string& cells, const std::string& attrs = "") {
  return "<table:table-row" + attrs + ">" + cells + "</table:table-row>";
}
std::string Sheet(const std::string& name, const std::string& rows) {
  return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

TEST(OdsReader, RepeatedRowsAndCellsAsTheSheetShowsThem) {
  // The first row keeps three cells: the gap before "b" is stored once "b" arrives, and the 1000
  // empty cells after it are dropped. Five repeats are written out, 101 exceed the limit of 100
  // and give one row, and rows without text give none.
  const std::string sheet = Sheet(
      "Data",
      Row(C("a") + C("") + C("b") + C("", " table:number-columns-repeated=\"1000\"")) +
          Row(C("x", " table:number-columns-repeated=\"3\"")) +
          Row(C("five"), " table:number-rows-repeated=\"5\"") + Row(C("")) +
          Row(C("once"), " table:number-rows-repeated=\"101\"") +
          Row("<table:table-cell office:value=\"12.5\"><text:p>12,50 €</text:p></table:table-cell>"
              "<table:table-cell><text:p>one</text:p><text:p>two</text:p></table:table-cell>"
              "<table:table-cell><text:p>joined<text:s text:c=\"3\"/>words</text:p>"
              "</table:table-cell>") +
          Row(C("", " table:number-columns-repeated=\"16384\""),
              " table:number-rows-repeated=\"1048000\""));
  // The cell shows its text "12,50 €", not its value 12.5. The sheet "Empty" gets no heading,
  // while a table without a name keeps a bare one.
  EXPECT_EQ(Md(".ods", Ods(sheet + Sheet("Empty", Row(C(""))) + "<table:table>" +
                           Row(C("nameless")) + "</table:table>")),
            "## Data\n\n"
            "| a         |         | b              |\n"
            "| --------- | ------- | -------------- |\n"
            "| x         | x       | x              |\n"
            "| five      |         |                |\n"
            "| five      |         |                |\n"
            "| five      |         |                |\n"
            "| five      |         |                |\n"
            "| five      |         |                |\n"
            "| once      |         |                |\n"
            "| 12,50 € | one two | joined   words |\n\n"
            "## \n\n| nameless |\n| -------- |");
}

TEST(OdsReader, HugeRepeatCountsOfTextAreRefusedAtOnce) {
  // The cases reach different bounds. One empty cell before 16384 repeats makes a width of 16385.
  // 10000 bytes times 16000 is 160 million, refused at the cell's end; 1000 times 1000 passes
  // there and is refused at the row's end, where 100 copies make 100 million.
  const struct {
    std::string rows;
    std::string error;
  } cases[] = {
      {Row(C("x", " table:number-columns-repeated=\"2000000000\"")),
       "error: ods reader: row wider than 16384 columns: table bound exceeded"},
      {Row(C("") + C("x", " table:number-columns-repeated=\"16384\"")),
       "error: ods reader: row wider than 16384 columns: table bound exceeded"},
      {std::string(200, ' ') +
           [] {
             // Each row adds 16000 * 100 = 1.6 million cells, so the first fits and the second
             // brings the total to 3.2 million.
             std::string rows;
             for (int i = 0; i < 2; ++i)
               rows += Row(C("x", " table:number-columns-repeated=\"16000\""),
                           " table:number-rows-repeated=\"100\"");
             return rows;
           }(),
       "error: ods reader: more than 2097152 cells: table bound exceeded"},
      {Row(C(std::string(10000, 'y'), " table:number-columns-repeated=\"16000\"")),
       "error: ods reader: cells hold more than 64 MiB of text: table bound exceeded"},
      {Row(C(std::string(1000, 'y'), " table:number-columns-repeated=\"1000\""),
           " table:number-rows-repeated=\"100\""),
       "error: ods reader: cells hold more than 64 MiB of text: table bound exceeded"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Md(".ods", Ods(Sheet("S", c.rows))), c.error);
}

TEST(OdsReader, LenientXmlAndMissingContent) {
  // A mismatched end tag closes the open element; an unknown entity stays.
  const std::string content =
      Sheet("S", Row("<table:table-cell><text:p>a &amp; &nbsp; b</text:span></table:table-cell>") +
                     Row(C("next")));
  EXPECT_EQ(Md(".ods", Ods(content)),
            "## S\n\n| a & &nbsp; b |\n| ------------ |\n| next         |");
  // The entry name must match in case as well: "Content.xml" does not stand in for "content.xml".
  EXPECT_EQ(Md(".ods", Zip({{"Content.xml", "<x/>"}})),
            "error: ods reader: zip entry \"content.xml\" not found");
  EXPECT_EQ(Md(".ods", "no zip"), "error: ods reader: opening ZIP: Not a zip archive");
}

}  // namespace
}  // namespace docreader
