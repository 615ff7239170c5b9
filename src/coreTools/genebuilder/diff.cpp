/*
 * Turns two texts into a shortest edit script and prints it as a unified diff. Lines become views
 * and then integers, and a forward pass records how far each diagonal gets with d edits until one
 * reaches the end of both texts. The backward pass walks from that end to the start, replaying the
 * forward pass one stretch at a time from saved windows, and its steps are reversed and joined
 * into runs. The printer expands the runs into marked lines and groups these into hunks. The views
 * point into the caller's texts, which must outlive them.
 */
#include "coreTools/genebuilder/diff.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace genebuilder {
namespace {

using Ids = std::vector<std::int32_t>;

// Lines as numbers, equal numbers for equal texts, so the pass compares integers.
void Intern(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b, Ids& ia,
            Ids& ib) {
  std::unordered_map<std::string_view, std::int32_t> ids;
  ids.reserve(a.size() + b.size());
  const auto id = [&](std::string_view line) {
    // The size is taken before the insertion, so new texts are numbered from 0 as they appear:
    // lines x, y, x against y, z become 0, 1, 0 and 1, 2.
    return ids.try_emplace(line, static_cast<std::int32_t>(ids.size())).first->second;
  };
  ia.reserve(a.size());
  ib.reserve(b.size());
  for (std::string_view l : a)
    ia.push_back(id(l));
  for (std::string_view l : b)
    ib.push_back(id(l));
}

// Every line of one side without an equal line left on the other must be deleted or
// inserted, so this many changes at least.
std::int64_t LowerBound(const Ids& a, const Ids& b) {
  // Left lines count up and right lines count down. For 0, 1, 0 against 1, 2 the balances are 2, 0
  // and -1, so 3 edits at least; order is ignored, so the real number may be higher.
  std::unordered_map<std::int32_t, std::int64_t> balance;
  for (std::int32_t x : a)
    ++balance[x];
  for (std::int32_t y : b)
    --balance[y];
  std::int64_t total = 0;
  for (const auto& [line, n] : balance)
    total += std::llabs(n);
  return total;
}

// The furthest-reach array over the diagonals -limit-1 .. limit+1.
class Reach {
 public:
  // The zero fill also seeds the pass: iteration 0 reads diagonal 1 and so starts at x = 0.
  explicit Reach(std::int64_t limit)
      : offset_(limit + 2), v_(static_cast<std::size_t>(2 * limit + 5), 0) {}
  std::int32_t& operator[](std::int64_t k) { return v_[static_cast<std::size_t>(k + offset_)]; }
  std::int32_t operator[](std::int64_t k) const {
    return v_[static_cast<std::size_t>(k + offset_)];
  }
  // The entries that iteration d reads (diagonals -d-1 .. d+1).
  std::vector<std::int32_t> Window(std::int64_t d) const {
    const auto from = v_.begin() + (offset_ - d - 1);
    return {from, from + (2 * d + 3)};
  }
  // Takes the d its window was saved with. Entries outside the window may be left from later
  // iterations, but a replay overwrites each one before its value can decide a step.
  void Restore(std::int64_t d, const std::vector<std::int32_t>& window) {
    std::copy(window.begin(), window.end(), v_.begin() + (offset_ - d - 1));
  }

 private:
  std::int64_t offset_;
  std::vector<std::int32_t> v_;
};

// A saved window read by diagonal.
struct Trace {
  std::int64_t d;
  std::vector<std::int32_t> v;
  std::int32_t operator[](std::int64_t k) const { return v[static_cast<std::size_t>(k + d + 1)]; }
};

// Shared by both passes, which must pick the same predecessor or the walk back leaves the path.
// When one line replaces another, iteration 2 on diagonal 0 compares 0 with 1 and steps down,
// which puts the deletion before the insertion.
bool StepDown(std::int64_t k, std::int64_t d, std::int32_t left, std::int32_t right) {
  return k == -d || (k != d && left < right);
}

// Iteration d of the forward pass; true when it reaches the end of both texts.
bool Iterate(const Ids& a, const Ids& b, std::int64_t d, Reach& v) {
  const auto n = static_cast<std::int64_t>(a.size()), m = static_cast<std::int64_t>(b.size());
  // Diagonals of one iteration share its parity, so the neighbours read here still hold the values
  // of iteration d - 1 and one array is enough.
  for (std::int64_t k = -d; k <= d; k += 2) {
    std::int64_t x = StepDown(k, d, v[k - 1], v[k + 1]) ? v[k + 1] : v[k - 1] + 1;
    std::int64_t y = x - k;
    while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
      ++x;
      ++y;
    }
    v[k] = static_cast<std::int32_t>(x);
    if (x >= n && y >= m) return true;
  }
  return false;
}

