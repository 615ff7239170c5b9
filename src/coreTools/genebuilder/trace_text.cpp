/*
 * Turns the recorded trace of one execution into plain text for reading. The summary and the full
 * log share the same head and the same line formats for HTTP, file and SQL records; they differ in
 * that the summary cuts long sections down to their latest entries and points to debuglog.
 * Sections without records are left out. Paging is separate: it takes finished log text and
 * returns a range of its lines. Nothing here keeps state between calls or changes the trace.
 */
#include "coreTools/genebuilder/trace_text.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "coreTools/genebuilder/format.h"

namespace genebuilder {
namespace {

// Limits for the summary alone; the full log ignores both.
constexpr std::size_t kShownRecords = 10;
constexpr std::size_t kShownLogLines = 50;
const std::string kDashes(24, '-');

// The attribute lets the compiler check the arguments against the format. It sits on a declaration
// of its own because GCC does not accept it on a definition.
std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The text is formatted twice, first to measure and then to write, and the first pass uses up
  // its argument list, so it works on a copy.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One extra character holds the terminating null that vsnprintf writes; the resize below drops
  // it. "abc" measures 3, uses a buffer of 4 and returns as "abc" plus a newline. A formatting
  // error counts as length 0 and yields an empty line.
  std::string out(static_cast<std::size_t>(std::max(n, 0)) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out + "\n";
}

std::string CheckpointMem(std::uint32_t bytes) {
  return SizeText(bytes, false);
}

// The abort line and the checkpoint table appear only when the trace has them, so a normal run
// shows just duration and memory.
std::string Head(const genemanager::DebugObject& trace, base::Nanos elapsed) {
  std::string out = "\n" + kDashes + "\nExecution summary:\n";
  out += Line("  Duration   : %s", MillisText(elapsed).c_str());
  out += Line("  WASM memory: %s", SizeText(trace.MemUsedBytes(), true).c_str());
  if (const std::string abort = trace.AbortMessage(); !abort.empty()) {
    out += Line("  Abort      : %s", abort.c_str());
  }
  const auto checkpoints = trace.ProfileCheckpoints();
  if (!checkpoints.empty()) {
    out += Line("Profile checkpoints (%zu):", checkpoints.size());
    int n = 0;
    for (const genemanager::ProfileRecord& c : checkpoints) {
      out +=
          Line("  %d  [%s]  %-20s  mem=%s  \u0394=%s  http=%d  io=%d  sql=%d", ++n,
               MillisText(c.elapsed).c_str(), c.label.c_str(), CheckpointMem(c.mem_bytes).c_str(),
               MillisText(c.delta).c_str(), c.http_count, c.io_count, c.sql_count);
    }
  }
  return out;
}

// A failed call shows its error in place of the status.
std::string HttpLine(int n, const genemanager::HTTPCallRecord& r) {
  if (!r.error.empty()) {
    return Line("  %d  %-6s  %s  ERROR: %s  (%s)", n, r.method.c_str(), r.url.c_str(),
                r.error.c_str(), MillisText(r.duration).c_str());
  }
  return Line("  %d  %-6s  %s  %d  %s", n, r.method.c_str(), r.url.c_str(), r.status,
              MillisText(r.duration).c_str());
}

// The size is left out when it is zero or negative, so an operation that moved no bytes shows only
// its path.
std::string FileLine(int n, const genemanager::FileIOCallRecord& r) {
  if (r.bytes > 0) {
    return Line("  %d  %-10s  %s  %lld B", n, r.op.c_str(), r.path.c_str(),
                static_cast<long long>(r.bytes));
  }
  return Line("  %d  %-10s  %s", n, r.op.c_str(), r.path.c_str());
}

// The first match wins: an error, then affected rows, then returned rows. A negative count means
// there is none, so rows_affected must be negative for row_count to show; 0 already prints as "0
// rows affected".
std::string SqlLine(int n, const genemanager::SQLCallRecord& r) {
  std::string outcome;
  if (!r.error.empty()) {
    outcome = "ERROR: " + r.error;
  } else if (r.rows_affected >= 0) {
    outcome = std::to_string(r.rows_affected) + " rows affected";
  } else if (r.row_count >= 0) {
    outcome = std::to_string(r.row_count) + " rows returned";
  }
  return Line("  %d  %-5s  %s  %s  (%s)", n, r.op.c_str(), r.query.c_str(), outcome.c_str(),
              MillisText(r.duration).c_str());
}

// One kind of record under its head; `capped` shows the last kShownRecords with a hint.
template <typename Record, typename Format>
std::string Records(const char* head, const std::vector<Record>& records, Format format,
                    bool capped) {
  if (records.empty()) return "";
  const std::size_t total = records.size();
  std::string hint;
  std::size_t first = 0;
  // With 25 records, first becomes 15 and the last ten are printed, while the head still gives the
  // total of 25.
  if (capped && total > kShownRecords) {
    hint = Line(" (last %zu of %zu \u2014 use debuglog to read all)", kShownRecords, total);
    // Line ends its text with a newline, but the hint goes into the middle of the head.
    hint.pop_back();
    first = total - kShownRecords;
  }
  std::string out = Line("%s (%zu)%s:", head, total, hint.c_str());
  // Numbers the printed lines, not the records: after a cut, numbering starts again at 1.
  int n = 0;
  for (std::size_t i = first; i < total; ++i)
    out += format(++n, records[i]);
  return out;
}

// Returns at least one element, even for empty text, and a final newline adds an empty last line:
// "a\n" gives "a" and "".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    // Without a further newline the length is far too large, and substr limits it to the rest of
    // the text.
    lines.emplace_back(text.substr(start, nl - start));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

std::string SummaryLog(const genemanager::DebugObject& trace) {
  std::string log = trace.Log();
  // Trailing newlines are dropped first, since each would count as a line towards the limit. A log
  // of nothing but newlines then has no section at all.
  while (!log.empty() && log.back() == '\n')
    log.pop_back();
  if (log.empty()) return "";
  const std::vector<std::string> lines = SplitLines(log);
  std::string out = "Trace log:\n";
  std::size_t first = 0;
  // A log already capped at the source is printed in full under its warning; only an uncapped one
  // is cut here. With 60 lines, first becomes 10 and the last 50 are shown.
  if (trace.LogTruncated()) {
    out += "  [WARNING: WASM log capped at 512 lines \u2014 use debuglog to read all]\n";
  } else if (lines.size() > kShownLogLines) {
    out += Line("  [showing last %zu of %zu lines \u2014 use debuglog to read all]", kShownLogLines,
                lines.size());
    first = lines.size() - kShownLogLines;
  }
  for (std::size_t i = first; i < lines.size(); ++i)
    out += lines[i] + "\n";
  return out;
}

// The value must be a whole decimal number with nothing around it. "5x", " 5", an overflowing
// number or one below `least` gives the fallback instead of an error.
std::size_t Number(const DataMap& data, const std::string& key, std::size_t fallback,
                   std::size_t least) {
  const auto it = data.find(key);
  if (it == data.end()) return fallback;
  long long v = 0;
  const char* end = it->second.data() + it->second.size();
  const auto [ptr, ec] = std::from_chars(it->second.data(), end, v);
  if (ec != std::errc() || ptr != end || v < static_cast<long long>(least)) return fallback;
  return static_cast<std::size_t>(v);
}

}  // namespace

std::string ExecutionSummary(const genemanager::DebugObject& trace, base::Nanos elapsed) {
  return Head(trace, elapsed) + Records("HTTP calls", trace.HTTPCalls(), HttpLine, true) +
         Records("File I/O", trace.FileIOCalls(), FileLine, true) +
         Records("SQL calls", trace.SQLCalls(), SqlLine, true) + SummaryLog(trace);
}

// Same order of sections as the summary, but with every record, and the log is added as it stands,
// trailing newlines included.
std::string FullDebugLog(const genemanager::DebugObject& trace, base::Nanos elapsed) {
  std::string out = Head(trace, elapsed) +
                    Records("HTTP calls", trace.HTTPCalls(), HttpLine, false) +
                    Records("File I/O", trace.FileIOCalls(), FileLine, false) +
                    Records("SQL calls", trace.SQLCalls(), SqlLine, false);
  if (const std::string log = trace.Log(); !log.empty()) {
    out += "Trace log:\n";
    if (trace.LogTruncated()) out += "  [WARNING: WASM log capped at 512 lines]\n";
    out += log;
  }
  return out;
}

std::string DebugLogPage(const std::string& log, const DataMap& data) {
  const std::vector<std::string> lines = SplitLines(log);
  const std::size_t n = lines.size();
  const std::size_t start = Number(data, "start", 0, 0);
  const std::size_t size = Number(data, "size", n, 1);
  // Lines count from 0. A start past the end is pulled back to n, which gives an empty page.
  const std::size_t first = std::min(start, n);
  const std::size_t end = std::min(n, first + std::min(size, n));
  std::string out = "Lines " + std::to_string(first) + "-" +
                    std::to_string(static_cast<long long>(end) - 1) + " of " + std::to_string(n) +
                    " total\n" + kDashes + "\n";
  for (std::size_t i = first; i < end; ++i) {
    // Newlines go between lines only, so the page ends without one.
    if (i > first) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace genebuilder
