/*
 * Compares whole Markdown strings for text, CSV, TSV and HTML input. Md takes a file extension and
 * the content, and for ".html" goes through the HTML reader; Base calls ConvertHTML, which turns
 * on tables but not strikethrough, so the same input given to both shows where the two routes
 * part. A failure comes back as text that starts with "error: ", which lets refusals be compared
 * like results. The larger tests loop over a table of cases and print the input of a row that
 * fails.
 */
#include <gtest/gtest.h>

#include "docreader/docreader.h"
#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

using testing::Md;

// Errors carry no "html reader: " prefix here, because that is added by the reader class, which
// this call bypasses.
std::string Base(const std::string& html) {
  auto md = ConvertHTML(html);
  return md.ok() ? *md : "error: " + md.error().message();
}

TEST(DocReaderPassThrough, TextAndMarkdownComeBackTrimmedOnly) {
  EXPECT_EQ(Md(".txt", "  hello\n\n"), "hello");
  // Only the outer blank space may go: the indent of four, the two trailing spaces and the tab all
  // carry meaning in Markdown.
  EXPECT_EQ(Md(".md", "\n# T\n\n    code  \n\ttab  \nend\n\n"), "# T\n\n    code  \n\ttab  \nend");
  EXPECT_EQ(Md(".log", "a\r\nb\r\n"), "a\r\nb");
}