// Checkpoints of the pass every kStride iterations; a stretch between two is replayed
// when the backward pass needs its iterations.
constexpr std::int64_t kStride = 128;

std::vector<Edit> Runs(const std::vector<char>& steps) {
  std::vector<Edit> out;
  for (char op : steps) {
    if (!out.empty() && out.back().op == op) {
      ++out.back().n;
    } else {
      out.push_back(Edit{op, 1});
    }
  }
  return out;
}

}  // namespace

// "a\nb" gives "a\n" and "b", and empty text gives no lines. Since the line feed is part of the
// line, "b" and "b\n" count as different.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return lines;
}

std::optional<std::vector<Edit>> MyersDiff(const std::vector<std::string_view>& a_lines,
                                           const std::vector<std::string_view>& b_lines,
                                           std::int64_t max_edits) {
  const auto n = static_cast<std::int64_t>(a_lines.size());
  const auto m = static_cast<std::int64_t>(b_lines.size());
  if (n == 0 && m == 0) return std::vector<Edit>{};
  if (n == 0 || m == 0) {
    if (n + m > max_edits) return std::nullopt;
    return std::vector<Edit>{{n == 0 ? '+' : '-', n + m}};
  }
  Ids a, b;
  Intern(a_lines, b_lines, a, b);
  if (LowerBound(a, b) > max_edits) return std::nullopt;

  // Deleting all of one side and inserting all of the other takes n + m edits, so a larger limit
  // would only waste memory. A negative cap has already been turned away by the check above.
  const std::int64_t limit = std::min(max_edits, n + m);
  Reach v(limit);
  std::vector<std::vector<std::int32_t>> checkpoints;
  std::int64_t total = -1;
  for (std::int64_t d = 0; d <= limit; ++d) {
    // Saved before the iteration runs, because a replay needs what iteration d reads, not what it
    // writes.
    if (d % kStride == 0) checkpoints.push_back(v.Window(d));
    if (Iterate(a, b, d, v)) {
      total = d;
      break;
    }
  }
  if (total < 0) return std::nullopt;

  std::vector<char> steps;  // backwards
  steps.reserve(static_cast<std::size_t>(n + m));
  std::int64_t x = n, y = m;
  // With 300 edits the checkpoints are at 0, 128 and 256, and the stretches 256 to 300, 128 to 255
  // and 0 to 127 are replayed in that order.
  for (std::int64_t start = (total / kStride) * kStride; start >= 0; start -= kStride) {
    const std::int64_t end = std::min(start + kStride - 1, total);
    v.Restore(start, checkpoints[static_cast<std::size_t>(start / kStride)]);
    std::vector<Trace> traces;
    for (std::int64_t d = start; d <= end; ++d) {
      traces.push_back(Trace{d, v.Window(d)});
      if (d < end) Iterate(a, b, d, v);
    }
    // Iteration 0 has no edit to undo, so it is left out; the equal lines it matched at the start
    // of both texts are added after the outer loop.
    for (std::int64_t d = end; d >= std::max<std::int64_t>(start, 1); --d) {
      const Trace& t = traces[static_cast<std::size_t>(d - start)];
      const std::int64_t k = x - y;
      const std::int64_t prev_k = StepDown(k, d, t[k - 1], t[k + 1]) ? k + 1 : k - 1;
      const std::int64_t prev_x = t[prev_k], prev_y = prev_x - prev_k;
      // Equal lines were matched after the edit, so going backwards they come off first, until one
      // coordinate meets the predecessor's.
      while (x > prev_x && y > prev_y) {
        steps.push_back('=');
        --x;
        --y;
      }
      steps.push_back(x == prev_x ? '+' : '-');
      x = prev_x;
      y = prev_y;
    }
    checkpoints.pop_back();
  }
  for (; x > 0 && y > 0; --x, --y)
    steps.push_back('=');
  std::reverse(steps.begin(), steps.end());
  return Runs(steps);
}

