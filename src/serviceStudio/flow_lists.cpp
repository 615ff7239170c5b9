// The two lists of flow files the Studio page offers to open.
#include <algorithm>

#include "base/text.h"
#include "flowmanager/flow_folder.h"
#include "platform/unicode/unicode.h"
#include "serviceStudio/studio_service.h"

namespace serviceStudio {
namespace {

// Stands in for a limit outside 1 to kMaxRecentLimit; it is not a lower bound, so 3 stays 3.
constexpr std::int64_t kDefaultRecentLimit = 5;
constexpr std::int64_t kMaxRecentLimit = 50;

// Keeps the order it is given, so callers sort and cut first.
std::vector<FlowListEntry> Entries(const std::vector<flowmanager::FlowFolderEntry>& files) {
  std::vector<FlowListEntry> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    // The file clock has its own epoch, so the time is converted to system time before it is
    // formatted.
    const auto when = std::chrono::file_clock::to_sys(f.modified);
    out.push_back({f.name, f.path,
                   base::FormatRfc3339NanoLocal(std::chrono::floor<std::chrono::seconds>(when))});
  }
  return out;
}

}  // namespace

base::Result<std::vector<FlowListEntry>> StudioService::ListRecentFlows(std::int64_t limit) const {
  const std::string dir = FlowsDir();
  if (dir.empty()) return std::vector<FlowListEntry>{};
  auto files = TRY(flowmanager::ListFlowFolder(dir));
  // Sorting must come before the cut below, or the newest files could be dropped. Files with equal
  // times keep the folder listing's order.
  std::stable_sort(files.begin(), files.end(),
                   [](const auto& a, const auto& b) { return a.modified > b.modified; });
  // An oversized limit falls back to the default and is not clamped: 50 gives up to 50 entries, 51
  // gives 5.
  if (limit < 1 || limit > kMaxRecentLimit) limit = kDefaultRecentLimit;
  if (files.size() > static_cast<std::size_t>(limit)) files.resize(static_cast<std::size_t>(limit));
  return Entries(files);
}

base::Result<std::vector<FlowListEntry>> StudioService::ListAllFlows() const {
  const std::string dir = FlowsDir();
  if (dir.empty()) return std::vector<FlowListEntry>{};
  auto files = TRY(flowmanager::ListFlowFolder(dir));
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return platform::unicode::ToLower(a.name) < platform::unicode::ToLower(b.name);
  });
  return Entries(files);
}

}  // namespace serviceStudio
