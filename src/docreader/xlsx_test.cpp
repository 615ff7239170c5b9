/*
 * Runs workbooks through the .xlsx reader and compares the Markdown, or the error text, that comes
 * out. Most workbooks are put together here from XML strings: the helpers write the workbook,
 * shared strings and worksheet parts, Zip packs them under the entry names the reader looks up,
 * and Md converts the result. A part left out of the list is itself a test input, since the reader
 * has a fallback for several of them. The last test compares two stored fixtures instead.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/utf8.h"
#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

using testing::Md;
using testing::Zip;

// Names are matched to sheet files by position: "Data" heads sheet1.xml and "Notes" sheet2.xml.
// The reader does not look at sheetId.
constexpr const char* kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets>"
    "<sheet name=\"Data\" sheetId=\"1\"/><sheet name=\"Notes\" sheetId=\"2\"/></sheets></workbook>";

// Gives count + 1 strings: s0 and so on, then at index count a rich-text item whose two runs must
// join to "rich".
std::string Strings(int count) {
  std::string xml = "<sst>";
  for (int i = 0; i < count; ++i)
    xml += "<si><t>s" + std::to_string(i) + "</t></si>";
  return xml + "<si><r><t>ri</t></r><r><t>ch</t></r></si></sst>";
}

// The rows go in as they are, so callers must pass well-formed, escaped XML.
std::string Worksheet(const std::string& rows) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetData>" +
         rows + "</sheetData></worksheet>";
}

TEST(XlsxReader, SheetsAsTablesOfTheirStoredValues) {
  // Row 2 lists b2 before A2 and in lower case, so it tests sorting and column letters. Index 7
  // lies past the six shared strings and shows as the bare "7", while index 5 is "rich". The last
  // row has no number and counts as row 1, so its A1 replaces the s0 stored earlier.
  const std::string sheet1 = Worksheet(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\"><v>3.5</v></c></row>"
      "<row r=\"2\"><c r=\"b2\" t=\"s\"><v>7</v></c><c r=\"A2\" t=\"s\"><v>5</v></c></row>"
      "<row r=\"10\"><c r=\"A10\" t=\"inlineStr\"><is><t>a|b\nc</t></is></c>"
      "<c r=\"B10\" t=\"b\"><v>1</v></c></row>"
      "<row><c r=\"A1\"><v>later</v></c></row>");
  // Rows 3 to 9 hold no cells and leave no gap, whereas the unused B1 stays as an empty column.
  // The empty second sheet gets no heading.
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/workbook.xml", kWorkbook},
                             {"xl/sharedStrings.xml", Strings(5)},
                             {"xl/worksheets/sheet1.xml", sheet1},
                             {"xl/worksheets/sheet2.xml", Worksheet("")}})),
            "## Data\n\n| later  |      | 3.5 |\n| ------ | ---- | --- |\n| rich   | 7    |     |\n"
            "| a\\|b c | TRUE |     |");
}

TEST(XlsxReader, MissingPartsAndBrokenParts) {
  // With no shared strings to look in, index 2 shows as the text "2".
  const std::string cell = Worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row>");
  // Without a workbook part the reader assumes one sheet called Sheet1.
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/worksheets/sheet1.xml", cell}})),
            "## Sheet1\n\n| 2   |\n| --- |");
  // A missing string table is tolerated, but one that does not parse fails the whole conversion.
  EXPECT_EQ(
      Md(".xlsx", Zip({{"xl/sharedStrings.xml", "<sst><si>"}, {"xl/worksheets/sheet1.xml", cell}})),
      "error: xlsx reader: parsing sharedStrings.xml: Start-end tags mismatch at offset 8");
  // The bad row number makes sheet 1 an error that is not a bound, so that sheet is skipped and
  // the second keeps its own name.
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/workbook.xml", kWorkbook},
                             {"xl/worksheets/sheet1.xml", Worksheet("<row r=\"x\"/>")},
                             {"xl/worksheets/sheet2.xml", cell}})),
            "## Notes\n\n| 2   |\n| --- |");
  EXPECT_EQ(Md(".xlsx", "x"), "error: xlsx reader: opening ZIP: Not a zip archive");
}

TEST(XlsxReader, FarReferencesAndRepeatedStringsAreBounded) {
  // XFE is 24 * 676 + 6 * 26 + 5 = 16385, one past the widest column allowed.
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/worksheets/sheet1.xml",
                              Worksheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")}})),
            "error: xlsx reader: cell \"XFE1\" lies past column XFD: table bound exceeded");
  // XFD itself is accepted, yet it makes the table 16384 columns wide, for which 2097152 cells
  // allow 128 rows. The sheet stores just 199 cells, so it is the check on rows times columns that
  // stops it, not the count of stored cells.
  std::string rows = "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row>";
  for (int r = 2; r < 200; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A1\"><v>1</v></c></row>";
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/worksheets/sheet1.xml", Worksheet(rows)}})),
            "error: xlsx reader: sheet of 199 rows and 16384 columns passes 2097152 cells: "
            "table bound exceeded");
  // A single 1 MiB string named by 100 cells: the running total passes 64 MiB at the 65th cell,
  // though the input holds the string once. Cells without a reference are still counted.
  std::string many = "<row r=\"1\">";
  for (int c = 0; c < 100; ++c)
    many += "<c t=\"s\"><v>0</v></c>";
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/sharedStrings.xml",
                              "<sst><si><t>" + std::string(1 << 20, 'y') + "</t></si></sst>"},
                             {"xl/worksheets/sheet1.xml", Worksheet(many + "</row>")}})),
            "error: xlsx reader: cells hold more than 64 MiB of text: table bound exceeded");
}

// Numbers whose format makes them dates, times or percentages, shown as the
// format shows them; booleans as a spreadsheet shows them.
TEST(XlsxReader, CellsShowAsTheirFormatShowsThem) {
  // A cell's s attribute is a position in cellXfs, counted from 0, and not a format number: style
  // 4 is the xf with numFmtId 165, "[h]:mm:ss". Add new xf entries at the end, or the style
  // numbers in the cases below shift.
  const std::string styles =
      "<styleSheet><numFmts>"
      "<numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm:ss\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"#,##0.00\\ &quot;d&quot;\"/>"
      "<numFmt numFmtId=\"167\" formatCode=\"[$-409]mmm\\ yy;@\"/>"
      "<numFmt numFmtId=\"168\" formatCode=\"GENERAL\"/>"
      "<numFmt numFmtId=\"169\" formatCode=\"\"/>"
      "<numFmt numFmtId=\"170\" formatCode=\"[Red]\"/>"
      "<numFmt numFmtId=\"171\" formatCode=\"0;-0;0;&quot;text: &quot;@\"/>"
      "<numFmt numFmtId=\"172\" formatCode=\"&quot;Note: &quot;@\"/>"
      "<numFmt numFmtId=\"173\" formatCode=\"0.00;;;&quot;n/a&quot;\"/>"
      "<numFmt numFmtId=\"174\" formatCode=\"?/?\"/>"
      "<numFmt numFmtId=\"175\" formatCode=\"?/8\"/>"
      "</numFmts><cellXfs>"
      "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"21\"/>"
      "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"10\"/><xf numFmtId=\"167\"/>"
      "<xf numFmtId=\"9\"/><xf numFmtId=\"168\"/><xf numFmtId=\"169\"/><xf numFmtId=\"170\"/>"
      "<xf numFmtId=\"171\"/><xf numFmtId=\"172\"/><xf numFmtId=\"173\"/><xf numFmtId=\"174\"/>"
      "<xf numFmtId=\"175\"/>"
      "</cellXfs></styleSheet>";
  // An empty type leaves out the t attribute, which sends the value down the number path. The ref
  // argument serves the check on 1904 dates after the loop, which needs cells in A1 and B1; there
  // 43890 is the same day as 45352 counted from 1900, the two being 1462 days apart.
  const auto cell = [](int style, const std::string& v, const std::string& type = "",
                       const std::string& ref = "A2") {
    return "<c r=\"" + ref + "\" s=\"" + std::to_string(style) + "\"" +
           (type.empty() ? "" : " t=\"" + type + "\"") + "><v>" + v + "</v></c>";
  };
  // Days 59 and 61 stand on either side of the 29 February 1900 that the 1900 system counts. Style
  // 99 lies past the end of cellXfs and falls back to General. The fraction 2147483647.5 becomes
  // (2 * 2147483647 + 1) / 2, so its numerator no longer fits in 32 signed bits.
  const struct {
    std::string cell;
    std::string want;
  } cases[] = {
      {cell(0, "45352"), "45352"},
      {cell(1, "45352"), "2024-03-01"},
      {cell(1, "1"), "1900-01-01"},
      {cell(1, "59"), "1900-02-28"},
      {cell(1, "61"), "1900-03-01"},
      {cell(2, "45352.3958333333"), "2024-03-01 09:30:00"},
      {cell(3, "0.99998"), "23:59:58"},
      {cell(4, "1.5"), "36:00:00"},
      {cell(5, "1234.5"), "1,234.50 d"},
      {cell(6, "0.075"), "7.50%"},
      {cell(7, "45352"), "2024-03-01"},
      {cell(1, "#N/A", "e"), "#N/A"},
      {cell(1, "-3"), "-3"},
      {cell(1, "x"), "x"},
      {cell(99, "45352"), "45352"},
      {cell(0, "1", "b"), "TRUE"},
      {cell(0, "0", "b"), "FALSE"},
      // General shows what a cell of normal width shows: the shortest digits
      // that read back as the number, at most 11 of them.
      {cell(0, "19.989999999999998"), "19.99"},
      {cell(0, "0.49999999999999994"), "0.5"},
      {cell(9, "0.30000000000000004"), "0.3"},
      {cell(99, "1.1000000000000001"), "1.1"},
      {"<c r=\"A2\"><v>2.0000000000000004</v></c>", "2"},
      {cell(0, "-0.1"), "-0.1"},
      {cell(0, "123.456"), "123.456"},
      {cell(0, "12345678901234"), "1.2345678901E+13"},
      {cell(0, "1E-7"), "1E-07"},
      {cell(0, "-0"), "0"},
      {cell(0, "#DIV/0!", "e"), "#DIV/0!"},
      {cell(5, "19.989999999999998"), "19.99 d"},
      // Percentages round halves away from zero, on the decimal the cell holds.
      {cell(8, "0.025"), "3%"},
      {cell(8, "-0.025"), "-3%"},
      {cell(8, "0.0049"), "0%"},
      {cell(8, "-0.001"), "0%"},
      {cell(8, "9.995"), "1000%"},
      {cell(6, "0.12345"), "12.35%"},
      {cell(6, "1.5E-5"), "0.00%"},
      {cell(6, "0.00005"), "0.01%"},
      // A code with nothing to show a number by (empty, or a colour alone) is General.
      {cell(10, "1234.5"), "1234.5"},
      {cell(11, "-2.5"), "-2.5"},
      // A text cell shows through the code's text section; a number never does.
      {cell(12, "abc", "str"), "text: abc"},
      {"<c r=\"A2\" s=\"12\" t=\"inlineStr\"><is><t>abc</t></is></c>", "text: abc"},
      {cell(12, "-5"), "-5"},
      {cell(13, "abc", "str"), "Note: abc"},
      {cell(13, "2.5"), "2.5"},
      {cell(14, "abc", "str"), "n/a"},
      {cell(14, "2.5"), "2.50"},
      {cell(5, "abc", "str"), "abc"},
      // A number too large for its fraction's integers has no fraction to show.
      {cell(15, "1E+20"), "100000000000000000000/1"},
      {cell(15, "-1E+300"), "-1" + std::string(300, '0') + "/1"},
      {cell(16, "1E+20"), "800000000000000000000/8"},
      {cell(15, "2147483647.5"), "4294967295/2"},
  };
  for (const auto& c : cases) {
    // The first row becomes the table's header, so a filler cell takes that place and the case is
    // the last line of the Markdown.
    const std::string sheet = Worksheet(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>v</t></is></c></row>"
        "<row r=\"2\">" +
        c.cell + "</row>");
    const std::string md =
        Md(".xlsx", Zip({{"xl/styles.xml", styles}, {"xl/worksheets/sheet1.xml", sheet}}));
    // Skips the line feed, the bar and the blank that open the last row.
    const std::string last = md.substr(md.rfind("\n| ") + 3);
    // Cuts the padding and the closing bar, so a wanted text must not itself end in a blank or a
    // bar. An empty cell gives npos + 1, which is 0, and so an empty text.
    EXPECT_EQ(last.substr(0, last.find_last_not_of(" |") + 1), c.want) << c.cell << "\n" << md;
  }
  // A workbook counting days from 1904.
  EXPECT_EQ(
      Md(".xlsx",
         Zip({{"xl/workbook.xml",
               "<workbook><workbookPr date1904=\"1\"/><sheets><sheet name=\"S\"/>"
               "</sheets></workbook>"},
              {"xl/styles.xml", styles},
              {"xl/worksheets/sheet1.xml", Worksheet("<row r=\"1\">" + cell(1, "0", "", "A1") +
                                                     cell(1, "43890", "", "B1") + "</row>")}})),
      "## S\n\n| 1904-01-01 | 2024-03-01 |\n| ---------- | ---------- |");
}

// Every cell of a workbook of number formats against the text LibreOffice
// shows for it (numbers.csv, saved as shown by LibreOffice from the same
// file): both go through the same table writer, so their rows are equal.
TEST(XlsxReader, NumberFormatsShowAsTheSpreadsheetShowsThem) {
  const std::string xlsx = Md(".xlsx", testing::ReadFixture("numbers.xlsx"));
  const std::string csv = Md(".csv", testing::ReadFixture("numbers.csv"));
  ASSERT_TRUE(base::IsValidUtf8(xlsx));
  // Must hold before the cut below: the heading and its blank line are exactly the 12 bytes
  // dropped, leaving the table alone to compare with the CSV's.
  ASSERT_TRUE(xlsx.starts_with("## Formats\n\n")) << xlsx;
  std::istringstream got(xlsx.substr(12));
  std::istringstream want(csv);
  int rows = 0;
  for (std::string g, w; std::getline(want, w); ++rows) {
    // Stops at the first missing row, as g would hold nothing to compare from there on.
    ASSERT_TRUE(std::getline(got, g)) << "missing row: " << w;
    EXPECT_EQ(g, w);
  }
  // The loop is driven by the CSV's lines and would pass on an empty fixture, so the count is
  // fixed too. It counts Markdown lines, the rule under the header included, and changes whenever
  // rows are added to the fixtures.
  EXPECT_EQ(rows, 38);
}

}  // namespace
}  // namespace docreader
