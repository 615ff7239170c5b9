// The syntax-tree cache of an open project: one parsed tree per TypeScript file, kept
// between calls, preloaded by open, changed by the editing operation and written back to
// its file by the printer after every change.
//
// Keys are paths below the project folder, cleaned, with "/" between elements
// ("assemblyscript/assembly/index.ts"). A cached tree remembers the size, modification
// time and hash of the text it was read from or last written as; when the file on disk
// differs (written by the "write" operation, the build or an editor), the tree is read
// again before it is handed out, so an edit never prints an old tree over newer text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/rooted_dir.h"
#include "coreTools/genebuilder/ast_index.h"
#include "coreTools/genebuilder/ts/ast.h"

namespace genebuilder {

// What a file held when its tree was read or written.
struct FileStamp {
  std::int64_t size = -1;
  std::int64_t mtime_ns = 0;
  std::size_t hash = 0;
  bool operator==(const FileStamp&) const = default;
};

struct ASTFileState {
  std::string file;  // the key
  std::string path;  // the project folder joined with the key
  std::unique_ptr<ts::SourceFile> root;
  ASTIdByNode id_by_node;  // every node that ever had an id in this entry
  ASTNodeById node_by_id;  // the nodes of the current index
  IndexedAST indexed;
  std::string current_id;  // the editing operation's cursor
  FileStamp stamp;
};

// The cache itself; `mu` is taken only inside the project's `mu`.
struct ASTCache {
  std::mutex mu;
  std::map<std::string, ASTFileState> files;  // guarded by mu
};

// The paths of the TypeScript files below `folder` (".ts" in any letter case, declaration
// files included), relative to it and sorted; folders named .git, dist, build, coverage and
// node_modules are not entered. The first error ends the listing.
base::Result<std::vector<std::string>> ListTypeScriptFiles(const std::string& folder);

// Reads and parses the file `key` beneath `root` and indexes it afresh.
base::Result<ASTFileState> LoadASTForFile(const base::RootedDir& root, const std::string& key);

}  // namespace genebuilder
