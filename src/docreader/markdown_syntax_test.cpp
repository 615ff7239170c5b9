// Markdown that every reader writes: a GFM reader (pandoc) must read it back
// as the document's own structure.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

// The headings pandoc finds in `md` read as GitHub Markdown.
std::vector<std::string> GfmHeadings(const std::string& md) {
  const std::string html = testing::RunProgram("pandoc -f gfm -t html", md);
  static const std::regex kHeading("<h[1-6][^>]*>([^<]*)</h[1-6]>");
  std::vector<std::string> headings;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), kHeading);
       it != std::sregex_iterator(); ++it)
    headings.push_back((*it)[1]);
  return headings;
}

// Code that holds a fence of its own must not close the block early: every
// heading after it is still a heading, and none inside it becomes one.
TEST(MarkdownSyntax, CodeBlocksHoldingFencesStayWhole) {
  const struct {
    const char* name;
    const char* ext;
    std::string source;
  } cases[] = {
      {"HTML pre with fences of three and four backticks", ".html",
       "<h1>One</h1><pre><code>```\n# not a heading\n````\n</code></pre><h2>Two</h2>"
       "<p>text</p><h2>Three</h2>"},
      {"HTML pre of backticks only", ".html", "<h1>One</h1><pre>```</pre><h2>Two</h2>"},
      {"reStructuredText code directive", ".rst",
       "One\n===\n\n.. code-block:: markdown\n\n   ```python\n   # not a heading\n   ```\n\n"
       "Two\n---\n\ntext\n\nThree\n-----\n"},
      {"reStructuredText literal block", ".rst",
       "One\n===\n\nExample::\n\n   ```\n   # not a heading\n\nTwo\n---\n\nThree\n-----\n"},
      {"reStructuredText paragraph ending in a literal that ends in a backtick", ".rst",
       "One\n===\n\nThe mark is ``a```\n\n.. code-block:: sh\n\n   echo ``b``\n\n"
       "Two\n---\n\nUse ``c`` too.\n\nThree\n-----\n"},
      {"reStructuredText as pandoc writes code ending in a backtick", ".rst",
       testing::RunProgram("pandoc -f markdown -t rst",
                           "# One\n\nThe mark is `` a` ``\n\n```sh\necho hi\n```\n\n"
                           "## Two\n\nUse `b` too.\n\n## Three\n")},
      {"reStructuredText field without text before a code block", ".rst",
       "One\n===\n\n:Example:\n\n.. code-block:: sh\n\n   ls ``x``\n\nTwo\n---\n\nThree\n-----\n"},
      {"reStructuredText titles under tildes and backticks in directives, and a transition", ".rst",
       "One\n===\n\n.. confval:: a\n\n   Sub\n   ~~~\n\n.. confval:: b\n\n   Sub\n   ```\n\n"
       "Two\n---\n\ntext\n\n~~~~~~~~\n\nmore\n\nThree\n-----\n"},
      {"reStructuredText code whose language holds a backtick", ".rst",
       "One\n===\n\n.. code-block:: a`b\n\n   x\n\nTwo\n---\n\nThree\n-----\n"},
      {"HTML code whose language holds a backtick", ".html",
       "<h1>One</h1><pre><code class=\"language-a`b\">~~~\nx</code></pre><h2>Two</h2>"
       "<h2>Three</h2>"},
      {"LaTeX text and \\texttt that begin a line with backticks", ".latex",
       "\\section{One}\n```Hi,' she said''\n\n\\texttt{`} is a backtick\n\\section{Two}\ntext\n"
       "\\section{Three}\n"},
      {"LaTeX verbatim", ".latex",
       "\\section{One}\n\\begin{verbatim}\n```\n# not a heading\n\\end{verbatim}\n"
       "\\section{Two}\ntext\n\\section{Three}\n"},
  };
  for (const auto& c : cases) {
    const std::string md = testing::Md(c.ext, c.source);
    EXPECT_TRUE(base::IsValidUtf8(md)) << c.name;
    std::vector<std::string> want = {"One", "Two", "Three"};
    if (std::string_view(c.name).ends_with("backticks only")) want.pop_back();
    EXPECT_EQ(GfmHeadings(md), want) << c.name << "\n" << md;
  }
}

// A line that begins with three backticks is a fence only when no backtick
// follows them on the line: a code span that opens a line keeps its code,
// and text that only looks like a fence's start stays text.
TEST(MarkdownSyntax, OnlyLinesThatOpenAFenceAreEscaped) {
  const std::string md =
      testing::Md(".latex", "\\texttt{a``b} starts this line.\n\n```Hi,' she said''\n");
  EXPECT_EQ(testing::RunProgram("pandoc -f gfm -t html", md),
            "<p><code>a``b</code> starts this line.</p>\n<p>```Hi,' she said''</p>\n")
      << md;
}

// Typed text that Markdown would read as a list item, heading, quote, rule or
// fence stays the paragraph it was in every reader that writes paragraphs.
TEST(MarkdownSyntax, ParagraphTextThatReadsAsSyntaxIsEscaped) {
  const std::vector<std::string> texts = {"* not a bullet",
                                          "- not a bullet",
                                          "+ not a bullet",
                                          "1. not an item",
                                          "2) not an item",
                                          "# not a heading",
                                          "> not a quote",
                                          "***",
                                          "___",
                                          "---",
                                          "```not a fence",
                                          "~~~ nor this",
                                          "3 * 4 - 2 stays"};
  std::string docx, odt, rtf, fb2, html, want;
  for (const std::string& t : texts) {
    std::string escaped;  // for the XML formats and the HTML pandoc writes
    for (char c : t)
      escaped += c == '>' ? "&gt;" : std::string(1, c);
    docx += "<w:p><w:r><w:t xml:space=\"preserve\">" + escaped + "</w:t></w:r></w:p>";
    odt += "<text:p>" + escaped + "</text:p>";
    rtf += t + "\\par ";
    fb2 += "<p>" + escaped + "</p>";
    html += "<p>" + escaped + "</p>";
    want += "<p>" + escaped + "</p>\n";
  }
  const struct {
    const char* ext;
    std::string document;
  } readers[] = {
      {".docx", testing::Zip({{"word/document.xml",
                               // The readers go by element names, not namespaces.
                               "<w:document xmlns:w=\"urn:test:wordprocessingml\"><w:body>" + docx +
                                   "</w:body></w:document>"}})},
      {".odt",
       testing::Zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                     {"content.xml",
                      "<office:document-content xmlns:office=\"urn:oasis:names:tc:"
                      "opendocument:xmlns:office:1.0\" xmlns:text=\"urn:oasis:names:tc:"
                      "opendocument:xmlns:text:1.0\"><office:body><office:text>" +
                          odt + "</office:text></office:body></office:document-content>"}})},
      {".rtf", "{\\rtf1\\ansi " + rtf + "}"},
      {".fb2", "<FictionBook xmlns=\"urn:test:fictionbook\"><body><section>" + fb2 +
                   "</section></body></FictionBook>"},
      {".html", "<body>" + html + "</body>"},
  };
  for (const auto& r : readers) {
    const std::string md = testing::Md(r.ext, r.document);
    EXPECT_EQ(testing::RunProgram("pandoc -f gfm -t html", md), want) << r.ext << "\n" << md;
  }
}

}  // namespace
}  // namespace docreader
