#include <gtest/gtest.h>

#include "docreader/test_util.h"

namespace docreader {
namespace {

using testing::Md;
using testing::Zip;

constexpr const char* kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets>"
    "<sheet name=\"Data\" sheetId=\"1\"/><sheet name=\"Notes\" sheetId=\"2\"/></sheets></workbook>";

std::string Strings(int count) {
  std::string xml = "<sst>";
  for (int i = 0; i < count; ++i)
    xml += "<si><t>s" + std::to_string(i) + "</t></si>";
  return xml + "<si><r><t>ri</t></r><r><t>ch</t></r></si></sst>";
}

std::string Worksheet(const std::string& rows) {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetData>" +
         rows + "</sheetData></worksheet>";
}

TEST(XlsxReader, SheetsAsTablesOfTheirStoredValues) {
  const std::string sheet1 = Worksheet(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\"><v>3.5</v></c></row>"
      "<row r=\"2\"><c r=\"b2\" t=\"s\"><v>7</v></c><c r=\"A2\" t=\"s\"><v>5</v></c></row>"
      "<row r=\"10\"><c r=\"A10\" t=\"inlineStr\"><is><t>a|b\nc</t></is></c>"
      "<c r=\"B10\" t=\"b\"><v>1</v></c></row>"
      "<row><c r=\"A1\"><v>later</v></c></row>");
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/workbook.xml", kWorkbook},
                             {"xl/sharedStrings.xml", Strings(5)},
                             {"xl/worksheets/sheet1.xml", sheet1},
                             {"xl/worksheets/sheet2.xml", Worksheet("")}})),
            "## Data\n\n| later  |     | 3.5 |\n| ------ | --- | --- |\n| rich   | 7   |     |\n"
            "| a\\|b c | 1   |     |");
}

TEST(XlsxReader, MissingPartsAndBrokenParts) {
  const std::string cell = Worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row>");
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/worksheets/sheet1.xml", cell}})),
            "## Sheet1\n\n| 2   |\n| --- |");
  EXPECT_EQ(
      Md(".xlsx", Zip({{"xl/sharedStrings.xml", "<sst><si>"}, {"xl/worksheets/sheet1.xml", cell}})),
      "error: xlsx reader: parsing sharedStrings.xml: Start-end tags mismatch at offset 8");
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/workbook.xml", kWorkbook},
                             {"xl/worksheets/sheet1.xml", Worksheet("<row r=\"x\"/>")},
                             {"xl/worksheets/sheet2.xml", cell}})),
            "## Notes\n\n| 2   |\n| --- |");
  EXPECT_EQ(Md(".xlsx", "x"), "error: xlsx reader: opening ZIP: Not a zip archive");
}

TEST(XlsxReader, FarReferencesAndRepeatedStringsAreBounded) {
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/worksheets/sheet1.xml",
                              Worksheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")}})),
            "error: xlsx reader: cell \"XFE1\" lies past column XFD: table bound exceeded");
  std::string rows = "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row>";
  for (int r = 2; r < 200; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A1\"><v>1</v></c></row>";
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/worksheets/sheet1.xml", Worksheet(rows)}})),
            "error: xlsx reader: sheet of 199 rows and 16384 columns passes 2097152 cells: "
            "table bound exceeded");
  std::string many = "<row r=\"1\">";
  for (int c = 0; c < 100; ++c)
    many += "<c t=\"s\"><v>0</v></c>";
  EXPECT_EQ(Md(".xlsx", Zip({{"xl/sharedStrings.xml",
                              "<sst><si><t>" + std::string(1 << 20, 'y') + "</t></si></sst>"},
                             {"xl/worksheets/sheet1.xml", Worksheet(many + "</row>")}})),
            "error: xlsx reader: cells hold more than 64 MiB of text: table bound exceeded");
}

}  // namespace
}  // namespace docreader
