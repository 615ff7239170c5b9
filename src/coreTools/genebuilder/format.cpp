#include "coreTools/genebuilder/format.h"

#include <cstdio>

#include "base/text.h"

namespace genebuilder {

std::string SizeText(std::int64_t bytes, bool exact) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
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

}  // namespace genebuilder
