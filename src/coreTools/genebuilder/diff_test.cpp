/*
 * Checks the line diff at three levels. MyersDiff is compared run for run with a plain reference
 * implementation on random texts, UnifiedDiff is judged by the system tools patch and diff, and
 * DiffCmd is called through a fixture with a project in a temporary folder to pin its exact
 * answers. The random tests use fixed seeds, so a failing round comes back on each run. The last
 * test also watches the peak memory of the whole process while oversized or unlike inputs are
 * refused.
 */
#include "coreTools/genebuilder/diff.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "base/timers.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/project.h"
#include "coreTools/genebuilder/testing/test_dir_test.h"

namespace genebuilder {
namespace {

using testing::TempDir;

// The greedy algorithm with a copy of the whole reach array per iteration, as it is
// usually written: what the checkpointed pass must reproduce run for run.
std::vector<Edit> ReferenceDiff(const std::vector<std::string_view>& a,
                                const std::vector<std::string_view>& b) {
  // x counts lines taken from a, y lines taken from b, and diagonal k is x - y. v[k + off] holds
  // the furthest x reached on k. As d never has to exceed n + m, the offset n + m + 1 keeps k - 1
  // and k + 1 inside the array.
  const auto n = static_cast<std::int64_t>(a.size()), m = static_cast<std::int64_t>(b.size());
  const std::int64_t off = n + m + 1;
  std::vector<std::int64_t> v(static_cast<std::size_t>(2 * off + 1), 0);
  std::vector<std::vector<std::int64_t>> trace;
  std::int64_t total = 0;
  for (std::int64_t d = 0;; ++d) {
    // The copy is taken before round d changes v, so trace[d] holds the reach after d - 1 edits,
    // which is what the way back needs to choose the same predecessor.
    trace.push_back(v);
    bool done = false;
    for (std::int64_t k = -d; k <= d && !done; k += 2) {
      // Down takes a line of b (an insertion), right takes a line of a (a deletion). The edge
      // diagonals have only one neighbour, and a tie goes right. The way back must repeat this
      // test exactly or it leaves the path found here.
      const bool down = k == -d || (k != d && v[k - 1 + off] < v[k + 1 + off]);
      std::int64_t x = down ? v[k + 1 + off] : v[k - 1 + off] + 1, y = x - k;
      while (x < n && y < m && a[x] == b[y])
        ++x, ++y;
      v[k + off] = x;
      done = x >= n && y >= m;
    }
    if (done) {
      total = d;
      break;
    }
  }
  std::string steps;
  std::int64_t x = n, y = m;
  // Walks from the end to the start, so steps is filled backwards. For a = {a, b} and b = {b}, one
  // edit is enough: the walk from (2, 1) records '=' and then '-', and reading it in reverse gives
  // one deletion followed by one equal line.
  for (std::int64_t d = total; d > 0; --d) {
    const auto& t = trace[d];
    const std::int64_t k = x - y;
    const bool down = k == -d || (k != d && t[k - 1 + off] < t[k + 1 + off]);
    const std::int64_t pk = down ? k + 1 : k - 1, px = t[pk + off], py = px - pk;
    // Undoes the matching lines that followed the edit. It stops once one coordinate equals its
    // predecessor's, and the one step left is the edit: an insertion if x already equals px,
    // otherwise a deletion.
    while (x > px && y > py)
      steps += '=', --x, --y;
    steps += x == px ? '+' : '-';
    x = px, y = py;
  }
  // With no edits left, x equals y and what remains is the common start of both texts.
  for (; x > 0; --x)
    steps += '=';
  std::vector<Edit> out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (!out.empty() && out.back().op == *it) {
      ++out.back().n;
    } else {
      out.push_back(Edit{*it, 1});
    }
  }
  return out;
}

// Each line is one character and a newline. An alphabet of 40 runs past 'z', which does no harm
// because the characters only have to differ from each other and from the newline.
std::string RandomText(std::mt19937& rng, int lines, int alphabet) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += std::string(1, static_cast<char>('a' + rng() % alphabet)) + "\n";
  return text;
}

// A file that can't be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The '-' and '+' lines of a unified diff, headers and "\ No newline" markers left out.
int ChangedLines(const std::string& diff) {
  int n = 0;
  std::size_t start = 0;
  while (start < diff.size()) {
    const std::size_t nl = diff.find('\n', start);
    const std::string_view line(diff.data() + start,
                                (nl == std::string::npos ? diff.size() : nl) - start);
    // A changed line whose own text began with "--" or "++" would be taken for a header here. The
    // random texts can't produce one, since their lines are single characters from 'a' upwards.
    if (!line.starts_with("---") && !line.starts_with("+++") &&
        (line.starts_with('-') || line.starts_with('+'))) {
      ++n;
    }
    start = nl == std::string::npos ? diff.size() : nl + 1;
  }
  return n;
}

