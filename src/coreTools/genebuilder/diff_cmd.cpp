// diff: a project file against another one or against a text of the agent.
#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <shared_mutex>

#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/diff.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"

namespace genebuilder {
namespace {

const std::string kTooLarge =
    "diff: the inputs are too large to compare (more than " + std::to_string(kMaxDiffInput) +
    " bytes on one side).\nAssistant: compare smaller files, or parts of them read with 'read' "
    "and a byte range.";
const std::string kTooDifferent =
    "diff: the two sides differ in more than " + std::to_string(kMaxDiffEdits) +
    " lines.\nAssistant: the texts are largely different; read them instead, or compare smaller "
    "parts.";

// One side read from the project, or the answer that ends the operation.
struct Side {
  std::string text;
  // Empty means that the side was read; test this rather than the text, since an empty file is a
  // valid side.
  std::string refusal;
};

Side Refused(std::string answer) {
  return Side{"", std::move(answer)};
}

// Opens the path beneath the project's root folder and turns each failure into a finished answer
// for the agent, so the caller only has to pass a refusal on.
Side ReadSide(const std::string& project, const std::string& path, const char* side) {
  const std::string shown = base::CleanPath(path);
  const std::string invalid = std::string("diff: invalid ") + side + "-hand file path.";
  auto placed = JoinClean(project, path);
  auto root = base::RootedDir::Open(base::CleanPath(project), false);
  if (!placed.ok() || !root.ok()) return Refused(invalid);
  auto fd = root->OpenAt(placed->rel, O_RDONLY);
  struct stat st {};
  // The size is asked of the open descriptor before reading, so an oversized file is refused
  // without being loaded.
  if (fd.ok() && ::fstat(fd->get(), &st) == 0 && st.st_size > std::int64_t{kMaxDiffInput}) {
    return Refused(kTooLarge);
  }
  // A failed open is carried on as the failed read, so both end in the same answers below.
  auto text = fd.ok() ? ReadAll(fd->get(), placed->full) : std::move(fd).error();
  if (!text.ok() && text.error().Is(base::kOutsideRoot)) return Refused(invalid);
  if (!text.ok()) {
    return Refused(std::string("diff: cannot read ") + side + "-hand file " + shown + ": " +
                   text.error().message());
  }
  return Side{std::move(*text), ""};
}

// The leading integer of the trimmed text (optional sign), when there is one and it is not
// negative; else 3.
std::int64_t Context(const DataMap& data) {
  // "5 lines" gives 5 and "+2" gives 2, while "-1", "many" and a number too large for 64 bits all
  // give 3.
  const auto it = data.find("context");
  if (it == data.end()) return 3;
  std::string_view text = base::TrimSpace(it->second);
  // std::from_chars accepts a minus sign but no plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && n >= 0 ? n : 3;
}

}  // namespace

std::string DiffCmd(GeneProject& p, const std::string& parameter, const DataMap& data) {
  // Held until the answer is ready, so a writer that takes this mutex exclusively can't change the
  // project between the reads of the two sides.
  std::shared_lock lock(p.mu);
  if (base::TrimSpace(parameter).empty()) {
    return "diff: parameter must be the project-relative path of the left-hand file.";
  }
  const Side left = ReadSide(p.dir(), parameter, "left");
  if (!left.refusal.empty()) return left.refusal;
  const std::string left_name = base::CleanPath(parameter);

  std::string right, right_name;
  const auto file_b = data.find("file_b");
  const auto text_b = data.find("text_b");
  // file_b wins when both are given, and a blank file_b counts as absent. An empty text_b is still
  // a right-hand side, one without lines.
  if (file_b != data.end() && !base::TrimSpace(file_b->second).empty()) {
    const std::string path(base::TrimSpace(file_b->second));
    Side read = ReadSide(p.dir(), path, "right");
    if (!read.refusal.empty()) return read.refusal;
    right = std::move(read.text);
    right_name = base::CleanPath(path);
  } else if (text_b != data.end()) {
    // Inline text has the same cap as a file; exactly kMaxDiffInput bytes still pass.
    if (text_b->second.size() > kMaxDiffInput) return kTooLarge;
    right = text_b->second;
    right_name = "(inline)";
  } else {
    return "diff: supply either data.file_b (project-relative path) or data.text_b (inline "
           "text) for the right-hand side.";
  }
  const auto diff = UnifiedDiff(left.text, right, left_name, right_name, Context(data));
  // No value means that the edit cap was passed, whereas an empty string means equal texts, so the
  // two need separate answers.
  if (!diff) return kTooDifferent;
  return diff->empty() ? "(no differences)" : *diff;
}

}  // namespace genebuilder
