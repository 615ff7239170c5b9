/*
 * Feeds reStructuredText documents to the reader and checks the Markdown that comes back. Most
 * tests are lists of cases, a name with a source and the exact output wanted, run in a loop that
 * goes on after a mismatch. Where structure matters more than wording, as with tables, code and
 * headings, the cases go through a helper that also compares an outline of the output with an
 * outline of the source, so that a wanted text that is itself misread by a Markdown reader shows
 * up. The fixture documents have only the outline and encoding checks. The tests share no state,
 * and each call converts one whole document.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "base/utf8.h"
#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

// Goes through the whole reader, chosen by the ".rst" extension, and not through the table pass
// alone. A table case therefore also depends on how titles, directives and inline markup are
// rewritten around it. A refusal comes back as text too, which the last test compares like any
// output.
std::string Rst(const std::string& source) {
  return testing::Md(".rst", source);
}

using testing::Case;

TEST(RstReader, GivesEachTitleStyleTheNextLevel) {
  // A style is its character together with whether it has an overline, so in the first case "="
  // over and under is level 1 and "=" only under is a fourth style, level 4; D then returns to
  // level 2 because "-" was seen second. The adornments also have to get past the table pass:
  // "+++" is no grid border because it holds "++", and "===" is no simple border because it is a
  // single run. "=== ===" does count as a border, but no second border closes it, so the lines
  // stay text.
  const Case cases[] = {
      {"over- and underlined, then underlined styles in order of first use",
       "=====\nTop\n=====\n\nA\n---\n\nB\n~~~\n\nC\n=====\n\nD\n---",
       "# Top\n\n## A\n\n### B\n\n#### C\n\n## D"},
      {"a seventh style is still a level-6 heading",
       "A\n===\nB\n---\nC\n~~~\nD\n^^^\nE\n\"\"\"\nF\n'''\nG\n+++",
       "# A\n\n## B\n\n### C\n\n#### D\n\n##### E\n\n###### F\n\n###### G"},
      {"title and underline lengths are not compared", "Two words\n---\n\nShort\n--------------",
       "# Two words\n\n# Short"},
      {"trailing blanks after an adornment are allowed; mixed characters are no adornment",
       "Title\n=== \t\n\nTable\n=== ===\n", "# Title\n\nTable\n=== ==="},
      {"an adornment under a blank line or another adornment is no title",
       "text\n\n-----\n\n=====\n-----", "text\n\n-----\n\n=====\n-----"},
  };
  // The case's name is printed with a mismatch, and EXPECT lets the remaining cases run, so one
  // broken rule shows every case it touches.
  for (const Case& c : cases)
    EXPECT_EQ(Rst(c.source), c.want) << c.name;
}

TEST(RstReader, RewritesDirectivesByName) {
  // Blank lines are part of what is checked: one after the directive line survives as an empty
  // first line in a quote or a fence, as in "> **Warning:** " with nothing after it. In the
  // figure, ":two" comes after the blank line that ends the options, so it is caption text
  // although it starts with a colon. In the topic, the first body line sets the cut at four bytes;
  // "  two more" loses its two spaces and then "tw", which leaves "o more".
  const Case cases[] = {
      {"note with its body straight after",
       "Text\n\n.. note::\n   first line\n   second line\n\nAfter",
       "Text\n\n> **Note:** first line\n> second line\n\nAfter"},
      {"note with words after the double colon",
       ".. note:: Remember this\n   first line\n   second line",
       "> **Note:** Remember this\n> first line\n> second line"},
      {"a blank line first makes an empty first body line", ".. warning::\n\n   one\n   two",
       "> **Warning:** \n> one\n> two"},
      {"admonition labels", ".. hint:: h\n.. danger:: d\n.. important:: i",
       "> **Tip:** h\n\n> **Danger:** d\n\n> **Important:** i"},
      {"code block: argument as language, body protected from inline rewrites",
       ".. code-block:: python\n   x = ``y`` and :strong:`z`\n     indented\n\n:strong:`after`",
       "```python\nx = ``y`` and :strong:`z`\n  indented\n```\n\n**after**"},
      {"code block with a blank line first keeps it inside the fence",
       ".. sourcecode:: c\n\n   int x;", "```c\n\nint x;\n```"},
      {"whatever its language, code stays code", ".. code:: python3\n\n   :strong:`z`",
       "```python3\n\n:strong:`z`\n```"},
      {"image and figure",
       ".. image:: pic.png\n   :alt: A picture\n\n"
       ".. figure:: f.png\n   :alt: Alt\n   :width: 20\n\n   Caption one\n   :two\n\nend",
       "![A picture](pic.png)\n\n![Alt](f.png)\nCaption one\n:two\n\nend"},
      {"math block", ".. math::\n\n   a^2 + b^2", "$$\n\na^2 + b^2\n$$"},
      {"raw gives its body, navigation gives nothing",
       ".. raw:: html\n\n   <b>x</b>\n.. toctree::\n   :maxdepth: 2\n\n   intro\n.. "
       "contents::\nend",
       "<b>x</b>\nend"},
      {"unknown directives give their body or nothing",
       ".. sidebar:: Title\n   Side text\n.. empty::\nend", "Side text\n\nend"},
      {"a body line indented less than the first loses as many bytes all the same",
       ".. topic::\n    four\n  two more\nend", "four\no more\n\nend"},
      {"indented directives count too", "- item\n\n  .. note:: inside\n",
       "- item\n\n> **Note:** inside"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rst(c.source), c.want) << c.name;
}

TEST(RstReader, FencesLiteralBlocks) {
  // The fence takes the block's indent off but keeps what is deeper: with four spaces cut, "
  // more" keeps two. Blank lines inside the block stay, and those after its last line fall outside
  // the fence. "End" directly after the block gets a blank line before it. With nothing indented
  // to follow, the double colon still becomes one colon, but no fence is opened and the blank line
  // goes.
  const Case cases[] = {
      {"a paragraph ending in a double colon keeps one colon",
       "Example::\n\n    code {x}\n      more\n\n    last\n\nAfter",
       "Example:\n\n```\ncode {x}\n  more\n\nlast\n```\n\nAfter"},
      {"a lone double colon is dropped", "Para\n\n::\n\n  lit\nEnd",
       "Para\n\n```\nlit\n```\n\nEnd"},
      {"no indented line after it: no block", "Look::\n\nnot code", "Look:\nnot code"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rst(c.source), c.want) << c.name;
}

TEST(RstReader, RewritesInlineMarkup) {
  // Names are matched without regard to case, so "_a" and "_A" are one target and the second
  // replaces the first. A footnote's text brings its own leading space, and the space written
  // before the reference stays, hence the two spaces in "Fact  (The note.)". Code that holds a
  // backtick needs a longer delimiter with a space inside each end: the literal with content "a`"
  // becomes "`` a` ``. References and footnotes without a target lose only their markup or stay as
  // written.
  const Case cases[] = {
      {"named references find their target in any letter case",
       "See `Python`_ and `Docs Page`_ or `missing`_.\n\n.. _python: https://python.org\n"
       ".. _DOCS page:   https://docs.example  \n",
       "See [Python](https://python.org) and [Docs Page](https://docs.example) or missing."},
      {"a later target of the same name wins", "`a`_\n\n.. _a: one\n.. _A: two", "[a](two)"},
      {"embedded URIs", "`Home <https://x.org/>`_ and `Anon < u >`__",
       "[Home](https://x.org/) and [Anon](u)"},
      {"footnotes and citations by label",
       "Fact [1]_ and [CIT2002]_ but [9]_.\n\n.. [1] The note.\n.. [CIT2002] A book.",
       "Fact  (The note.) and  (A book.) but [9]_."},
      {"inline literals", "Use ``a*b`` here", "Use `a*b` here"},
      {"a literal may end in backticks, holds no markup, and stays in its paragraph",
       "``a``` and ``b`_ :strong:`c```\n\n``open\n\nshut``",
       "`` a` `` and `` b`_ :strong:`c` ``\n\n``open\n\nshut``"},
      {"a backslash keeps a backtick in a role, as pandoc writes a literal",
       ":literal:`a\\``, :code:`\\`` and :math:`\\alpha`", "`` a` ``, `` ` `` and $\\alpha$"},
      {"roles",
       ":emphasis:`e` :em:`e` :title:`t` :t:`t` :strong:`s` :code:`c` :command:`c` :file:`f` "
       ":samp:`s` :math:`m` :ref:`r` :doc:`d` :abbr:`a`",
       "*e* *e* *t* *t* **s** `c` `c` `f` `s` $m$ r d a"},
      {"a domain role keeps what comes before its last name", ":py:func:`name`", ":pyname"},
      {"field lists", ":Author: Ada\n:Version:  2", "**Author:** Ada\n**Version:** 2"},
      {"a line of two dots is dropped", "a\n\n..\n\n   quoted", "a\n\n   quoted"},
      {"what Markdown shares passes unchanged",
       "*em* **strong**\n\n- one\n- two\n\n1. x\n\n| line\n| block\n\n|sub|",
       "*em* **strong**\n\n- one\n- two\n\n1. x\n\n| line\n| block\n\n|sub|"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rst(c.source), c.want) << c.name;
}

// What documentation written in reST holds that a line-by-line rewrite would lose.
TEST(RstReader, KeepsWhatDocumentationWrites) {
  // Unlike a named reference, an anonymous one is paired by position, so the third of three
  // references with two targets falls back to its plain text. In the first simple table, the
  // "sand" line has a blank first column while the East row is open, so it joins that row, and
  // only "West" starts a new one. The table without a header rule closes at its last border
  // because no line follows it, and its first row becomes the Markdown header. The unclosed grid
  // stops at "after" with two lines collected, fewer than the three a grid needs.
  const Case cases[] = {
      {"a title right after its anchor keeps its text",
       ".. _install:\n\nInstall\n~~~~~~~\n\nSee install_.\n\n.. _setup:\nSetup\n=====",
       "# Install\n\nSee [install](#install).\n\n## Setup"},
      {"anonymous references take the anonymous targets in order",
       "`One`__, Two__ and `three`__.\n\n__ https://one.example\n.. __: https://two.example",
       "[One](https://one.example), [Two](https://two.example) and three."},
      {"a word with an underscore is no reference without a target", "snake_case and word_ stay",
       "snake_case and word_ stay"},
      {"a footnote keeps all its lines; auto-numbered ones go in order",
       "A [#]_ and B [#second]_ and C [1]_.\n\n.. [#] First line\n   second line.\n\n"
       ".. [#second] Named.\n.. [1]\n   Only below.\n\nAfter.",
       "A  (First line second line.) and B  (Named.) and C  (Only below.).\n\nAfter."},
      {"simple table, a line with an empty first cell going on the row above",
       "=====  =====\nName   Note\n=====  =====\nEast   silt\n       sand\nWest   a|b\n=====  "
       "=====\n",
       "| Name | Note      |\n| ---- | --------- |\n| East | silt sand |\n| West | a\\|b      |"},
      {"simple table without a header rule",
       "==  ==\na   b\nc   d\n==  ==", "| a   | b   |\n| --- | --- |\n| c   | d   |"},
      {"grid table, a row across lines",
       "+-----+------+\n| A   | B    |\n+=====+======+\n| one | two  |\n| 1   |      |\n"
       "+-----+------+\n",
       "| A     | B   |\n| ----- | --- |\n| one 1 | two |"},
      {"a grid that does not close is text", "+---+\n| a |\nafter", "+---+\n| a |\nafter"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rst(c.source), c.want) << c.name;
}

// Checks each case, its output as valid UTF-8, and that a GFM reader finds in
// the outputs the headings and table cells docutils finds in the documents,
// each side reading all of them in one run.
void ExpectAsDocutilsReadsThem(std::span<const Case> cases) {
  // Both strings grow in the same order, so the two outlines can be compared as whole documents.
  std::string sources, outputs;
  for (const Case& c : cases) {
    // Each source is converted alone, though the outlines are taken of the joined text. Title
    // levels given in one case must therefore agree with those docutils gives after reading the
    // cases before it; cases whose styles clash have to be passed in separate calls.
    const std::string md = Rst(c.source);
    EXPECT_EQ(md, c.want) << c.name;
    EXPECT_TRUE(base::IsValidUtf8(md)) << c.name;
    // The blank line keeps the last line of one document from running into the first of the next,
    // where it could become a paragraph's continuation or a title.
    sources += c.source + "\n\n";
    outputs += md + "\n\n";
  }
  // This carries no case name, since it covers the joined documents. When it fails while the exact
  // comparisons pass, the wanted text of some case is read differently from its source.
  EXPECT_EQ(testing::Outline("gfm", outputs), testing::Outline("rst", sources));
}

// Columns are where a monospaced font draws them: accented and symbol
// characters one column, East Asian wide ones two, combining marks none.
TEST(RstReader, TablesCutCellsWhereTheColumnsAreDrawn) {
  // In the first grid the border's second "+" is in column 8, and so is the bar after "José", but
  // that bar is byte 9 because "é" takes two bytes; cutting by bytes would miss it. In the wide
  // grid, "日本" fills columns 2 to 5, which puts its bar in column 7 under the "+". The wanted
  // output, by contrast, is padded by bytes: "✓✓✓" is nine bytes, so its column has nine dashes
  // and "no" is filled up to nine.
  const Case cases[] = {
      {"grid with accented letters and symbols left of a border",
       "+-------+------+\n| José  | ✓✓✓  |\n+-------+------+\n| Zoë   | no   |\n"
       "+-------+------+",
       "| José | ✓✓✓ |\n| ----- | --------- |\n| Zoë  | no        |"},
      {"simple table whose first column is symbols",
       "=====  =====\nMark   Word\n=====  =====\n✓✓✓✓✓  yes\n✓      no\n=====  =====\n",
       "| Mark            | Word |\n| --------------- | ---- |\n| ✓✓✓✓✓ | yes  |\n"
       "| ✓             | no   |"},
      {"grid with wide characters, two columns each",
       "+------+-----+\n| 日本 | x   |\n+------+-----+\n| abc  | y   |\n+------+-----+",
       "| 日本 | x   |\n| ------ | --- |\n| abc    | y   |"},
      {"simple table with wide characters", "====  ===\n名前  数\n====  ===\n東京  1\n====  ===",
       "| 名前 | 数 |\n| ------ | --- |\n| 東京 | 1   |"},
      {"a combining mark takes no column",
       "=====  ===\nName   n\n=====  ===\ne\u0301te    1\nplain  2\n=====  ===",
       "| Name  | n   |\n| ----- | --- |\n| e\u0301te | 1   |\n| plain | 2   |"},
  };
  ExpectAsDocutilsReadsThem(cases);
  // docutils refuses a grid whose lines a combining mark makes longer; its
  // columns are still where they are drawn.
  EXPECT_EQ(Rst("+-------+---+\n| e\u0301te   | x |\n+-------+---+\n| plain | y |\n+-------+---+"),
            "| e\u0301te | x   |\n| ----- | --- |\n| plain | y   |");
}

// Markdown has no spans: a spanning cell's text stands once, in its first
// row and column, and the cells it covers are empty.
TEST(RstReader, GridCellsThatSpanAreReadAsOne) {
  // Tracing tries each "+" along the top in turn. For "Head both" the one in column 7 fails, as
  // the letter "b" stands under it, and the one in column 14 closes. For "b more" the "+" halfway
  // down the right side does not close the box, because the line there holds text and not dashes,
  // so the trace goes on to the bottom border. The "+" at the left of "+ cell" is a joint in the
  // spanning cell's side, which may hold "+" as well as "|".
  const Case cases[] = {
      {"a header cell across two columns and a body cell down two rows",
       "+------+------+------+\n| Head both   | C    |\n+======+======+======+\n"
       "| a    | b    | c    |\n+------+ more +------+\n| d    |      | f    |\n"
       "+------+------+------+",
       "| Head both |        | C   |\n| --------- | ------ | --- |\n"
       "| a         | b more | c   |\n| d         |        | f   |"},
      {"a cell across two columns and two rows",
       "+---+---+---+\n| a | b | c |\n+---+---+---+\n| big   | d |\n+ cell  +---+\n"
       "| here  | e |\n+---+---+---+",
       "| a             | b   | c   |\n| ------------- | --- | --- |\n"
       "| big cell here |     | d   |\n|               |     | e   |"},
      {"a spanning cell under non-ASCII text",
       "+-----+-----+\n| ü   | ß   |\n+-----+-----+\n| ✓ spans   |\n+-----+-----+",
       "| ü        | ß  |\n| --------- | --- |\n| ✓ spans |     |"},
  };
  ExpectAsDocutilsReadsThem(cases);
  // Borders that leave a cell open are no table.
  const std::string open = "+---+---+\n| a | b |\n+---+   +\n| c   d |\n+---+---+";
  // The cell of "a" closes, but the one of "b" does not: its left side has a space in the row of
  // "c   d". The columns from 4 on are thus never covered down to the bottom border, and the whole
  // grid is refused, including the cell that was read. The source must come back unchanged.
  EXPECT_EQ(Rst(open), open);
}

// A line of dashes under a row of a simple table groups the columns its runs
// cover into one cell.
TEST(RstReader, SimpleTablesGroupColumnsUnderSpanLines) {
  // The border gives columns 0–5, 7–12 and 14–20, ends not included. Under "Inputs" the runs of
  // dashes are 0–12 and 14–20, so the first run joins the first two columns and the text goes in
  // the first of them. A span line applies only to the row just above it: after "Mean" the dashes
  // join the last two columns, and "Leith", already finished when "Mean" began, keeps its three
  // cells.
  const Case cases[] = {
      {"a header across two columns above their own headers",
       "=====  =====  ======\n   Inputs     Output\n------------  ------\n  A      B    A or B\n"
       "=====  =====  ======\nFalse  False  False\nTrue   False  True\n=====  =====  ======\n",
       "| Inputs |       | Output |\n| ------ | ----- | ------ |\n| A      | B     | A or B |\n"
       "| False  | False | False  |\n| True   | False | True   |"},
      {"a header across every column, and a body row whose last two are one",
       "=====  =====  =====\nSpring tides\n-------------------\nPort   High   Low\n"
       "=====  =====  =====\nLeith  4.1    0.9\nMean   both alike\n-----  ------------\n"
       "Wick   2.9    0.4\n=====  =====  =====\n",
       "| Spring tides |            |     |\n| ------------ | ---------- | --- |\n"
       "| Port         | High       | Low |\n| Leith        | 4.1        | 0.9 |\n"
       "| Mean         | both alike |     |\n| Wick         | 2.9        | 0.4 |"},
      {"spans over text of more bytes than columns",
       "======  ====  ====\nGröße   Maße\n------  ----------\nZoë     日本  é\n"
       "======  ====  ====\n",
       "| Größe | Maße  |     |\n| ------- | ------ | --- |\n| Zoë    | 日本 | é  |"},
  };
  ExpectAsDocutilsReadsThem(cases);
  // Dashes that keep to no column's edges are a row's text (docutils refuses the table).
  EXPECT_EQ(Rst("=====  =====\nMark   Note\n=====  =====\n---    ---\n=====  =====\n"),
            "| Mark | Note |\n| ---- | ---- |\n| ---  | ---  |");
}

// Tables in a block quote, a list item or a directive's body are tables;
// in a literal block or a code directive they are code.
TEST(RstReader, IndentedTablesAreTablesOutsideCode) {
  // A table outside a directive moves to the left margin, since four spaces would make it code in
  // Markdown. Inside a note it keeps its indent, so that the note still takes it as body and puts
  // "> " before each line. A double colon or a code directive marks all deeper lines as literal,
  // and the table pass then copies them untouched. The caption is placed above the table with its
  // inline markup still in it.
  const Case cases[] = {
      {"the table directive's table under its caption",
       ".. table:: Spring *ranges*\n   :widths: auto\n\n   =====  =====\n   Port   Range\n"
       "   =====  =====\n   Leith  4.1\n   =====  =====\n",
       "Spring *ranges*\n\n| Port  | Range |\n| ----- | ----- |\n| Leith | 4.1   |"},
      {"the table directive without a caption",
       ".. table::\n\n   +------+-----+\n   | a    | b   |\n   +======+=====+\n   | c    | d   |\n"
       "   +------+-----+\n",
       "| a   | b   |\n| --- | --- |\n| c   | d   |"},
      {"a table in a block quote",
       "Quoted:\n\n    +------+-----+\n    | e    | f   |\n    +------+-----+\n",
       "Quoted:\n\n| e   | f   |\n| --- | --- |"},
      {"a table in a list item", "- item\n\n  ==  ==\n  x   y\n  ==  ==\n",
       "- item\n\n| x   | y   |\n| --- | --- |"},
      {"a table in a note",
       ".. note:: Ranges below.\n\n   =====  =====\n   Port   Range\n   =====  =====\n"
       "   Wick   2.9\n   =====  =====\n\nAfter.",
       "> **Note:** Ranges below.\n> \n> | Port | Range |\n> | ---- | ----- |\n"
       "> | Wick | 2.9   |\n\nAfter."},
      {"a table in a literal block is code",
       "Written as::\n\n   =====  =====\n   a      b\n   =====  =====\n",
       "Written as:\n\n```\n=====  =====\na      b\n=====  =====\n```"},
      {"a table in a code directive is code",
       ".. code-block:: rst\n\n   +---+\n   | g |\n   +---+\n",
       "```rst\n\n+---+\n| g |\n+---+\n```"},
  };
  ExpectAsDocutilsReadsThem(cases);
}

// What reference documentation holds around code and options: its literal
// blocks whole, whatever their lines look like, and nothing made code or glued
// together that docutils reads as headings, tables and text.
TEST(RstReader, KeepsCodeAndHeadingsOfReferenceDocumentation) {
  // The block under "Diagram::" starts with an indent of six but is cut by three, its smallest, so
  // the box keeps its shape. The tildes left from the titles are escaped because three of them
  // would open a fence in Markdown and turn everything after them into code. A footnote that holds
  // a table or a code block cannot be folded into a sentence, so its references become plain "[1]"
  // and the note stays as a block. A field with nothing after it must end on its own line and not
  // take the heading or table that follows as its value.
  const Case cases[] = {
      {"directive lines in a literal block are code",
       "Write it like this::\n\n   .. note:: Keep it short.\n\n   .. image:: pic.png\n"
       "      :alt: a picture\n\n   .. class:: spam\n\nAfter.\n",
       "Write it like this:\n\n```\n.. note:: Keep it short.\n\n.. image:: pic.png\n"
       "   :alt: a picture\n\n.. class:: spam\n```\n\nAfter."},
      {"a literal block runs on under its least indented line",
       "Diagram::\n\n      +---+\n      | a |\n   +--+---+\n   | b    |\n   +------+\n\nText.\n",
       "Diagram:\n\n```\n   +---+\n   | a |\n+--+---+\n| b    |\n+------+\n```\n\nText."},
      {"titles under tildes in unknown directives open no code",
       "Options\n=======\n\n.. confval:: x\n\n   Sub\n   ~~~\n\n   About x.\n\n"
       ".. confval:: y\n\n   Other\n   ~~~~~\n\n   About y.\n\nLater\n=====\n\n"
       ".. code-block:: sh\n\n   make\n",
       "# Options\n\nSub\n\\~~~\n\nAbout x.\n\nOther\n\\~~~~~\n\nAbout y.\n\n# Later\n\n"
       "```sh\n\nmake\n```"},
      {"a table caption on two lines, and the whole table under it",
       ".. table:: Font packages for standard fonts\n           (cf. the guide)\n"
       "   :widths: auto\n\n   ======  ====\n   Font    Pkg\n   ======  ====\n"
       "   Times   ptm\n   ======  ====\n",
       "Font packages for standard fonts (cf. the guide)\n\n| Font  | Pkg |\n"
       "| ----- | --- |\n| Times | ptm |"},
      {"footnotes holding a table or a literal block stay where they are written",
       "See [1]_ and [2]_.\n\n.. [1] The sizes:\n\n   ===  ===\n   S    10\n   ===  ===\n\n"
       ".. [2] Run::\n\n      make all\n\n   then wait.\n\nAfter.\n",
       "See [1] and [2].\n\n[1] The sizes:\n\n| S   | 10  |\n| --- | --- |\n\n[2] Run:\n\n"
       "```\nmake all\n```\n\nthen wait.\n\nAfter."},
      {"fields without a value leave the heading and table after them alone",
       ".. function:: f()\n   :noindex:\n\nNext\n====\n\n:no-value:\n\n===  ===\na    b\n"
       "===  ===\n",
       "**noindex:**\n\n# Next\n\n**no-value:**\n\n| a   | b   |\n| --- | --- |"},
  };
  ExpectAsDocutilsReadsThem(cases);
}

// The documents written as documentation and as pandoc writes reST: the same
// headings, cells and code as docutils finds.
TEST(RstReader, FixturesReadAsDocutilsReadsThem) {
  // No wanted Markdown is kept for these documents, so a change in the output that leaves the
  // outline alone passes here; exact wording is held by the short cases.
  for (const char* name : {"guide.rst", "sample.rst"}) {
    const std::string source = testing::ReadFixture(name);
    const std::string md = Rst(source);
    EXPECT_TRUE(base::IsValidUtf8(md)) << name;
    // Compared per file, so a mismatch names the fixture it came from.
    EXPECT_EQ(testing::Outline("gfm", md), testing::Outline("rst", source)) << name;
  }
}

// Underscores and backticks that docutils reads as text.
TEST(RstReader, LeavesTextThatIsNoReferenceAlone) {
  // The last case is the counterweight to the others: with targets present, "Name_." and "Anon__!"
  // must still become links, the punctuation staying outside them. A rule that simply ignored
  // underscores next to punctuation would pass the first two cases and fail this one.
  const Case cases[] = {
      {"a dunder name after a dot", "Read obj.__dict__ and cls.__init__().",
       "Read obj.__dict__ and cls.__init__()."},
      {"role content that starts with an underscore",
       "Use :class:`_orm.Mapped` with :class:`_orm.relationship` and\n:func:`_sql.select`.",
       "Use _orm.Mapped with _orm.relationship and\n_sql.select."},
      {"a reference still ends before punctuation",
       "`Home`_, Name_. and Anon__!\n\n"
       ".. _home: http://127.0.0.1/home\n.. _name: http://127.0.0.1/name\n__ http://127.0.0.1/anon",
       "[Home](http://127.0.0.1/home), [Name](http://127.0.0.1/name). and "
       "[Anon](http://127.0.0.1/anon)!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rst(c.source), c.want) << c.name;
}

// Any ASCII punctuation character over or under a title makes a style.
TEST(RstReader, AnyPunctuationAdornsATitle) {
  // Each list uses six styles, which fills the levels Markdown has. "Next section" repeats the
  // exclamation marks and must go back to level 2, which shows that the style was remembered and
  // not just counted on. The first title in brackets has an overline as well.
  const Case cases[] = {
      {"dots, exclamation marks, dollars, percent signs, ampersands, parentheses",
       "Chapter\n.......\n\nSection\n!!!!!!!\n\nPart\n$$$$\n\nPiece\n%%%%%\n\nBit\n&&&\n\n"
       "Crumb\n(((((\n\nNext section\n!!!!!!!!!!!!\n",
       "# Chapter\n\n## Section\n\n### Part\n\n#### Piece\n\n##### Bit\n\n###### Crumb\n\n"
       "## Next section"},
      {"closing parentheses, commas, slashes, semicolons, question marks, at signs",
       "One\n)))\n\nTwo\n,,,\n\nThree\n/////\n\nFour\n;;;;\n\nFive\n?????\n\nSix\n@@@\n",
       "# One\n\n## Two\n\n### Three\n\n#### Four\n\n##### Five\n\n###### Six"},
      {"brackets over and under, backslashes, braces, bars",
       "[[[[[\nOne\n[[[[[\n\nTwo\n\\\\\\\\\\\\\n\nThree\n]]]]]\n\nFour\n{{{{\n\nFive\n|||||\n\n"
       "Six\n}}}\n",
       "# One\n\n## Two\n\n### Three\n\n#### Four\n\n##### Five\n\n###### Six"},
  };
  // Each document alone: one's title styles say nothing of another's.
  for (const Case& c : cases)
    ExpectAsDocutilsReadsThem({&c, 1});
}

TEST(RstReader, ReadsAnyLineEndsAndEmptyInput) {
  const std::string unix_doc = "Title\n=====\n\n.. note:: n\n   more\n\ntext::\n\n  code\n";
  std::string windows_doc, mac_doc;
  // The same document is rewritten with "\r\n" and with a lone "\r", so the three differ only in
  // their line ends.
  for (char c : unix_doc) {
    windows_doc += c == '\n' ? std::string("\r\n") : std::string(1, c);
    mac_doc += c == '\n' ? '\r' : c;
  }
  // These two only require agreement with the "\n" form; the exact comparison after them fixes
  // what all three must give.
  EXPECT_EQ(Rst(windows_doc), Rst(unix_doc));
  EXPECT_EQ(Rst(mac_doc), Rst(unix_doc));
  EXPECT_EQ(Rst(unix_doc), "# Title\n\n> **Note:** n\n> more\n\ntext:\n\n```\ncode\n```");
  EXPECT_EQ(Rst(""), "");
  // Lines of blanks alone give an empty result, with no line ends left over, just as no input
  // does.
  EXPECT_EQ(Rst(" \n\t\r\n"), "");
}

TEST(RstReader, RefusesOutputPastTheBoundInsteadOfFillingMemory) {
  // A footnote, a target and a code fence of 1 MiB each, named a hundred times.
  const std::string big(1 << 20, 'x');
  // Each source defines its 1 MiB text once, so the input itself stays small and only the repeated
  // uses make the output large.
  std::string notes = ".. [n] " + big + "\n";
  std::string links = ".. _t: " + big + "\n";
  std::string fences = "```\n" + big + "\n\n```\n";
  // A hundred uses of 1 MiB come to 100 MiB, well over the 64 MiB bound, while each use adds only
  // a few bytes to the source.
  for (int i = 0; i < 100; ++i) {
    notes += "[n]_ ";
    links += "`t`_ ";
    fences += "<<<RSTCODE_0>>>";
  }
  // The whole result must be the message, with no part of the converted text before it.
  for (const std::string& source : {notes, links, fences})
    EXPECT_EQ(Rst(source), "error: rst reader: output larger than 64 MiB");
}

}  // namespace
}  // namespace docreader