// The order of the members matters: p_ is built from dir_ and timers_, so both must be declared
// before it, and it is destroyed before the folder goes away.
class DiffTest : public ::testing::Test {
 protected:
  std::string Diff(const std::string& left, const DataMap& data) { return DiffCmd(p_, left, data); }
  TempDir dir_;
  base::ManualTimers timers_;
  GeneProject p_{dir_["p"], timers_.Now()};
};

TEST_F(DiffTest, HunksAndAnswers) {
  std::string twenty, line3and13, line1and6to9;
  for (int i = 1; i <= 20; ++i) {
    const std::string n = std::to_string(i);
    twenty += "l" + n + "\n";
    line3and13 += (i == 3 || i == 13 ? "changed " : "l") + n + "\n";
    line1and6to9 += (i == 1 || (i >= 6 && i <= 9) ? "changed " : "l") + n + "\n";
  }
  dir_.Put("p/twenty.txt", twenty);
  dir_.Put("p/3and13.txt", line3and13);
  dir_.Put("p/1and6to9.txt", line1and6to9);
  dir_.Put("p/a.txt", "a");
  dir_.Put("p/abc.txt", "a\nb\nc\n");
  dir_.Put("p/empty.txt", "");
  dir_.Put("p/same.txt", "a\nb\nc\n");
  dir_.Put("outside.txt", "x\n");

  struct Case {
    std::string left;
    DataMap data;
    std::string want;
  };
  const std::vector<Case> cases{
      {" ", {}, "diff: parameter must be the project-relative path of the left-hand file."},
      {"../outside.txt", {{"text_b", ""}}, "diff: invalid left-hand file path."},
      {"missing.txt", {}, "diff: cannot read left-hand file missing.txt: …"},
      {"abc.txt",
       {},
       "diff: supply either data.file_b (project-relative path) or data.text_b "
       "(inline text) for the right-hand side."},
      {"abc.txt", {{"file_b", "../outside.txt"}}, "diff: invalid right-hand file path."},
      {"abc.txt", {{"file_b", " nope.txt "}}, "diff: cannot read right-hand file nope.txt: …"},
      {"abc.txt", {{"file_b", "same.txt"}}, "(no differences)"},
      {"empty.txt", {{"text_b", ""}}, "(no differences)"},
      {"a.txt", {{"text_b", "a\n"}}, "--- a.txt\n+++ (inline)\n@@ -1,1 +1,1 @@\n-a\n+a\n"},
      {"empty.txt",
       {{"text_b", "x\ny\n"}},
       "--- empty.txt\n+++ (inline)\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"./abc.txt",
       {{"text_b", "a\nc\n"}, {"context", "0"}},
       "--- abc.txt\n+++ (inline)\n@@ -2,1 +1,0 @@\n-b\n"},
      {"abc.txt",
       {{"file_b", "empty.txt"}},
       "--- abc.txt\n+++ empty.txt\n@@ -1,3 +0,0 @@\n-a\n-b\n-c\n"},
      {"twenty.txt",
       {{"file_b", "3and13.txt"}},
       "--- twenty.txt\n+++ 3and13.txt\n@@ -1,6 +1,6 @@\n l1\n l2\n-l3\n+changed 3\n l4\n l5\n "
       "l6\n@@ -10,7 +10,7 @@\n l10\n l11\n l12\n-l13\n+changed 13\n l14\n l15\n l16\n"},
      {"twenty.txt",
       {{"file_b", "1and6to9.txt"}},
       "--- twenty.txt\n+++ 1and6to9.txt\n@@ -1,12 +1,12 @@\n-l1\n+changed 1\n l2\n l3\n "
       "l4\n l5\n-l6\n-l7\n-l8\n-l9\n+changed 6\n+changed 7\n+changed 8\n+changed 9\n l10\n l11\n "
       "l12\n"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(testing::AnswerMatches(Diff(c.left, c.data), c.want)) << c.left << "\n"
                                                                      << Diff(c.left, c.data);

  // "context": a leading non-negative integer, else 3.
  const auto hunk_header = [&](const std::string& context) {
    // Returns only the first hunk header. The word "absent" stands for leaving the key out.
    DataMap data{{"file_b", "3and13.txt"}};
    if (context != "absent") data["context"] = context;
    const std::string d = Diff("twenty.txt", data);
    return d.substr(d.find("@@"), d.find('\n', d.find("@@")) - d.find("@@"));
  };
  for (const std::string three : {"-2", "word", "absent", " 3 "})
    EXPECT_EQ(hunk_header(three), "@@ -1,6 +1,6 @@") << three;
  // Context 5 joins the two changes, as the 9 equal lines between them are no more than 5 + 5; the
  // hunk ends at 13 + 5 = 18.
  EXPECT_EQ(hunk_header("5x"), "@@ -1,18 +1,18 @@");
  EXPECT_EQ(hunk_header("+1"), "@@ -2,3 +2,3 @@");
  // A number too large for the integer type falls back to 3 like a word does.
  EXPECT_EQ(hunk_header("99999999999999999999"), "@@ -1,6 +1,6 @@");
}

TEST(Diff, CheckpointedPassMatchesTheWholeTrace) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    // Long, barely alike texts need several checkpoint stretches.
    const int alphabet = round % 3 == 0 ? 40 : 3;
    const std::string a = RandomText(rng, static_cast<int>(rng() % 400), alphabet);
    const std::string b = RandomText(rng, static_cast<int>(rng() % 400), alphabet);
    const auto la = SplitLines(a), lb = SplitLines(b);
    const auto got = MyersDiff(la, lb);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, ReferenceDiff(la, lb)) << round;
    // Comparing with the reference doesn't state this order by itself: where a replacement joins
    // both kinds of run, '-' must come before '+'.
    for (std::size_t i = 1; i < got->size(); ++i)
      EXPECT_FALSE((*got)[i - 1].op == '+' && (*got)[i].op == '-') << "deletions come first";
  }
}