std::optional<std::string> UnifiedDiff(std::string_view left, std::string_view right,
                                       const std::string& left_name, const std::string& right_name,
                                       std::int64_t context, std::int64_t max_edits) {
  const std::vector<std::string_view> a = SplitLines(left), b = SplitLines(right);
  const auto script = MyersDiff(a, b, max_edits);
  if (!script) return std::nullopt;

  struct Line {
    char op;
    std::string_view text;
  };
  std::vector<Line> lines;
  std::size_t ai = 0, bi = 0;
  for (const Edit& e : *script) {
    for (std::int64_t i = 0; i < e.n; ++i) {
      if (e.op == '+') {
        lines.push_back(Line{'+', b[bi++]});
      } else {
        lines.push_back(Line{e.op == '=' ? ' ' : '-', a[ai++]});
        if (e.op == '=') ++bi;
      }
    }
  }

  const auto total = static_cast<std::int64_t>(lines.size());
  // Bounding it by the number of lines also keeps 2 * context from overflowing when the caller
  // asks for a huge context.
  context = std::clamp<std::int64_t>(context, 0, total);
  std::string out;
  std::int64_t a_before = 0, b_before = 0, counted = 0;  // lines of each side before `counted`
  for (std::int64_t i = 0; i < total;) {
    if (lines[static_cast<std::size_t>(i)].op == ' ') {
      ++i;
      continue;
    }
    // A hunk: changed lines with at most 2 × context unchanged lines between neighbours.
    std::int64_t last = i;
    // With a context of 3, six unchanged lines between two changes keep them in one hunk and seven
    // split them, so neighbouring hunks never overlap.
    for (std::int64_t j = i + 1, gap = 0; j < total && gap <= 2 * context; ++j) {
      if (lines[static_cast<std::size_t>(j)].op == ' ') {
        ++gap;
      } else {
        last = j;
        gap = 0;
      }
    }
    const std::int64_t from = std::max<std::int64_t>(0, i - context);
    const std::int64_t to = std::min(total, last + 1 + context);
    for (; counted < from; ++counted) {
      a_before += lines[static_cast<std::size_t>(counted)].op != '+';
      b_before += lines[static_cast<std::size_t>(counted)].op != '-';
    }
    std::int64_t a_len = 0, b_len = 0;
    std::string body;
    for (std::int64_t j = from; j < to; ++j) {
      const Line& l = lines[static_cast<std::size_t>(j)];
      a_len += l.op != '+';
      b_len += l.op != '-';
      body += l.op;
      body += l.text;
      // Without this, the next marked line would continue on the same output line.
      if (!l.text.ends_with('\n')) body += '\n';
    }
    // Written with the first hunk only, so equal texts give an empty result, which callers can
    // tell from nullopt.
    if (out.empty()) out = "--- " + left_name + "\n+++ " + right_name + "\n";
    // A side without lines in the hunk names the line before the gap, as patch reads it:
    // starting it one line later would make patch insert after the wrong line.
    const std::int64_t a_start = a_len == 0 ? a_before : a_before + 1;
    const std::int64_t b_start = b_len == 0 ? b_before : b_before + 1;
    // Deleting the third of three lines with no context prints "-3,1 +2,0".
    out += "@@ -" + std::to_string(a_start) + "," + std::to_string(a_len) + " +" +
           std::to_string(b_start) + "," + std::to_string(b_len) + " @@\n" + body;
    i = last + 1;
  }
  return out;
}

}  // namespace genebuilder
