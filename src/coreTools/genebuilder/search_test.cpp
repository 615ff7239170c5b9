/*
 * Checks the grep, wc and awk operations against a small project tree written afresh for each
 * test. Fixed tables pin the exact answers, including refusals and error texts, while two tests
 * run the GNU tools on the same files and compare results. Other tests push past the limits on
 * lines, time and output size. The expected line numbers and counts follow from the texts the
 * fixture writes, so a change there has to be carried into the tables. The GNU comparisons need
 * grep and wc on the machine and a C.UTF-8 locale.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/timers.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/project.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"

namespace genebuilder {
namespace {

using testing::TempDir;

// Makes two listings comparable: GNU grep started on "." puts "./" before each name, and the two
// tools may walk the folders in different orders. Duplicates are kept, so a line reported twice
// still shows up as a difference.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("./")) line.erase(0, 2);
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The project is the folder "p" inside the temporary one. That leaves room beside it for
// secret.txt, which paths with ".." and the links in notes try to reach; an answer with "fetcher
// outside" would show that a search left the project.
class SearchTest : public ::testing::Test {
 protected:
  SearchTest() {
    dir_.Put("p/assemblyscript/assembly/index.ts",
             "import { fetch } from './http';\nconst fetcher = 1;\nexport const Fetch = 'a.b';\n");
    // "axb" matches a.b as a regular expression but not as fixed text, which tells -F apart from
    // the default. The first line ends in "\r\n" to show that the "\r" stays part of the line.
    dir_.Put("p/assemblyscript/assembly/util.ts", "const axb = 2;\r\nconst a = \"a.b\";\n");
    dir_.Put("p/assemblyscript/assembly/index.ts.bak", "const fetcher = 0;\n");
    dir_.Put("p/notes/read me.md", "Größe: 5\nfetch later\n\nlast line without end");
    dir_.Put("p/notes/two.txt", "one\ntwo\n");
    // The same word sits in folders the search must skip, so a broken exclusion shows up as extra
    // lines in nearly every "fetcher" case.
    dir_.Put("p/assemblyscript/node_modules/pkg/index.ts", "const fetcher = 9;\n");
    dir_.Put("p/assemblyscript/node_modules/top.ts", "const fetcher = 9;\n");
    dir_.Put("p/_Trash/old.ts", "const fetcher = 8;\n");
    dir_.Put("secret.txt", "fetcher outside\n");
    ::symlink(dir_["secret.txt"].c_str(), dir_["p/notes/link.txt"].c_str());
    ::symlink(dir_[""].c_str(), dir_["p/notes/up"].c_str());
  }

  // Any op other than "grep" and "wc" runs awk, so a misspelt name would not fail here. The
  // parameter is the pattern for grep, the flags for wc and the program for awk.
  std::string Run(const std::string& op, const std::string& parameter, const DataMap& data) {
    if (op == "grep") return Grep(p_, parameter, data);
    if (op == "wc") return Wc(p_, parameter, data);
    return Awk(p_, parameter, data);
  }

  // The order matters: members are built from top to bottom, and p_ takes its folder from dir_ and
  // its start time from timers_. The constructor body runs after them, so the files are written
  // once the project object already exists.
  TempDir dir_;
  base::ManualTimers timers_;
  GeneProject p_{dir_["p"], timers_.Now()};
};

TEST_F(SearchTest, GrepFlagsAndGlobs) {
  struct Case {
    std::string parameter;
    DataMap data;
    std::string want;
  };
  const std::string index = "assemblyscript/assembly/index.ts";
  const std::vector<Case> cases{
      {" ", {}, "grep: no pattern specified."},
      {"(", {}, "grep: invalid pattern: missing ): ("},
      {"ignored",
       {{"pattern", " fetcher "}},
       index + ":2:const fetcher = 1;\n" +
           "assemblyscript/assembly/index.ts.bak:1:const "
           "fetcher = 0;"},
      {"Fetch",
       {{"flags", "-i -N"}, {"glob", "*.ts"}},
       index + ":import { fetch } from './http';\n" + index + ":const fetcher = 1;\n" + index +
           ":export const Fetch = 'a.b';"},
      {"fetcher", {{"flags", "-il"}, {"glob", "*.ts"}}, index + ":2:const fetcher = 1;"},
      {"fetcher",
       {{"flags", "-l"}, {"paths", "assemblyscript, assemblyscript/assembly"}},
       index + "\nassemblyscript/assembly/index.ts.bak"},
      {"fetcher",
       {{"paths", "assemblyscript/assembly/index.ts,assemblyscript/assembly/index.ts"}},
       index + ":2:const fetcher = 1;\n" + index + ":2:const fetcher = 1;"},
      {"a.b",
       {{"flags", "-F"}, {"glob", "u*.ts"}},
       "assemblyscript/assembly/util.ts:2:const a = \"a.b\";"},
      {"2;\r$", {}, "assemblyscript/assembly/util.ts:1:const axb = 2;\r"},
      {"^$", {{"paths", "notes/two.txt"}}, "notes/two.txt:3:"},
      {"^$", {{"paths", "notes"}, {"glob", "*.md"}}, "notes/read me.md:3:"},
      {"end$", {{"paths", "notes/read me.md"}}, "notes/read me.md:4:last line without end"},
      {"GRÖSSE|größe", {{"flags", "-i"}, {"paths", "notes"}}, "notes/read me.md:1:Größe: 5"},
      {"fetcher", {{"paths", "../secret.txt, ../p/../.."}}, "(no matches)"},
      {"fetcher", {{"paths", "notes"}}, "(no matches)"},  // links are not followed
      {"fetcher", {{"paths", "assemblyscript/node_modules, _Trash"}}, "(no matches)"},
      {"fetcher", {{"glob", "[a-"}}, "(no matches)"},
      {"fetcher", {{"glob", "index.t?"}}, index + ":2:const fetcher = 1;"},
      {"fetcher",
       {{"glob", "index.ts\\.bak"}},
       "assemblyscript/assembly/index.ts.bak:1:const fetcher = 0;"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Run("grep", c.parameter, c.data), c.want) << c.parameter;
}

TEST_F(SearchTest, GrepAgreesWithGnuGrep) {
  struct Case {
    std::string pattern;
    std::string our_flags;
    std::string gnu_flags;
  };
  // None of these patterns matches an empty line. One that did would differ from GNU grep, which
  // does not count the empty rest after a final newline as a line.
  const std::vector<Case> cases{
      {"fetch", "", "-rnE"},          {"const [a-z]+ =", "", "-rnE"}, {"a.b", "-F", "-rnF"},
      {"FETCH|größe", "-i", "-rniE"}, {"[0-9]$", "", "-rnE"},         {"o", "-l", "-rlE"},
      {"\\.", "-N", "-rhE"},
  };
  // GNU grep has to be told to skip the folders that our search leaves out by itself. Links need
  // no option, since -r does not follow those it meets on the way.
  const std::string gnu_excludes = "--exclude-dir=node_modules --exclude-dir=_Trash";
  for (const Case& c : cases) {
    std::string ours = Run("grep", c.pattern, {{"flags", c.our_flags}});
    std::string gnu =
        testing::CommandOutput("cd " + dir_["p"] + " && LC_ALL=C.UTF-8 grep " + c.gnu_flags + " " +
                               gnu_excludes + " -e '" + c.pattern + "' .");
    if (c.gnu_flags == "-rhE") {
      // GNU's -h drops the names as well; compare the line texts.
      std::string texts;
      // Our -N drops the line number but keeps the name, as in "notes/two.txt:one". Cutting at the
      // first colon leaves the text, which works because no file name in the tree has a colon.
      std::istringstream in(ours);
      for (std::string line; std::getline(in, line);)
        texts += line.substr(line.find(':') + 1) + "\n";
      ours = texts;
    }
    // Without this check a GNU command that failed to run would give an empty text, and two empty
    // results would pass as agreement.
    EXPECT_FALSE(gnu.empty()) << c.pattern;
    EXPECT_EQ(SortedLines(ours), SortedLines(gnu)) << c.pattern;
  }
}

TEST_F(SearchTest, GrepStopsAtTheLineCapAndStaysLinear) {
  std::string many;
  // Five lines more than the cap of 10,000, which is the "5 more" in the notice. Counting starts
  // at 0 but line numbers at 1, so the last line shown is number 10000 with the text "hit 9999".
  for (int i = 0; i < 10'005; ++i)
    many += "hit " + std::to_string(i) + "\n";
  dir_.Put("p/many.txt", many);
  const std::string answer = Run("grep", "hit", {{"paths", "many.txt"}});
  // 10,000 newlines end the matching lines and one more ends the "not shown" notice; the closing
  // hint has none.
  EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 10'001);
  EXPECT_TRUE(answer.ends_with(
      "many.txt:10000:hit 9999\n... 5 more matching lines not shown (the answer stops at 10000 "
      "lines or 4 MiB).\nAssistant: narrow the search with a more specific pattern, 'paths' or "
      "'glob'."))
      << answer.substr(answer.size() - 300);
  // A pattern that backtracking engines take exponential time over.
  dir_.Put("p/long.txt", std::string(50'000, 'a') + "b\n");
  EXPECT_EQ(Run("grep", "(a+)+$", {{"paths", "long.txt"}}), "(no matches)");
}

TEST_F(SearchTest, WcCountsAndRows) {
  // One character in two bytes and no newline, so the counts all differ in kind: 0 lines, 1 word,
  // 1 character, 2 bytes.
  dir_.Put("p/e.txt", "é");
  struct Case {
    std::string flags;
    DataMap data;
    std::string want;
  };
  // Each count fills eight columns, in the fixed order lines, words, characters, bytes, whatever
  // the order of the flags: "-m -w" gives 6 words, then 11 characters. In that text U+0085, U+00A0
  // and U+2028 split words, and the invalid byte \xff counts as one character and as a word.
  // "-lwmc" is not split into four flags and gives lines alone. An empty stdin is counted as
  // zeros, while an absent one is an error. One unreadable file replaces the whole answer, even if
  // others could be read.
  const std::vector<Case> cases{
      {"", {{"stdin", "hello world\n"}}, "       1       2      12"},
      {"-m", {{"stdin", "é"}}, "       1"},
      {"-c", {{"stdin", "é"}}, "       2"},
      {"-m -w", {{"stdin", "a\u0085b\u00a0c\u2028d\u3000e \xff"}}, "       6      11"},
      {"", {{"stdin", ""}}, "       0       0       0"},
      {"-l",
       {{"files", "notes/two.txt, e.txt"}},
       "       2 notes/two.txt\n       0 e.txt\n       2 total"},
      {"-l -w -m -c", {{"files", " e.txt "}}, "       0       1       1       2 e.txt"},
      {"-lwmc", {{"files", "e.txt"}}, "       0 e.txt"},
      {"", {{"files", "missing.txt, e.txt"}}, "wc: cannot read \"missing.txt\": …"},
      {"", {{"files", "../secret.txt"}}, "wc: no valid files found."},
      {"", {{"files", "notes/link.txt"}}, "wc: cannot read \"notes/link.txt\": …"},
      {"", {}, "wc: provide 'files' (project-relative paths) or 'stdin' (inline text) in data."},
  };
  for (const Case& c : cases) {
    const std::string got = Run("wc", c.flags, c.data);
    EXPECT_TRUE(testing::AnswerMatches(got, c.want)) << c.flags << "\n" << got;
  }
}

TEST_F(SearchTest, WcAgreesWithGnuWc) {
  // Unicode blanks both count as white space; U+0085, U+2028 and U+2029 are White_Space
  // that GNU wc does not split at, and the no-break spaces are left out as well.
  dir_.Put("p/blanks.txt",
           "a\tb\vc\fd\re f\u1680g\u2003h\u200ai\u202fj\u205fk\u3000l\n\nword\u200bjoined\n");
  dir_.Put("p/mixed.txt", "Größe: 5 — ok\n日本語 テキスト\n  leading and trailing  \n");
  for (const std::string name : {"blanks.txt", "mixed.txt", "notes/read me.md"}) {
    std::ifstream in(dir_["p/" + name]);
    // Calls the counter directly, so numbers are compared and the column layout plays no part.
    const WcCounts ours = CountContent(std::string(std::istreambuf_iterator<char>(in), {}));
    // Reading through "<" keeps the file name out of the output, and the quotes are needed for the
    // space in "read me.md". GNU wc prints its counts in the order read below, whatever the order
    // of the flags.
    std::istringstream gnu(
        testing::CommandOutput("LC_ALL=C.UTF-8 wc -l -w -m -c < '" + dir_["p/" + name] + "'"));
    // No count can be negative, so if the command prints nothing these values stay at -1 and the
    // comparison fails.
    std::int64_t lines = -1, words = -1, chars = -1, bytes = -1;
    gnu >> lines >> words >> chars >> bytes;
    EXPECT_EQ(ours.lines, lines) << name;
    EXPECT_EQ(ours.words, words) << name;
    EXPECT_EQ(ours.chars, chars) << name;
    EXPECT_EQ(ours.bytes, bytes) << name;
  }
}

TEST_F(SearchTest, AwkRunsInItsSandbox) {
  dir_.Put("p/a.txt", "1\n2\n");
  dir_.Put("p/b.txt", "3\n");
  dir_.Put("p/c.txt", "x");
  ::setenv("ORLUNE_AWK_SECRET", "hidden", 1);
  struct Case {
    std::string program;
    DataMap data;
    std::string want;
  };
  const std::string refused = "awk: execution error: ";
  // The files are joined with nothing between them: c.txt has no final newline, so its "x" and the
  // "3" of b.txt form one record and NR is 1. A separator of "\t|" and a quote keeps its backslash
  // in FS and still splits at a tab, giving 3 fields; a lone backslash splits as plain text. The
  // ENVIRON case shows that the variable set above does not reach the program. A non-zero exit
  // status, as in "exit 3", is not reported as an error.
  const std::vector<Case> cases{
      {" ", {{"stdin", ""}}, "awk: no program specified."},
      {"BEGIN { x", {{"stdin", ""}}, "awk: program parse error: program:1: …"},
      {"{ print $2 }", {{"fs", ","}, {"stdin", "a,b\nc,d"}}, "b\nd\n"},
      {"END { print NR }", {{"files", "a.txt, b.txt"}}, "3\n"},
      {"END { print NR }", {{"files", "c.txt, b.txt"}}, "1\n"},
      {"{ n++ }", {{"stdin", "x"}}, "(no output)"},
      {"BEGIN { print FS } { print NF }", {{"fs", "\\t|\""}, {"stdin", "a\tb\"c"}}, "\\t|\"\n3\n"},
      {"{ print $2 }", {{"fs", "\\"}, {"stdin", "a\\b"}}, "b\n"},
      {"{ print }",
       {{"fs", "x\\"}, {"stdin", "a"}},
       refused + "separator:1: fatal: invalid regexp: Trailing backslash: /x\\/"},
      {"BEGIN { print length(FS) }", {{"stdin", ""}}, "1\n"},
      {"{ print }", {{"files", "a.txt, missing.txt"}}, "awk: cannot open \"missing.txt\": …"},
      {"{ print }", {{"files", "../x, /../y"}}, "awk: no valid files found."},
      {"{ print }",
       {},
       "awk: provide 'files' (project-relative paths) or 'stdin' (inline text) in data."},
      {"BEGIN { system(\"echo x\") }", {{"stdin", ""}}, refused + "program:1: fatal: 'system' …"},
      {"BEGIN { while ((getline l < \"/etc/hostname\") > 0) print l }",
       {{"stdin", ""}},
       refused + "program:1: fatal: redirection not allowed in sandbox mode"},
      {"BEGIN { print \"x\" > \"out.txt\" }",
       {{"stdin", ""}},
       refused + "program:1: fatal: redirection not allowed in sandbox mode"},
      {"BEGIN { print \"x\" | \"cat\" }",
       {{"stdin", ""}},
       refused + "program:1: fatal: redirection not allowed in sandbox mode"},
      {"BEGIN { \"echo y\" | getline v; print v }",
       {{"stdin", ""}},
       refused + "program:1: fatal: redirection not allowed in sandbox mode"},
      {"BEGIN { ARGV[1] = \"/etc/hostname\"; ARGC = 2 } { print }",
       {{"stdin", ""}},
       refused + "program:1: fatal: cannot add a new file (/etc/hostname) to ARGV in sandbox mode"},
      {"@load \"filefuncs\"",
       {{"stdin", ""}},
       refused + "program:2: fatal: extensions are not allowed …"},
      {"@include \"/etc/passwd\"",
       {{"stdin", ""}},
       "awk: program parse error: @include is not allowed; …"},
      {"@ \\\n include \"/etc/passwd\"",
       {{"stdin", ""}},
       "awk: program parse error: @include is not allowed; …"},
      {"BEGIN { for (k in ENVIRON) if (k !~ /^AWK/) print k \"=\" ENVIRON[k] }",
       {{"stdin", ""}},
       "LC_ALL=C.UTF-8\n"},
      {"BEGIN { exit 3 }", {{"stdin", ""}}, "(no output)"},
  };
  for (const Case& c : cases) {
    const std::string got = Run("awk", c.program, c.data);
    EXPECT_TRUE(testing::AnswerMatches(got, c.want)) << c.program << "\n" << got;
  }
  ::unsetenv("ORLUNE_AWK_SECRET");
  // Besides the refusal text, makes sure that the print to "out.txt" left no such file in the
  // project.
  EXPECT_FALSE(std::ifstream(dir_["p/out.txt"]).good());
}

TEST_F(SearchTest, AwkStopsAtItsLimits) {
  EXPECT_EQ(Run("awk", "BEGIN { while (1) ; }", {{"stdin", ""}}),
            "awk: execution error: the program was stopped at its time limit of 10s.\nAssistant: "
            "make sure the program ends on its own (no endless loop) and works only on its input, "
            "then retry.");
  // Nine prints of 1,000,000 blanks and a newline make 9,000,009 bytes, more than the 8,388,608 of
  // 8 MiB; eight prints would still fit.
  const std::string big =
      Run("awk", "BEGIN { s = sprintf(\"%1000000s\", \"\"); for (i = 0; i < 9; i++) print s }",
          {{"stdin", ""}});
  // The 64 bytes on top leave room for the notice added after the cut.
  EXPECT_LE(big.size(), (8u << 20) + 64);
  EXPECT_TRUE(big.ends_with("[output cut at 8 MiB]")) << big.substr(big.size() - 100);
}

}  // namespace
}  // namespace genebuilder
