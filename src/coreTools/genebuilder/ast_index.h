// The node index of a syntax tree: every node reached by ts::Walk gets an id "n" and six
// digits in walk order, its parent, children, siblings and a description that an agent
// reads as JSON. Ids follow node objects: indexing a tree again with the earlier ids keeps
// every id of a node still in the tree and numbers new nodes above every id handed out
// before, so no id ever names a second node.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/json.h"
#include "coreTools/genebuilder/ts/ast.h"

namespace genebuilder {

using ASTDetail = std::variant<std::string, std::int64_t, bool>;

struct ASTNodeInfo {
  std::string id;
  std::string kind;
  std::string summary;
  std::map<std::string, ASTDetail> details;
  std::string parent_id;  // empty for the root
  std::vector<std::string> child_ids;
  std::string prev_sibling_id;
  std::string next_sibling_id;
  std::vector<std::string> tags;
};

struct IndexedAST {
  std::string file;
  std::string root_id;
  std::map<std::string, ASTNodeInfo> nodes;  // by id
};

// Node ids by node identity (ts::Node::serial), kept for nodes that left the tree too.
using ASTIdByNode = std::unordered_map<std::uint64_t, std::string>;
using ASTNodeById = std::unordered_map<std::string, ts::Node*>;

struct IndexedASTBuildResult {
  IndexedAST indexed;
  ASTIdByNode id_by_node;
  ASTNodeById node_by_id;
};

// Indexes the tree at `root` under the name `file`, reusing `earlier` ids (none: a fresh
// index numbered from "n000001").
IndexedASTBuildResult BuildIndexedASTWithReuse(ts::Node* root, const std::string& file,
                                               const ASTIdByNode* earlier);

struct ASTNodeDescription {
  std::string kind;
  std::string summary;
  std::map<std::string, ASTDetail> details;
  std::vector<std::string> tags;
};
ASTNodeDescription DescribeASTNode(const ts::Node& node);

// The JSON forms: fields in their declared order, empty optional fields left out, ids in
// byte order.
base::OrderedJson ToJson(const ASTNodeInfo& info);
base::OrderedJson ToJson(const IndexedAST& indexed);

}  // namespace genebuilder