// Text that declares no character set comes back as UTF-8 whatever it was
// written in, as CSV and TSV do.
TEST(DocReaderPassThrough, TextInOtherCharacterSetsBecomesUtf8) {
  const struct {
    const char* ext;
    // A std::string, because UTF-16 input holds zero bytes that would end a C string early; those
    // rows pass their length of 6. The CSV literal is split after \xDF, or the "e" would be read
    // as one more hex digit.
    std::string in;
    // CSV and TSV columns are filled by UTF-8 bytes, not letters: "Köln" has four letters but five
    // bytes, and so needs no padding above five dashes.
    const char* want;
  } cases[] = {
      {".txt", "caf\xC3\xA9 \xE2\x82\xAC", "café €"},       // UTF-8 as it is
      {".txt", "caf\xE9 \x80 na\xEFve", "café € naïve"},    // Windows-1252
      {".text", "\xEF\xBB\xBFhi \xFF", "hi \xEF\xBF\xBD"},  // a UTF-8 mark, a stray byte
      {".log", std::string("\xFF\xFEh\0\xE9\0", 6), "hé"},  // UTF-16, little end first
      {".md", std::string("\xFE\xFF\0h\0\xE9", 6), "hé"},   // UTF-16, big end first
      {".csv",
       "Ort,Stra\xDF"
       "e\nK\xF6ln,Ring",
       "| Ort   | Straße |\n| ----- | ------- |\n| Köln | Ring    |"},
      {".tsv", "a\tb\n\x93q\x94\t1", "| a       | b   |\n| ------- | --- |\n| “q” | 1   |"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Md(c.ext, c.in), c.want) << c.ext << " " << c.in;
  EXPECT_EQ(Md(".markdown", " \n\t "), "");
}

TEST(DocReaderHtml, BlocksAndInlineMarkup) {
  const struct {
    // Some inputs leave out end tags on purpose: an unclosed bold element is opened again in the
    // next paragraph, so both parts come out bold.
    const char* html;
    // Escapes depend on position: "1." gets a backslash at the start of a paragraph, where it
    // would begin a list, but not in mid-sentence. Fences outgrow their content, so code holding
    // three backticks gets four. Continued list text is indented to the marker's width: "10. "
    // takes four columns, hence four spaces before "more".
    const char* want;
  } cases[] = {
      {"<h2>Two</h2><p>Text</p>", "## Two\n\nText"},
      {"<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul>", "- a\n- b\n  - c"},
      {"<ol start=\"9\"><li>nine</li><li><p>ten</p><p>more</p></li></ol>",
       "9. nine\n10. ten\n\n    more"},
      {"<p>a <b> bold </b>word and <em>it</em>.</p>", "a **bold** word and *it*."},
      {"<p><strong><b>twice</b></strong></p>", "**twice**"},
      {"<p>x<strong> </strong>y</p>", "x y"},
      {"<p><a href=\"/a b(c)\" title='say \"hi\"'>link</a> <a href=\"\">empty</a> "
       "<a href=\"x\"></a> <a name=\"n\">anchor</a></p>",
       "[link](/a%20b\\(c\\) \"say \\\"hi\\\"\") [empty]() [](x) anchor"},
      {"<p><img src=\"i.png\" alt=\"A [pic]\"><img alt=\"no src\"></p>", "![A \\[pic\\]](i.png)"},
      {"<p>use <code>a`b</code> and <code> x </code></p>", "use ``a`b`` and `x`"},
      {"<pre><code class=\"language-go\">x := 1\n\n```\n</code></pre>",
       "````go\nx := 1\n\n```\n````"},
      {"<blockquote><p>q1</p><p>q2</p></blockquote>", "> q1\n>\n> q2"},
      {"<p>one<br>two<br></p><hr>", "one  \ntwo\n\n* * *"},
      {"<p>#1 is not 1. a heading</p><p>1. no</p><p>- no</p><p>+ no</p><p>> no</p>",
       "#1 is not 1. a heading\n\n1\\. no\n\n\\- no\n\n\\+ no\n\n\\> no"},
      {"<p># hash</p><p>===</p><p>2024) year</p>", "\\# hash\n\n\\===\n\n2024\\) year"},
      {"<p>*a* _b_ snake_case \\ `c` [d] &amp;amp; &lt;tag&gt; 3 < 4</p>",
       "\\*a\\* \\_b\\_ snake_case \\\\ \\`c\\` \\[d\\] \\&amp; \\<tag> 3 < 4"},
      {"<head><title>T</title><style>p{}</style></head><body><script>x()</script>"
       "<p>kept</p><!-- gone --><noscript>no script</noscript></body>",
       "kept\n\nno script"},
      {"<div>loose <span>inline</span><div>block</div>tail</div>", "loose inline\n\nblock\n\ntail"},
      {"<h3>Issue #</h3><h1>#</h1><h4>A<br>B</h4>", "### Issue \\#\n\n# \\#\n\n#### A B"},
      {"<p>\n  spaced \t\n out  </p>", "spaced out"},
      {"<p><i>a</i><i>b</i></p>", "*a**b*"},
      {"<ul><li></li><li>x</li></ul>", "-\n- x"},
      {"<p>unclosed <b>bold<p>next", "unclosed **bold**\n\n**next**"},
      {"<font>a<p>b</p><p>c</p></font><a href=\"u\"><h2>T</h2></a>", "a\n\nb\n\nc\n\n## [T](u)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Md(".html", c.html), c.want) << c.html;
}

TEST(DocReaderHtml, TablesEverywhereStrikethroughOnlyInTheHtmlReader) {
  const std::string table =
      "<table><caption>Cap</caption><thead><tr><th>Name</th><th align=right>Qty</th></tr></thead>"
      "<tbody><tr><td>apple | pear</td><td>3</td></tr><tr><td colspan=2>wide</td></tr>"
      "<tr><td>Ü<br>x</td></tr></tbody></table>";
  // The caption becomes a paragraph above the table. The pipe inside a cell is escaped, or it
  // would end the cell, and the backslash counts towards the column's width of 13. A line break
  // turns into a space, since a row must stay on one line, and short rows are filled with empty
  // cells.
  EXPECT_EQ(Md(".html", table),
            "Cap\n\n"
            "| Name          | Qty |\n"
            "| ------------- | --: |\n"
            "| apple \\| pear | 3   |\n"
            "| wide          |     |\n"
            "| Ü x           |     |");
  EXPECT_EQ(Base(table), Md(".html", table)) << "a book's tables are tables too";

  const std::string struck = "<p><s>old</s> <del>gone</del> <strike>x</strike> a~b</p>";
  EXPECT_EQ(Md(".html", struck), "~~old~~ ~~gone~~ ~~x~~ a\\~b");
  // With strikethrough off, a tilde has no special meaning, so "a~b" needs no backslash, unlike
  // the line above.
  EXPECT_EQ(Base(struck), "old gone x a~b");
  EXPECT_EQ(Base("<ul><li>a</li></ul><h2>T</h2>"), "- a\n\n## T");
}

// What real pages hold beyond paragraphs: cells that span rows stay under
// their headings; text for pages without scripts, form choices and buttons
// are text; a formula reads as its text; a link around a heading or a card
// links its text.
TEST(DocReaderHtml, WhatPagesHoldBesideParagraphs) {
  const struct {
    const char* html;
    // A cell that spans rows shows its text once and leaves empty cells below, so "b" stays in the
    // second column. A span of three over two rows adds no third row. Inline links can't hold
    // blocks, so a link around a card is repeated inside each block.
    const char* want;
  } cases[] = {
      {"<table><tr><th colspan=2>Site</th><th>m</th></tr><tr><td rowspan=2>West</td><td>a</td>"
       "<td>1</td></tr><tr><td>b</td><td>2</td></tr><tr><td>East</td><td>c</td><td>3</td></tr>"
       "</table>",
       "| Site |     | m   |\n| ---- | --- | --- |\n| West | a   | 1   |\n|      | b   | 2   |\n"
       "| East | c   | 3   |"},
      {"<table><tr><td rowspan=3 colspan=2>big</td><td>x</td></tr><tr><td>y</td></tr></table>",
       "| big |     | x   |\n| --- | --- | --- |\n|     |     | y   |"},
      {"<noscript><p>Turn on scripts</p></noscript>", "Turn on scripts"},
      {"<form><label>Size <select><option>Small</option><option>Large</option></select></label>"
       "<button>Order</button></form>",
       "Size Small Large Order"},
      {"<p>so <math><mi>m</mi><mo>=</mo><mi>n</mi></math>.</p>", "so m = n."},
      {"<p><math><msup><mi>x</mi><mn>2</mn></msup><mo>+</mo><mfrac><mi>a</mi><mrow><mi>b</mi>"
       "<mo>+</mo><mn>1</mn></mrow></mfrac><mo>&#x2212;</mo><msqrt><mi>y</mi></msqrt></math></p>",
       "x^2 + a/(b + 1) \u2212 \u221Ay"},
      {"<p><math alttext=\"E=mc^2\"><semantics><annotation>E=mc^2</annotation></semantics>"
       "</math></p>",
       "E=mc^2"},
      {"<p><math><msub><mi>a</mi><mi>i</mi></msub></math></p>", "a_i"},
      {"<a href=\"/c\"><div><h3>Card</h3><p>Teaser</p></div></a>",
       "### [Card](/c)\n\n[Teaser](/c)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Md(".html", c.html), c.want) << c.html;
}

TEST(DocReaderHtml, MalformedHtmlIsRepairedNotRefused) {
  // Outside a list or table, the item gets no bullet and the cell no pipes; end tags that match
  // nothing open are dropped.
  EXPECT_EQ(Md(".html", "<p>a<li>b</p></div></span><td>c"), "a\n\nb\n\nc");
  // A "<" with no letter after it is text, an unknown entity keeps its letters, and a tag cut off
  // by the end of input vanishes.
  EXPECT_EQ(Md(".html", "<<<>>> &bogus; <p"), "<<<>>> \\&bogus;");
  EXPECT_EQ(Md(".html", ""), "");
  // Here FF FE is not taken as a UTF-16 mark as it is for ".log": each invalid byte becomes one
  // U+FFFD.
  EXPECT_EQ(Md(".html", "\xFF\xFE<p>bad\xC3 bytes</p>"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\n\nbad\xEF\xBF\xBD bytes");
}

TEST(DocReaderHtml, DeepNestingIsRefusedBeforeParsing) {
  std::string deep;
  for (int i = 0; i < 10000; ++i)
    deep += "<div>";
  deep += "x";
  EXPECT_EQ(Md(".html", deep), "error: html reader: elements nested deeper than 512");
  EXPECT_EQ(Base(deep), "error: elements nested deeper than 512");
  // One byte over the limit and without a single tag, so only the size can be the cause.
  EXPECT_EQ(Base(std::string((32 << 20) + 1, 'x')), "error: document larger than 32 MiB");

  // Formatting elements left open are re-opened in every new paragraph; a
  // few kilobytes of them would make the parser build millions of elements.
  std::string reopened;
  // Differing ids keep the entries from counting as equal, so each paragraph adds one to the
  // active list although its end tag empties the open one. At the 511th, 2 open and 511 active
  // make 513, over 512.
  for (int i = 0; i < 2000; ++i)
    reopened += "<p><b id=" + std::to_string(i) + ">x</p>";
  EXPECT_EQ(Md(".html", reopened), "error: html reader: elements nested deeper than 512");

  // Closed elements, implied ends and equal formatting elements cost nothing.
  std::string wide;
  // The end tag of the outer element clears all five open elements, and equal bold entries stop at
  // three, so the estimate never passes 8.
  for (int i = 0; i < 2000; ++i)
    wide += "<div><p>a<li>b<b>c<td>d</div>";
  // Searching backwards from position 0 tests only the start of the string, so this checks
  // acceptance, not the output.
  EXPECT_EQ(Md(".html", wide).rfind("error", 0), std::string::npos);
  std::string same;
  for (int i = 0; i < 2000; ++i)
    same += "<p><b>x</p>";
  EXPECT_EQ(Md(".html", same).rfind("error", 0), std::string::npos);
  std::string nested;
  // These stay open, but 300 is under the limit; the plain containers leave no mark in the result.
  for (int i = 0; i < 300; ++i)
    nested += "<div>";
  EXPECT_EQ(Md(".html", nested + "deep"), "deep");
}

}  // namespace
}  // namespace docreader
