/*
 * Walks a syntax tree once and turns it into a flat index that can be looked up by id and sent as
 * JSON. ts::Walk drives the indexer, which finds or hands out an id for each node it meets, stores
 * the node's description and links it to its parent. Sibling links follow in a second pass, once
 * the child lists are complete. Ids hang on the serial of a node object, so passing the previous
 * id map back in is what keeps them stable across edits. The JSON functions only read the finished
 * index.
 */
#include "coreTools/genebuilder/ast_index.h"

#include <cstdio>

#include "base/text.h"

namespace genebuilder {
namespace {

namespace ts = genebuilder::ts;

// Six digits are a minimum width, not a limit: 7 gives "n000007" and 1000000 gives "n1000000".
std::string IdText(std::int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "n%06lld", static_cast<long long>(n));
  return buf;
}

// The number of an id "n<digits>", 0 when the digits can't be read. Ids past six digits
// count too, so an entry that ran out of six-digit numbers still never repeats one.
std::int64_t IdNumber(const std::string& id) {
  // Anything shorter than "n" and six digits can't have come from IdText. The result 0 never
  // raises the seed, so foreign ids are simply ignored.
  if (id.size() < 7 || id[0] != 'n') return 0;
  std::int64_t n = 0;
  for (std::size_t i = 1; i < id.size(); ++i) {
    // The bound is tested before the multiplication, so n * 10 + 9 still fits in 64 bits. A longer
    // number counts as unreadable instead of overflowing.
    if (id[i] < '0' || id[i] > '9' || n > (INT64_MAX - 9) / 10) return 0;
    n = n * 10 + (id[i] - '0');
  }
  return n;
}

// Fills the result during a single walk. The stack holds the path from the root to the current
// node, so its top is the parent of the next node visited. One object serves one walk, since the
// counter and the stack carry over between calls.
class ASTIndexer : public ts::Visitor {
 public:
  ASTIndexer(IndexedASTBuildResult& out, std::int64_t seed) : out_(out), next_id_(seed) {}

  ts::Visitor* Visit(ts::Node* node) override {
    // A null node marks the end of the children of the node on top of the stack. Without this pop,
    // the next sibling would be recorded as a child.
    if (node == nullptr) {
      if (!stack_.empty()) stack_.pop_back();
      return this;
    }
    const std::string id = IdFor(node);
    // IdFor has already made this entry with its id filled in. References into a std::map survive
    // later insertions, so `info` stays good while the parent's entry is touched below.
    ASTNodeInfo& info = out_.indexed.nodes[id];
    ASTNodeDescription d = DescribeASTNode(*node);
    info.kind = std::move(d.kind);
    info.summary = std::move(d.summary);
    info.details = std::move(d.details);
    info.tags = std::move(d.tags);
    if (!stack_.empty()) {
      // The parent was visited before its children, so its serial is in the map and at() finds it.
      // Children are appended in walk order, which the sibling pass relies on.
      const std::string& parent = out_.id_by_node.at(stack_.back()->serial);
      info.parent_id = parent;
      out_.indexed.nodes[parent].child_ids.push_back(id);
    }
    stack_.push_back(node);
    return this;
  }

 private:
  std::string IdFor(ts::Node* node) {
    // A serial known from an earlier index keeps its id, but the node pointer and the entry must
    // be made again, because both of those maps start empty in each build.
    if (auto it = out_.id_by_node.find(node->serial); it != out_.id_by_node.end()) {
      out_.node_by_id.try_emplace(it->second, node);
      out_.indexed.nodes.try_emplace(it->second).first->second.id = it->second;
      return it->second;
    }
    std::string id = IdText(++next_id_);
    out_.id_by_node.emplace(node->serial, id);
    out_.node_by_id.emplace(id, node);
    out_.indexed.nodes[id].id = id;
    return id;
  }

  IndexedASTBuildResult& out_;
  // The last number handed out, not the next one: with seed 0 the first new node becomes
  // "n000001".
  std::int64_t next_id_;
  std::vector<ts::Node*> stack_;
};

std::string NameOf(const ts::Identifier* name) {
  return name ? name->text : std::string();
}

void AddComment(ASTNodeDescription& d, const std::string& comment) {
  if (!comment.empty()) d.details["leadingComment"] = comment;
}

// The detail variant holds signed 64-bit integers, so sizes are converted before they are stored
// in it.
std::int64_t Count(std::size_t n) {
  return static_cast<std::int64_t>(n);
}

ASTDetail Flag(bool b) {
  return ASTDetail(b);
}

const char* Bool(bool b) {
  return b ? "true" : "false";
}

}  // namespace

