/*
 * Checks the Markdown that LaTeX input turns into, mostly byte for byte against literal text.
 * Hand-written snippets run through one helper and are compared in loops over tables of cases.
 * Other tests have pandoc or rst2latex generate the LaTeX from a Markdown or reStructuredText
 * source, convert it back, and compare the outline a GFM reader finds in the result with the
 * outline of that source, so those programs must be installed. The tests share no state and can
 * run in any order. The last ones feed input built to blow up in size or nesting depth.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "docreader/testing/test_util.h"

namespace docreader {
namespace {

// Converts `source` as if it were the content of a .tex file. A refusal comes back as ordinary
// text starting with "error:", as the test of the output bound relies on, so one string comparison
// covers both success and failure.
std::string Tex(const std::string& source) {
  return testing::Md(".tex", source);
}

using testing::Case;

TEST(LatexReader, RewritesTheCommandsItKnows) {
  // Wanted texts are exact, down to leftover blanks: a comment loses everything from its percent
  // sign up to the line feed but not the line feed itself, so "50% done" becomes "50" and a line
  // that is all comment leaves an empty line. The title case also fixes an order of steps: four
  // line feeds stand between "C" and "## S", which a collapse run after the title block is added
  // would cut to two.
  const Case cases[] = {
      {"title block before the body; blank lines collapse before it is put in front",
       "\\documentclass{article}\n\\title{A}\n\\author{B}\n\\date{C}\n\\begin{document}\n"
       "\\maketitle\n\\section{S}\n\\end{document}\n",
       "# A\n\n*B*\n\nC\n\n\n\n## S"},
      {"without \\begin{document} the preamble stays, but for its set-up commands",
       "\\documentclass{article}\nText.", "Text."},
      {"everything from \\end{document} on is dropped", "A\n\\end{document}\nB\n\\end{document}",
       "A"},
      {"inline commands",
       "\\textbf{x} \\textit{y} \\emph{z} \\texttt{t} \\underline{u} \\textsc{s} \\href{u}{t} "
       "\\url{u}",
       "**x** *y* *z* `t` *u* s [t](u) <u>"},
      {"an argument may hold braced groups", "\\textbf{a \\emph{b} c}", "**a *b* c**"},
      {"footnote in parentheses after a space", "Word\\footnote{A note.}.", "Word (A note.)."},
      {"sectioning, starred or not",
       "\\chapter{C}\n\\section*{S}\n\\subsection{T}\n\\subsubsection{U}\n\\paragraph{P} text",
       "# C\n\n## S\n\n### T\n\n#### U\n\n##### P\n text"},
      {"math passes as it is",
       "Area $x^{2}$ and $$\\frac{a}{b}$$, \\(a_{i}\\) or \\[ \\sqrt{2} \\] "
       "costs \\$5",
       "Area $x^{2}$ and $$\\frac{a}{b}$$, $$a_{i}$$ or $$\\sqrt{2}$$ costs \\$5"},
      {"comments end at the line feed; an escaped percent sign is text",
       "50% done\n% whole line\n100\\% sure % but not this\nnext", "50\n\n100% sure \nnext"},
      {"quotation lines trimmed and quoted",
       "\\begin{quote}\n  First line\n\n  "
       "second\n\\end{quote}\n\\begin{quotation}x\\end{quotation}",
       "> First line\n> \n> second\n\n> x"},
      {"removed commands",
       "\\begin{figure}[h]\\centering Fig\\label{f} see \\ref{f}, \\cite{k} and \\eqref{e}"
       "\\end{figure}\n\\usepackage[utf8]{inputenc}\\input{ch1}"
       "\\tableofcontents\\newpage\\noindent "
       "\\Large Big \\small",
       "Fig see ,  and \n  Big"},
      {"logos keep their names, line breaks become line feeds",
       "\\LaTeX{} and \\TeX\\\\[2pt]next\\newline last", "LaTeX and TeX\nnext\n last"},
      {"four blank lines become one", "a\n\n\n\n\nb", "a\n\nb"},
      {"unknown commands give way to their arguments", "\\foo{bar}{baz} \\unknown[x] end",
       "barbaz  end"},
      {"unbalanced braces and an unclosed environment", "\\begin{itemize}\n\\item {open\n",
       "- open"},
      {"empty input", "", ""},
      {"text that is not UTF-8 passes as it stands", "\\textbf{\xff\xfe}", "**\xff\xfe**"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name is
  // printed because the loop gives one source line for all of them.
  for (const Case& c : cases)
    EXPECT_EQ(Tex(c.source), c.want) << c.name;
}

TEST(LatexReader, ConvertsListsLineByLine) {
  // Blanks before \item and after it go, so "  \item   b" becomes "2. b", while a continuation
  // line keeps its three leading spaces. With a single counter instead of a stack, the item after
  // an inner list is numbered 1 and not 3. The case with lost text proves only that the line is
  // dropped, since an item outside any list would be a bullet too.
  const Case cases[] = {
      {"itemize", "\\begin{itemize}\n\\item a\n\\item b\n\\end{itemize}", "- a\n- b"},
      {"enumerate", "\\begin{enumerate}\n  \\item a\n  \\item   b\n\\end{enumerate}", "1. a\n2. b"},
      {"nested lists get no indent; the one counter starts again after the inner list",
       "\\begin{enumerate}\n\\item a\n\\item b\n\\begin{itemize}\n\\item x\n\\end{itemize}\n"
       "\\item c\n\\end{enumerate}",
       "1. a\n2. b\n- x\n1. c"},
      {"an item outside any list is a bullet", "\\item lone", "- lone"},
      {"a begin or end with other text drops the whole line",
       "\\begin{itemize} lost\n\\item kept\n\\end{itemize} lost too\nafter", "- kept\nafter"},
      {"lines that are no item stay untrimmed",
       "\\begin{itemize}\n\\item a\n   more a\n\\end{itemize}", "- a\n   more a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tex(c.source), c.want) << c.name;
}

TEST(LatexReader, KeepsVerbatimBlocksAsTheyAre) {
  // The placeholder cases pin the order in which code comes back: block 0 first, then block 1, and
  // so on. With bodies "A<<<CODEBLOCK_1>>>" and "B<<<CODEBLOCK_0>>>", restoring block 0 brings a
  // second mention of block 1 into the text, and restoring block 1 then fills both places. The
  // mention of block 0 arrives after its turn and stays. The number must match exactly, so "00"
  // does not name block 0. The first case also shows the body being trimmed: the indent before
  // "if" is lost.
  const Case cases[] = {
      {"braces, backslashes and percent signs inside a fence",
       "Before\n\\begin{verbatim}\n  if (a) { b = \\x; } % not a comment?\n\\end{verbatim}\nAfter",
       "Before\n\n```\nif (a) { b = \\x; } % not a comment?\n```\n\nAfter"},
      {"listing options are part of the body, and the fence names no language",
       "\\begin{lstlisting}[language=C]\n\\textbf{x}\n\\end{lstlisting}",
       "```\n[language=C]\n\\textbf{x}\n```"},
      {"placeholder text in the input is replaced by the first block",
       "\\begin{verbatim}code\\end{verbatim}\n<<<CODEBLOCK_0>>> <<<CODEBLOCK_00>>> "
       "<<<CODEBLOCK_1>>>",
       "```\ncode\n```\n\n```\ncode\n``` <<<CODEBLOCK_00>>> <<<CODEBLOCK_1>>>"},
      {"placeholder text without a stored block stays", "<<<CODEBLOCK_0>>>", "<<<CODEBLOCK_0>>>"},
      {"a later block's placeholder inside a block is replaced; an earlier one's stays",
       "\\begin{verbatim}A<<<CODEBLOCK_1>>>\\end{verbatim}\\begin{verbatim}B<<<CODEBLOCK_0>>>"
       "\\end{verbatim}",
       "```\nA```\nB<<<CODEBLOCK_0>>>\n```\n```\n\n```\nB<<<CODEBLOCK_0>>>\n```"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tex(c.source), c.want) << c.name;
}

// What papers write that a rewrite of known commands alone would lose.
TEST(LatexReader, KeepsWhatPapersWrite) {
  // Code has to be recognised before the text is cut at \end{document}, or the first case would
  // end inside its \verb. In the table, an escaped ampersand is text, so "2\&3" is one cell, and a
  // \multicolumn over two columns gives its text plus one empty cell to keep the row's width.
  // Columns are padded to their longest cell, markup included ("**Port**" makes 8 dashes), and to
  // no less than 3.
  const Case cases[] = {
      {"\\end{document} inside code ends nothing",
       "\\begin{document}\nUse \\verb|\\end{document}| here.\n\\begin{verbatim}\n\\end{document}\n"
       "\\end{verbatim}\nLast part.\n\\end{document}\nafter the end",
       "Use `\\end{document}` here.\n\n```\n\\end{document}\n```\n\nLast part."},
      {"\\verb with other delimiters, backquotes inside", "\\verb+a`b+ and \\verb*!x!",
       "``a`b`` and `x`"},
      {"a table",
       "\\begin{table}[h]\\centering\n\\begin{tabular}{|l|r|}\\hline\n\\textbf{Port} & Range \\\\ "
       "\\hline\nLeith & 4.1 \\\\\nWick & 2\\&3 \\\\[2pt]\n\\multicolumn{2}{c}{Total} \\\\ "
       "\\hline\n\\end{tabular}\n\\caption{Spring ranges}\n\\end{table}",
       "| **Port** | Range |\n| -------- | ----- |\n| Leith    | 4.1   |\n| Wick     | 2&3   |\n"
       "| Total    |       |\n\nSpring ranges"},
      {"tabularx and booktabs rules",
       "\\begin{tabularx}{\\linewidth}{lX}\\toprule a & b\\\\\\midrule c & d\\\\\\bottomrule"
       "\\end{tabularx}",
       "| a   | b   |\n| --- | --- |\n| c   | d   |"},
      {"code inside a quotation stays inside it",
       "\\begin{quote}\nSaid:\n\\begin{verbatim}\nx = "
       "{1}\ny\n\\end{verbatim}\n\\end{quote}\nAfter.",
       "> Said:\n> \n> ```\n> x = {1}\n> y\n> ```\n\nAfter."},
      {"set-up commands go with their arguments, colours keep their text",
       "\\newcommand{\\R}{\\mathbb{R}}\\vspace{1em}\\includegraphics[width=3cm]{f.png}"
       "\\textcolor{red}{hot} \\hypertarget{id}{Anchor} \\ldots\\ 10~km \\{x\\}",
       "hot Anchor \u2026 10 km {x}"},
      {"an escaped dollar opens no formula", "costs \\$5 or \\$6 while $a$ holds",
       "costs \\$5 or \\$6 while $a$ holds"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tex(c.source), c.want) << c.name;
}

// Long tables as document converters write them: column specs with nested
// groups, a caption row, and a header given once for the first page and
// again for the pages after it.
TEST(LatexReader, ReadsLongtablesAsConvertersWriteThem) {
  // Column widths count bytes, not characters: "José" takes 5 bytes in UTF-8, so "Name" is padded
  // to 5 and "José" gets no padding at all. The right alignment asked for by "------:" does not
  // come through, as the wanted rules hold no colon. A longtable's caption goes above the table,
  // unlike a \caption that follows a tabular, which stays below it.
  const struct {
    const char* name;
    std::string markdown;  // what pandoc makes the LaTeX of
    std::string want;
  } made[] = {
      {"a table with a caption",
       "| Name | Score |\n|------|------:|\n| José | 3 |\n| Zoë | 10 |\n\n: Results of the trial\n",
       "Results of the trial\n\n| Name  | Score |\n| ----- | ----- |\n| José | 3     |\n"
       "| Zoë  | 10    |"},
      {"columns of relative widths",
       "| Name | A rather long description that makes pandoc give the columns relative widths |\n"
       "|------|-------------------------------------------------------------|\n| a | b |\n\n"
       ": Widths\n",
       "Widths\n\n"
       "| Name | A rather long description that makes pandoc give the columns relative widths |\n"
       "| ---- | ---------------------------------------------------------------------------- |\n"
       "| a    | b                                                                            |"},
      {"header cells of several lines, each a minipage of lines",
       "# Ports\n\n+----------+-----------+\n| Port\\    | Range\\    |\n| name     | in metres |\n"
       "+==========+===========+\n| Leith    | 4.1       |\n+----------+-----------+\n\n"
       ": Spring ranges\n\n## After\n",
       "# Ports\n\nSpring ranges\n\n| Port name | Range in metres |\n| --------- | --------------- "
       "|\n"
       "| Leith     | 4.1             |\n\n## After"},
  };
  for (const auto& c : made) {
    // Chapters first, so that each heading keeps its level through \chapter and \section.
    const std::string tex = testing::RunProgram(
        "pandoc -s --top-level-division=chapter -f markdown -t latex", c.markdown);
    // Without a longtable in the generated LaTeX the comparisons below would exercise some other
    // path. ASSERT leaves the whole test, so the hand-written cases further down are skipped as
    // well.
    ASSERT_NE(tex.find("\\begin{longtable}"), std::string::npos) << tex;
    const std::string md = Tex(tex);
    // The generated LaTeX is printed on failure because it depends on the installed pandoc: it
    // shows whether the input changed or the conversion did.
    EXPECT_EQ(md, c.want) << c.name << "\n" << tex;
    EXPECT_TRUE(base::IsValidUtf8(md)) << c.name;
    // A GFM reader finds the headings and cells pandoc read in the source.
    EXPECT_EQ(testing::Outline("gfm", md), testing::Outline("markdown", c.markdown)) << c.name;
  }
  // In the first case "*{2}{p{...}}" stands for two columns, which with the m and b columns makes
  // four. The rows before \endfirsthead become the header, and those up to \endhead, with their
  // "continued" line, are dropped; only when there is no first head does the \endhead row serve,
  // as in the second case. The bracketed short caption gives way to the full one.
  const Case cases[] = {
      {"every column spec form, a short caption, a foot",
       "\\begin{longtable}{@{}>{\\centering\\arraybackslash}m{2cm}<{\\hfill}b{1cm}"
       "*{2}{p{\\real{0.2}}}@{}}\n\\caption[Short]{Ports \\emph{by} range}\\\\\n\\hline\n"
       "Port & Range & A & B \\\\\n\\hline\n\\endfirsthead\n\\multicolumn{4}{c}{continued} \\\\\n"
       "Port & Range & A & B \\\\\n\\endhead\n\\hline\n\\endfoot\nLeith & 4.1 & x & y \\\\\n"
       "\\end{longtable}",
       "Ports *by* range\n\n| Port  | Range | A   | B   |\n| ----- | ----- | --- | --- |\n"
       "| Leith | 4.1   | x   | y   |"},
      {"a head for every page and no first one",
       "\\begin{longtable}[c]{ll}\nA & B\\tabularnewline\n\\endhead\nc & d\\tabularnewline\n"
       "\\end{longtable}",
       "| A   | B   |\n| --- | --- |\n| c   | d   |"},
      {"a spec that never closes is text", "\\begin{longtable}{l{x}\na \\\\\n\\end{longtable}",
       "lx\na"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Tex(c.source), c.want) << c.name;
}

// Cells across rows and columns as docutils writes them into LaTeX (a
// \multirow in a longtable* whose foot repeats on every page): a GFM reader
// finds in the Markdown the cells docutils finds in the source.
TEST(LatexReader, ReadsCellsThatSpanAsDocutilsWritesThem) {
  // "Port" spans two header rows, "Tide" two columns and "Leith harbour" two body rows, so each
  // direction of spanning is met in the header or the body.
  const std::string rst =
      "+--------+---------------+\n| Port   | Tide          |\n|        +-------+-------+\n"
      "|        | high  | low   |\n+========+=======+=======+\n| Leith  | 4.1   | 0.9   |\n"
      "| harbour+-------+-------+\n|        | 4.3   | 1.0   |\n+--------+-------+-------+\n"
      "| Wick   | 2.9 both      |\n+--------+---------------+\n";
  const std::string tex = testing::RunProgram("rst2latex 2>/dev/null", rst);
  ASSERT_NE(tex.find("\\multirow"), std::string::npos) << tex;
  const std::string md = Tex(tex);
  // A spanning cell puts its text in its first position and leaves the others empty. A GFM table
  // has one header row, so the second header line, "high" and "low", becomes the first body row
  // and keeps the bold that marks it as a heading.
  EXPECT_EQ(md,
            "| **Port**      | **Tide** |         |\n| ------------- | -------- | ------- |\n"
            "|               | **high** | **low** |\n| Leith harbour | 4.1      | 0.9     |\n"
            "|               | 4.3      | 1.0     |\n| Wick          | 2.9 both |         |")
      << tex;
  EXPECT_TRUE(base::IsValidUtf8(md));
  EXPECT_EQ(testing::Outline("gfm", md), testing::Outline("rst", rst));
}

// The forms a cell across rows and a cell of several lines take in papers.
TEST(LatexReader, KeepsEachCellWhole) {
  // Inside a minipage, \parbox or \shortstack a double backslash is a space and not the end of a
  // row, so "Range\\[2pt]in metres" is one cell. An unclosed brace must not swallow the ampersand
  // after it: "a{ & b" still gives two cells. The last foot stands before the body in the source
  // but has to come out after it, while the foot repeated on each page disappears.
  const Case cases[] = {
      {"\\multirow with a star for its width, as the cell's only text",
       "\\begin{tabular}{ll}\nPort & Tide\\\\\n\\multirow{4}*{Leith harbour} & high\\\\\n & "
       "low\\\\\n"
       "\\end{tabular}",
       "| Port          | Tide |\n| ------------- | ---- |\n| Leith harbour | high |\n"
       "|               | low  |"},
      {"\\multirow with every option, and inside \\multicolumn",
       "\\begin{tabular}{lll}\n\\multirow[t]{2}[1]{3cm}[2pt]{A} & "
       "\\multicolumn{2}{c}{\\multirow{2}{=}{B}}\\\\\n & x & y\\\\\n\\end{tabular}",
       "| A   | B   |     |\n| --- | --- | --- |\n|     | x   | y   |"},
      {"lines broken in a minipage, a \\parbox and a \\shortstack stay in their cell",
       "\\begin{tabular}{lll}\n\\begin{minipage}[b]{\\linewidth}"
       "\\raggedright\nPort\\\\\nname\\strut\n"
       "\\end{minipage} & \\parbox[t]{2cm}{Range\\\\[2pt]in metres} & \\shortstack{a\\\\b}\\\\\n"
       "Leith & 4.1 & c\\\\\n\\end{tabular}",
       "| Port name | Range in metres | a b |\n| --------- | --------------- | --- |\n"
       "| Leith     | 4.1             | c   |"},
      {"a stray brace ends with its cell",
       "\\begin{tabular}{ll}\na{ & b\\\\\nc & d\\\\\n\\end{tabular}",
       "| a   | b   |\n| --- | --- |\n| c   | d   |"},
      {"the foot of every page drops out, the last foot goes under the body",
       "\\begin{longtable}{ll}\nA & B\\\\\n\\endhead\nto be continued & \\\\\n\\endfoot\n"
       "Total & 9\\\\\n\\endlastfoot\nc & d\\\\\n\\end{longtable}",
       "| A     | B   |\n| ----- | --- |\n| c     | d   |\n| Total | 9   |"},
  };
  std::string outputs;
  for (const Case& c : cases) {
    const std::string md = Tex(c.source);
    EXPECT_EQ(md, c.want) << c.name;
    EXPECT_TRUE(base::IsValidUtf8(md)) << c.name;
    // The blank line keeps neighbouring tables apart, so that a single GFM pass over the joined
    // text still sees separate tables.
    outputs += md + "\n\n";
  }
  // A GFM reader finds each table with every cell whole.
  EXPECT_EQ(testing::Outline("gfm", outputs),
            "Port\tTide\nLeith harbour\thigh\n\tlow\n\n"
            "A\tB\t\n\tx\ty\n\n"
            "Port name\tRange in metres\ta b\nLeith\t4.1\tc\n\n"
            "a\tb\nc\td\n\n"
            "A\tB\nc\td\nTotal\t9\n\n");
}

// Inline code as converters write it: LaTeX's escapes stand for the characters shown, and
// Markdown's mean nothing inside a code span.
TEST(LatexReader, CodeSpansHoldTheCharactersTheyShow) {
  // Escapes are decoded in code, so "\$" becomes a bare dollar here although running text keeps
  // its backslash, and an unknown command stays whole where running text would drop its name. The
  // bar in a table cell gets its backslash even inside the code span, because GFM splits a row at
  // bars before it reads code. That backslash counts towards the width: 8 dashes for "`a\|b_c`".
  const Case cases[] = {
      {"named characters", "\\texttt{\\textless{}html\\textgreater{}}", "`<html>`"},
      {"an escaped underscore", "\\texttt{my\\_func}", "`my_func`"},
      {"a backslash", "\\texttt{\\textbackslash{}n}", "`\\n`"},
      {"dollars and a caret", "\\texttt{\\$e = mc\\^{}2\\$}", "`$e = mc^2$`"},
      {"braces, a tilde, spaces as converters escape them",
       "\\texttt{f\\{x\\}\\ \\textasciitilde{}y~z}", "`f{x} ~y z`"},
      {"a backtick inside takes a longer fence", "\\texttt{a\\textasciigrave{}b}", "``a`b``"},
      {"a command not known stays as written", "\\texttt{\\foo x}", "`\\foo x`"},
      {"in a table cell, a bar is escaped for the table",
       "\\begin{tabular}{ll}\n\\texttt{a\\textbar{}b\\_c} & d\\\\\n\\end{tabular}",
       "| `a\\|b_c` | d   |\n| -------- | --- |"},
  };
  for (const Case& c : cases) {
    const std::string md = Tex(c.source);
    EXPECT_EQ(md, c.want) << c.name;
    EXPECT_TRUE(base::IsValidUtf8(md)) << c.name;
  }
  // pandoc writes inline code so; a GFM reader finds in the Markdown the cells pandoc read.
  const std::string markdown =
      "Write `<html>`, `my_func`, `\\n` and `$e = mc^2$`.\n\n"
      "| Code | Meaning |\n|------|---------|\n| `<html>` | a tag |\n| `my_func` | a name |\n"
      "| `\\n` | a line feed |\n| `$e = mc^2$` | a formula |\n| `{x} ~ 100%` | a set |\n";
  // By default pandoc wraps its output at 72 columns, which could put a line feed into the
  // sentence searched for below; --wrap=none keeps it on one line.
  const std::string tex = testing::RunProgram("pandoc --wrap=none -f markdown -t latex", markdown);
  const std::string md = Tex(tex);
  // Only this sentence is matched literally. The table after it, including the code with a percent
  // sign that must not start a comment, is checked through the outlines.
  EXPECT_NE(md.find("Write `<html>`, `my_func`, `\\n` and `$e = mc^2$`."), std::string::npos)
      << md << "\n"
      << tex;
  EXPECT_EQ(testing::Outline("gfm", md), testing::Outline("markdown", markdown)) << md;
}

// A table set inside a cell (a header of two lines, as papers write it) is that cell's text,
// and the table around it keeps its columns and rows.
TEST(LatexReader, ATableInACellIsThatCellsText) {
  // Cells and rows of an inner table are joined by single spaces: "x & y\\z" over two levels of
  // nesting becomes "x y z". If an inner ampersand or double backslash reached the outer table,
  // its row would be split and the columns would shift.
  const Case cases[] = {
      {"a header cell of two lines",
       "\\begin{tabular}{lcc}\n\\toprule\nModel & \\begin{tabular}[c]{@{}c@{}}Top-1\\\\(\\%)"
       "\\end{tabular} & Params \\\\\n\\midrule\nResNet-50 & 76.1 & 25M \\\\\n"
       "ViT-B & 81.8 & 86M \\\\\n\\bottomrule\n\\end{tabular}",
       "| Model     | Top-1 (%) | Params |\n| --------- | --------- | ------ |\n"
       "| ResNet-50 | 76.1      | 25M    |\n| ViT-B     | 81.8      | 86M    |"},
      {"cells of the inner table, and one inside that",
       "\\begin{tabular}{ll}\na & \\begin{tabular}{cc}x & \\begin{tabular}{c}y\\\\z\\end{tabular}"
       "\\end{tabular}\\\\\nb & c\\\\\n\\end{tabular}",
       "| a   | x y z |\n| --- | ----- |\n| b   | c     |"},
      {"a tabular inside a longtable",
       "\\begin{longtable}{ll}\nA & \\begin{tabular}{@{}l@{}}B\\\\C\\end{tabular}\\\\\n"
       "d & e\\\\\n\\end{longtable}",
       "| A   | B C |\n| --- | --- |\n| d   | e   |"},
  };
  std::string outputs;
  for (const Case& c : cases) {
    const std::string md = Tex(c.source);
    EXPECT_EQ(md, c.want) << c.name;
    outputs += md + "\n\n";
  }
  // In an outline, cells are separated by tabs, rows end in a line feed and a blank line follows
  // each table, so a wrongly split cell shows up as an extra tab or line.
  EXPECT_EQ(testing::Outline("gfm", outputs),
            "Model\tTop-1 (%)\tParams\nResNet-50\t76.1\t25M\nViT-B\t81.8\t86M\n\n"
            "a\tx y z\nb\tc\n\nA\tB C\nd\te\n\n");
  // Tables in cells nested past any paper's depth are text, and cost no stack.
  std::string deep;
  for (int i = 0; i < 20000; ++i)
    deep += "\\begin{tabular}{l}";
  deep += "x";
  for (int i = 0; i < 20000; ++i)
    deep += "\\end{tabular}";
  // The input is about 620 KB with 20000 levels. Only valid UTF-8 is asked for, as the main point
  // is that the call returns; the exact text at such depth is left open.
  EXPECT_TRUE(base::IsValidUtf8(Tex(deep)));
}

// A table inside a quotation as pandoc writes it: the quotation's marks go before the table's
// lines, never inside its cells.
TEST(LatexReader, ATableInAQuotationIsQuotedWhole) {
  const std::string markdown =
      "> Ranges:\n>\n> | Port | Range |\n> |------|------:|\n> | Leith | 4.1 |\n"
      "> | Wick | 2.9 |\n\nAfter.\n";
  const std::string tex = testing::RunProgram("pandoc -f markdown -t latex", markdown);
  ASSERT_NE(tex.find("\\begin{longtable}"), std::string::npos) << tex;
  const std::string md = Tex(tex);
  // The empty line inside the quotation is "> " with its trailing space, and "After." carries no
  // mark because it lies outside the quotation.
  EXPECT_EQ(md,
            "> Ranges:\n> \n> | Port  | Range |\n> | ----- | ----- |\n> | Leith | 4.1   |\n"
            "> | Wick  | 2.9   |\n\nAfter.")
      << tex;
  EXPECT_EQ(testing::Outline("gfm", md), testing::Outline("markdown", markdown));
}

TEST(LatexReader, RefusesOutputPastTheBoundInsteadOfFillingMemory) {
  // One block of 1 MiB named a hundred times would come back as 100 MiB.
  std::string copies = "\\begin{verbatim}" + std::string(1 << 20, 'x') + "\\end{verbatim}\n";
  // The source grows by only 1700 bytes here, yet with the block's own place the text would hold
  // 101 copies. The bound of 64 MiB is passed at the 64th copy, since the fences add a little to
  // each.
  for (int i = 0; i < 100; ++i)
    copies += "<<<CODEBLOCK_0>>>";
  // Each block names the next one twice: 2^40 copies of the last.
  std::string doubling;
  for (int i = 0; i < 40; ++i) {
    const std::string next = "<<<CODEBLOCK_" + std::to_string(i + 1) + ">>>";
    // Forty such blocks take less than 3 KB of input. Block 0 names block 1 twice, block 1 names
    // block 2 twice, and the last one names number 40, which is not stored. As the full result
    // could never be held in memory, the size has to be checked while the text grows and not once
    // it is complete.
    doubling += "\\begin{verbatim}" + next + next + "\\end{verbatim}";
  }
  // The error must be the entire result: no part of the converted text may come before it.
  for (const std::string& source : {copies, doubling})
    EXPECT_EQ(Tex(source), "error: latex reader: output larger than 64 MiB");
}

TEST(LatexReader, DeepNestingIsPlainText) {
  // Nothing recurses over the input: depth costs neither stack nor an error.
  std::string lists;
  for (int i = 0; i < 100000; ++i)
    lists += "\\begin{itemize}\n";
  // None of the 100000 lists is closed, and the item still comes out as "- deep" without indent,
  // because nesting adds none.
  lists += "\\item deep\n";
  // These braces are balanced, unlike the open lists above, so both ways of reaching great depth
  // are tried. Code that used one stack frame per brace would risk running out of stack here.
  const std::string braces = std::string(100000, '{') + "x" + std::string(100000, '}');
  EXPECT_EQ(Tex(lists), "- deep");
  EXPECT_EQ(Tex(braces), "x");
}

}  // namespace
}  // namespace docreader
