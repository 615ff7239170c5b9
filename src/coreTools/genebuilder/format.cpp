/*
 * Pure functions that turn byte counts, durations and lists into text; they share no state and
 * need no order of calls.
 */
#include "coreTools/genebuilder/format.h"

#include <cstdio>

#include "base/text.h"

namespace genebuilder {

std::string SizeText(std::int64_t bytes, bool exact) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // The unit is chosen from the unrounded count, so 1048575 bytes stays in KB and prints as
  // "1024.0 KB".
  const bool mega = bytes >= 1048576;
  char buf[64];
  std::snprintf(buf, sizeof buf, mega ? "%.1f MB" : "%.1f KB",
                static_cast<double>(bytes) / (mega ? 1048576.0 : 1024.0));
  std::string text = buf;
  if (exact) text += " (" + std::to_string(bytes) + " B)";
  return text;
}

std::string MillisText(base::Nanos d) {
  return base::FormatDuration(std::chrono::round<std::chrono::milliseconds>(d));
}

std::string ListedWithAnd(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace genebuilder