// The casts below are unchecked: node_type must agree with the real class of the node. A new case
// has to cast to the class that carries that type.
ASTNodeDescription DescribeASTNode(const ts::Node& node) {
  using base::Quote;
  using ts::NodeType;
  ASTNodeDescription d;
  d.kind = std::string(ts::NodeTypeName(node.node_type));
  // Kinds without a case of their own keep this bare name as their summary.
  d.summary = d.kind;
  switch (node.node_type) {
    case NodeType::SourceFile: {
      const auto n = Count(static_cast<const ts::SourceFile&>(node).statements.size());
      d.summary = "SourceFile(statements=" + std::to_string(n) + ")";
      d.details["statements"] = n;
      d.tags = {"root"};
      break;
    }
    case NodeType::ModuleBlock: {
      const auto n = Count(static_cast<const ts::ModuleBlock&>(node).statements.size());
      d.summary = "ModuleBlock(statements=" + std::to_string(n) + ")";
      d.details["statements"] = n;
      break;
    }
    case NodeType::ModuleDeclaration: {
      const auto& n = static_cast<const ts::ModuleDeclaration&>(node);
      d.summary = "ModuleDeclaration(name=" + Quote(NameOf(n.name.get())) + ")";
      d.details["name"] = NameOf(n.name.get());
      AddComment(d, n.leading_comment);
      break;
    }
    case NodeType::InterfaceDeclaration: {
      const auto& n = static_cast<const ts::InterfaceDeclaration&>(node);
      d.summary = "InterfaceDeclaration(name=" + Quote(NameOf(n.name.get())) +
                  ",members=" + std::to_string(n.members.size()) + ")";
      d.details["name"] = NameOf(n.name.get());
      d.details["members"] = Count(n.members.size());
      AddComment(d, n.leading_comment);
      break;
    }
    case NodeType::TypeAliasDeclaration: {
      const auto& n = static_cast<const ts::TypeAliasDeclaration&>(node);
      d.summary = "TypeAliasDeclaration(name=" + Quote(NameOf(n.name.get())) + ")";
      d.details["name"] = NameOf(n.name.get());
      AddComment(d, n.leading_comment);
      break;
    }
    case NodeType::EnumDeclaration: {
      const auto& n = static_cast<const ts::EnumDeclaration&>(node);
      d.summary = "EnumDeclaration(name=" + Quote(NameOf(n.name.get())) +
                  ",members=" + std::to_string(n.members.size()) + ")";
      d.details["name"] = NameOf(n.name.get());
      d.details["members"] = Count(n.members.size());
      AddComment(d, n.leading_comment);
      break;
    }
    case NodeType::EnumMember: {
      const auto& n = static_cast<const ts::EnumMember&>(node);
      const bool init = n.initializer != nullptr;
      d.summary =
          "EnumMember(name=" + Quote(NameOf(n.name.get())) + ",hasInitializer=" + Bool(init) + ")";
      d.details["name"] = NameOf(n.name.get());
      d.details["hasInitializer"] = Flag(init);
      AddComment(d, n.leading_comment);
      break;
    }
    case NodeType::VariableStatement:
      AddComment(d, static_cast<const ts::VariableStatement&>(node).leading_comment);
      break;
    case NodeType::VariableDeclarationList: {
      const auto n =
          Count(static_cast<const ts::VariableDeclarationList&>(node).declarations.size());
      d.summary = "VariableDeclarationList(decls=" + std::to_string(n) + ")";
      d.details["declarations"] = n;
      break;
    }
    case NodeType::VariableDeclaration: {
      const auto& n = static_cast<const ts::VariableDeclaration&>(node);
      // Only the presence of a type and an initializer is reported. Their content is found in the
      // child nodes.
      const bool type = n.type != nullptr, init = n.initializer != nullptr;
      d.summary = "VariableDeclaration(name=" + Quote(NameOf(n.name.get())) +
                  ",type=" + Bool(type) + ",init=" + Bool(init) + ")";
      d.details["name"] = NameOf(n.name.get());
      d.details["hasType"] = Flag(type);
      d.details["hasInitializer"] = Flag(init);
      break;
    }
    case NodeType::Identifier: {
      const auto& text = static_cast<const ts::Identifier&>(node).text;
      d.summary = "Identifier(" + Quote(text) + ")";
      d.details["text"] = text;
      break;
    }
    case NodeType::QualifiedName: {
      const auto& n = static_cast<const ts::QualifiedName&>(node);
      d.summary =
          "QualifiedName(" + Quote(NameOf(n.left.get())) + "." + Quote(NameOf(n.right.get())) + ")";
      d.details["left"] = NameOf(n.left.get());
      d.details["right"] = NameOf(n.right.get());
      break;
    }
    case NodeType::StringLiteral: {
      const auto& text = static_cast<const ts::StringLiteral&>(node).text;
      d.summary = "StringLiteral(" + Quote(text) + ")";
      d.details["text"] = text;
      break;
    }
    case NodeType::RangedStringLiteral: {
      const auto& n = static_cast<const ts::RangedStringLiteral&>(node);
      // Shown under the same kind as a plain string literal, so a search by kind finds both. The
      // extra start and end details are what set the ranged form apart.
      d.kind = "StringLiteral";
      d.summary = "StringLiteral(" + Quote(n.text) + ")";
      d.details["text"] = n.text;
      d.details["start"] = n.start;
      d.details["end"] = n.end;
      if (n.quote == '\'' || n.quote == '"') d.details["quote"] = std::string(1, n.quote);
      break;
    }
    case NodeType::NumericLiteral: {
      const auto& text = static_cast<const ts::NumericLiteral&>(node).text;
      d.summary = "NumericLiteral(" + Quote(text) + ")";
      d.details["text"] = text;
      break;
    }
    case NodeType::PrefixUnaryExpression: {
      const std::string op = ts::String(static_cast<const ts::PrefixUnaryExpression&>(node).op);
      d.summary = "PrefixUnaryExpression(op=" + op + ")";
      d.details["operator"] = op;
      break;
    }
    case NodeType::ArrayLiteralExpression: {
      const auto n = Count(static_cast<const ts::ArrayLiteralExpression&>(node).elements.size());
      d.summary = "ArrayLiteralExpression(elements=" + std::to_string(n) + ")";
      d.details["elements"] = n;
      break;
    }
    default:
      break;
  }
  return d;
}

