// readast: parses a file afresh and answers its node index, without the cache: the same
// content gives the same ids on every call.
#include <fcntl.h>

#include "base/json.h"
#include "base/path.h"
#include "base/rooted_dir.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/ast_index.h"
#include "coreTools/genebuilder/beneath.h"
#include "coreTools/genebuilder/operations.h"
#include "coreTools/genebuilder/paths.h"
#include "coreTools/genebuilder/ts/parse.h"

namespace genebuilder {
namespace {

constexpr const char* kInvalidPath = "Call failed. Invalid file path.";

// An absent key and a value of blanks alone both come back empty, which lets ReadAST fall through
// to its next choice.
std::string Trimmed(const DataMap& data, const char* key) {
  const auto it = data.find(key);
  return it == data.end() ? std::string() : std::string(base::TrimSpace(it->second));
}

}  // namespace

std::string ReadAST(const OpEnv& env, GeneProject& p, const std::string& parameter,
                    const DataMap& data) {
  // "selector" wins over "mode"; with both absent or blank, the root node is answered.
  std::string selector = Trimmed(data, "selector");
  if (selector.empty()) selector = Trimmed(data, "mode");
  if (selector.empty()) selector = "root";

  const std::string shown = base::CleanPath(parameter);
  // "/reference/x" reads the shared reference folder; any other path is the project's.
  const bool reference = shown.size() > 10 && shown.starts_with("/reference/");
  const std::string base_dir = reference ? env.builder_dir : p.dir();
  // The cleaned path keeps its "/reference/" prefix in the join, so "/reference/x" is looked up as
  // "reference/x" under builder_dir.
  auto placed = JoinClean(base_dir, reference ? shown : parameter);
  if (!placed.ok()) return kInvalidPath;
  auto root = base::RootedDir::Open(base::CleanPath(base_dir), false);
  // A failure is handed on from step to step, so the two checks on text cover opening the folder,
  // opening the file and reading it.
  auto fd = root.ok() ? root->OpenAt(placed->rel, O_RDONLY) : std::move(root).error();
  auto text = fd.ok() ? ReadAll(fd->get(), placed->full, kMaxAnswerRead) : std::move(fd).error();
  // Has to come before the general failure: a path that leaves the folder gets the same answer as
  // one that JoinClean refuses, without the underlying message.
  if (!text.ok() && text.error().Is(base::kOutsideRoot)) return kInvalidPath;
  if (!text.ok())
    return "Call failed. Failed to read file " + shown + ": " + text.error().message();

  const auto tree = ts::Parse(*text);
  const IndexedASTBuildResult built = BuildIndexedASTWithReuse(tree.get(), shown, nullptr);
  const IndexedAST& index = built.indexed;
  if (selector == "full") return base::ToJsonText(ToJson(index));
  // "full" and "root" are reserved words; any other selector is looked up as a node id, just as
  // trimmed.
  const std::string id = selector == "root" ? index.root_id : selector;
  base::OrderedJson answer;
  if (const auto it = index.nodes.find(id); it != index.nodes.end()) {
    answer["file"] = shown;
    answer["node"] = ToJson(it->second);
    answer["rootId"] = index.root_id;
  } else {
    answer["error"] = "unknown node id";
    answer["file"] = shown;
    answer["requestedId"] = id;
    answer["rootId"] = index.root_id;
  }
  return base::ToJsonText(answer);
}

}  // namespace genebuilder