TEST(Diff, PatchTurnsLeftIntoRightWithAsFewChangesAsDiff) {
  TempDir dir;
  std::mt19937 rng(11);
  const std::string left = dir["left.txt"], right = dir["right.txt"], patch = dir["d.patch"],
                    out = dir["out.txt"];
  for (int round = 0; round < 40; ++round) {
    const std::string a = RandomText(rng, static_cast<int>(rng() % 30), 4);
    const std::string b = RandomText(rng, static_cast<int>(rng() % 30), 4);
    dir.Put("left.txt", a);
    dir.Put("right.txt", b);
    // Cycles through context 0 to 3, so hunks without any context are applied too.
    const int context = round % 4;
    const auto d = UnifiedDiff(a, b, "left.txt", "right.txt", context);
    ASSERT_TRUE(d.has_value());
    if (d->empty()) {
      EXPECT_EQ(a, b);
      continue;
    }
    // The output of the previous round is removed first; otherwise a patch run that wrote nothing
    // could be judged by an old result.
    dir.Put("d.patch", *d);
    ::unlink(out.c_str());
    testing::CommandOutput("patch -s -f -o " + out + " " + left + " " + patch + " 2>&1");
    EXPECT_EQ(Slurp(out), b) << *d;
    // Several shortest diffs can exist for one pair of texts, so only the number of changed lines
    // is compared with diff -d, not their places.
    EXPECT_EQ(ChangedLines(*d),
              ChangedLines(testing::CommandOutput("diff -d -U" + std::to_string(context) + " " +
                                                  left + " " + right)))
        << *d;
  }
}

TEST_F(DiffTest, LargeDifferencesAreRefusedWithBoundedMemory) {
  // ru_maxrss is the highest resident size the process has had, in KiB on Linux, so the difference
  // shows how far this test pushed the peak, its own strings included.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::string a, b, reversed;
  for (int i = 0; i < 100'000; ++i) {
    a += "left line " + std::to_string(i) + "\n";
    b += "right line " + std::to_string(i) + "\n";
  }
  // Every line has a partner here, so counting unmatched lines can't refuse the pair. Only one
  // line can stay in place, which would take 99,999 deletions and as many insertions.
  for (int i = 100'000; i-- > 0;)
    reversed += "left line " + std::to_string(i) + "\n";
  dir_.Put("p/a.txt", a);
  dir_.Put("p/b.txt", b);
  dir_.Put("p/reversed.txt", reversed);
  const std::string refusal =
      "diff: the two sides differ in more than 20000 lines.\nAssistant: the texts are largely "
      "different; read them instead, or compare smaller parts.";
  // Lines that have no partner at all: refused before the pass.
  EXPECT_EQ(Diff("a.txt", {{"file_b", "b.txt"}}), refusal);
  // The same lines in another order: the pass runs to the cap.
  EXPECT_EQ(Diff("a.txt", {{"file_b", "reversed.txt"}}), refusal);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "KiB";

  // One byte over the limit. The three calls below put the oversized text on the left, in the
  // right-hand file and in the inline text.
  dir_.Put("p/big.txt", std::string(kMaxDiffInput + 1, '\n'));
  const std::string too_large =
      "diff: the inputs are too large to compare (more than 5000000 bytes on one side).\n"
      "Assistant: compare smaller files, or parts of them read with 'read' and a byte range.";
  EXPECT_EQ(Diff("big.txt", {{"text_b", ""}}), too_large);
  EXPECT_EQ(Diff("a.txt", {{"file_b", "big.txt"}}), too_large);
  EXPECT_EQ(Diff("a.txt", {{"text_b", std::string(kMaxDiffInput + 1, 'x')}}), too_large);
}

}  // namespace
}  // namespace genebuilder