IndexedASTBuildResult BuildIndexedASTWithReuse(ts::Node* root, const std::string& file,
                                               const ASTIdByNode* earlier) {
  IndexedASTBuildResult out;
  out.indexed.file = file;
  std::int64_t seed = 0;
  out.id_by_node.reserve(256);
  out.node_by_id.reserve(256);
  if (earlier != nullptr) {
    // The map is copied, entries of removed nodes included. The seed thus covers numbers no longer
    // in the tree, and a caller may overwrite the result that owned `earlier`. If the highest
    // earlier id is "n000011", the first new node gets "n000012".
    out.id_by_node = *earlier;
    for (const auto& [serial, id] : *earlier)
      seed = std::max(seed, IdNumber(id));
  }
  ASTIndexer indexer(out, seed);
  ts::Walk(&indexer, root);
  if (root != nullptr) out.indexed.root_id = out.id_by_node.at(root->serial);
  // Runs after the walk because a next sibling is not known while its predecessor is being
  // visited. Children [a, b, c] give b the neighbours a and c, while a has no previous and c no
  // next.
  for (auto& [id, info] : out.indexed.nodes) {
    const auto& children = info.child_ids;
    if (children.size() < 2) continue;
    for (std::size_t i = 0; i < children.size(); ++i) {
      ASTNodeInfo& child = out.indexed.nodes.at(children[i]);
      if (i > 0) child.prev_sibling_id = children[i - 1];
      if (i + 1 < children.size()) child.next_sibling_id = children[i + 1];
    }
  }
  return out;
}

base::OrderedJson ToJson(const ASTNodeInfo& info) {
  base::OrderedJson j;
  j["id"] = info.id;
  j["kind"] = info.kind;
  j["summary"] = info.summary;
  if (!info.details.empty()) {
    base::OrderedJson details = base::OrderedJson::object();
    // The details map is sorted by key, so "hasInitializer" comes before "hasType" and "name",
    // whatever order the description set them in.
    for (const auto& [key, value] : info.details)
      std::visit([&](const auto& v) { details[key] = v; }, value);
    j["details"] = std::move(details);
  }
  if (!info.parent_id.empty()) j["parentId"] = info.parent_id;
  if (!info.child_ids.empty()) j["childIds"] = info.child_ids;
  if (!info.prev_sibling_id.empty()) j["prevSiblingId"] = info.prev_sibling_id;
  if (!info.next_sibling_id.empty()) j["nextSiblingId"] = info.next_sibling_id;
  if (!info.tags.empty()) j["tags"] = info.tags;
  return j;
}

base::OrderedJson ToJson(const IndexedAST& indexed) {
  base::OrderedJson j;
  j["file"] = indexed.file;
  j["rootId"] = indexed.root_id;
  base::OrderedJson nodes = base::OrderedJson::object();
  // Byte order equals numeric order only among ids of the same length: "n1000000" comes before
  // "n999999".
  for (const auto& [id, info] : indexed.nodes)
    nodes[id] = ToJson(info);
  j["nodes"] = std::move(nodes);
  return j;
}

}  // namespace genebuilder
