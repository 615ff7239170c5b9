/*
 * Feeds small CSV and TSV texts through the readers and compares the whole Markdown output, or the
 * error text that Md returns in its place. Further tests cover the limits that keep small or
 * repetitive input from growing into huge tables, and call the row and cell helpers directly.
 */
#include <gtest/gtest.h>

#include "docreader/table.h"
#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

using testing::Md;

// Each column is as wide as its longest cell, but at least 3: "apple" makes the first column 5
// wide, while "qty" stays at 3. Escaping counts too, so "a|b" takes 4. Input with no records gives
// an empty text, not an error.
TEST(DocReaderDelimited, TablesFromCsvAndTsv) {
  const struct {
    const char* ext;
    const char* input;
    const char* want;
  } cases[] = {
      {".csv", "name,qty\napple,3\n", "| name  | qty |\n| ----- | --- |\n| apple | 3   |"},
      {".csv", "a,b\n", "| a   | b   |\n| --- | --- |"},  // header only
      {".csv", "a|b,c\n1,2\n", "| a\\|b | c   |\n| ---- | --- |\n| 1    | 2   |"},
      {".csv", "h\n\"two\nlines\"\n", "| h         |\n| --------- |\n| two lines |"},
      {".csv", "a, b\n1,   2\n", "| a   | b   |\n| --- | --- |\n| 1   | 2   |"},
      {".csv", "a,b\r\n\r\n\r\n1,\"say \"\"hi\"\"\"\r\n",
       "| a   | b        |\n| --- | -------- |\n| 1   | say \"hi\" |"},
      {".csv", "q,r\nit\"s,\"open \"quote\" here\"\n",
       "| q    | r                 |\n| ---- | ----------------- |\n| it\"s | open \"quote\" here "
       "|"},
      {".csv", "a,b\n1,\"never closed\n",
       "| a   | b            |\n| --- | ------------ |\n| 1   | never closed |"},
      {".csv", "x\nÜber\n", "| x     |\n| ----- |\n| Über |"},  // widths count bytes
      {".csv", "", ""},
      {".csv", "\n\n\n", ""},
      {".tsv", "a\t\tb\n1\t2\t3\n",
       "| a   |     | b   |\n| --- | --- | --- |\n| 1   | 2   | 3   |"},
      {".tsv", "a\tb\n1\t\n", "| a   | b   |\n| --- | --- |\n| 1   |     |"},
      {".tab", "a\t b\n 1\t2\n", "| a   | b   |\n| --- | --- |\n| 1   | 2   |"},
      {".tsv", "a,b\tc\n", "| a,b | c   |\n| --- | --- |"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Md(c.ext, c.input), c.want) << c.input;
}

TEST(DocReaderDelimited, ARecordOfAnotherLengthFailsTheWholeTable) {
  EXPECT_EQ(Md(".csv", "a,b\n1,2,3\n"),
            "error: csv reader: record on line 2: wrong number of fields");
  EXPECT_EQ(Md(".csv", "a,b\n\n1,2\n\"x\ny\"\n"),
            "error: csv reader: record on line 4: wrong number of fields");
  EXPECT_EQ(Md(".tsv", "a\tb\nonly\n"),
            "error: tsv reader: record on line 2: wrong number of fields");
}

TEST(DocReaderDelimited, PaddingCannotBlowASmallFileUp) {
  // One wide header cell and a hundred two-byte rows, each of which would be
  // padded to the header's megabyte: the cells go unpadded instead.
  std::string csv(1 << 20, 'x');
  csv += "\n";
  // The rows hold a quoted empty field because a bare empty line would be skipped. Padded, a
  // hundred of them would take about 100 MiB, over the 64 MiB limit.
  for (int i = 0; i < 100; ++i)
    csv += "\n\"\"";
  std::string want = "| " + std::string(1 << 20, 'x') + " |\n| --- |";
  for (int i = 0; i < 100; ++i)
    want += "\n|  |";
  EXPECT_EQ(Md(".csv", csv), want);
}

TEST(DocReaderDelimited, TooManyCellsAreRefusedWhileReading) {
  // Twelve million empty fields on one line: refused before they are all held.
  EXPECT_EQ(Md(".csv", std::string(12'000'000, ',')),
            "error: csv reader: output larger than 64 MiB");
  // At six bytes a cell these need only about 18 MB, so it is the limit on cells in one record
  // that refuses them.
  EXPECT_EQ(Md(".tsv", std::string(3'000'000, '\t')),
            "error: tsv reader: output larger than 64 MiB");
  std::string rows;
  // Here each record has a single field, so only the running total can trip: 64 MiB / 6 allows
  // 11,184,810 cells, fewer than the 12,000,000 given.
  for (int i = 0; i < 12'000'000; ++i)
    rows += "\"\"\n";
  EXPECT_EQ(Md(".csv", rows), "error: csv reader: output larger than 64 MiB");
}

// The widths set the number of columns: a third cell is dropped and a missing second one is filled
// with blanks. The escaped "b\|c" is 4 bytes, so it gets one byte of padding to reach 5.
TEST(DocReaderDelimited, RowsAreWrittenToTheGivenWidths) {
  std::string out;
  WriteRow(out, {"a", " b|c \r\n", "dropped"}, {3, 5});
  WriteRow(out, {"x"}, {3, 5});
  EXPECT_EQ(out, "| a   | b\\|c  |\n| x   |       |\n");
  // An inner line break becomes a space, while white space at either end is removed.
  EXPECT_EQ(EscapeCell(" one\ntwo\r "), "one two");
}

}  // namespace
}  // namespace docreader
