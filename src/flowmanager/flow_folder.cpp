/*
 * Reads one flow file under a size limit and lists the flow files directly inside a folder.
 * Listing drops sub-folders and names without the suffix before it asks for a modification time.
 */
#include "flowmanager/flow_folder.h"

#include "base/path.h"
#include "base/text.h"

namespace flowmanager {

namespace fs = std::filesystem;

bool IsFlowFileName(std::string_view name) {
  // The length test comes first: for a shorter name the subtraction would wrap and substr would
  // throw.
  return name.size() >= kFlowFileSuffix.size() &&
         base::EqualFoldASCII(name.substr(name.size() - kFlowFileSuffix.size()), kFlowFileSuffix);
}

base::Result<std::string> ReadFlowFile(const std::string& path) {
  return base::ReadRegularFile(path, kMaxFlowFileBytes);
}

base::Result<std::vector<FlowFolderEntry>> ListFlowFolder(const std::string& folder) {
  const std::string clean = base::CleanPath(folder);
  std::vector<FlowFolderEntry> found;
  std::error_code ec;
  fs::directory_iterator it(clean, ec);
  if (ec) return base::Error("open " + clean + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Error("read " + clean + ": " + ec.message());
    // Separate from ec, so an unreadable entry is skipped without ending the listing.
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) continue;
    std::string name = it->path().filename().string();
    if (!IsFlowFileName(name)) continue;
    const auto modified = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    std::string path = base::JoinPath({clean, name});
    found.push_back({std::move(name), std::move(path), modified});
  }
  return found;
}

}  // namespace flowmanager
