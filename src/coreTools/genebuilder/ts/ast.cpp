/*
 * Gives syntax tree nodes their identity, type names and display text, and drives the depth-first
 * visit. Everything turns on node_type: it indexes the name table and picks the struct a node is
 * cast to. Walk and the child switch call each other, Walk dealing with null nodes, pruning and
 * the end signal, the switch only with which children come in which order. A new node type
 * therefore needs a name at its enum position and a case in the child switch, plus one in String
 * if it has text to show.
 */
#include "coreTools/genebuilder/ts/ast.h"

#include <array>
#include <atomic>

namespace genebuilder::ts {
namespace {

// One counter for the whole process, starting at 1 and only going up, so the number of a destroyed
// node is not given out again. The atomic add keeps numbers distinct when threads build nodes at
// the same time; relaxed order is enough because no other data is published through the counter.
std::uint64_t NextSerial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Each construction draws a new serial. Nodes cannot be copied and the field is const, so two live
// nodes do not share one.
Node::Node(NodeType type) : node_type(type), serial(NextSerial()) {}

// The position in the table is the enum value, so the order must match NodeType exactly:
// SourceFile is value 23 and the 24th name. A missing name would leave an empty string at the end
// and shift the names after the gap.
std::string_view NodeTypeName(NodeType type) {
  static constexpr std::array<std::string_view, 38> kNames{
      "NumericLiteral",
      "StringLiteral",
      "RangedStringLiteral",
      "Identifier",
      "QualifiedName",
      "PrefixUnaryExpression",
      "ArrayLiteralExpression",
      "TypeReference",
      "LiteralType",
      "ArrayType",
      "UnionType",
      "TupleType",
      "ParenthesizedType",
      "TypeLiteral",
      "PropertySignature",
      "IndexSignature",
      "Parameter",
      "TypeParameter",
      "HeritageClause",
      "ExpressionWithTypeArguments",
      "VariableDeclarationList",
      "VariableDeclaration",
      "EnumMember",
      "SourceFile",
      "ModuleBlock",
      "VariableStatement",
      "TypeAliasDeclaration",
      "EnumDeclaration",
      "InterfaceDeclaration",
      "ModuleDeclaration",
      "ImportDeclaration",
      "ImportClause",
      "NamespaceImport",
      "NamedImports",
      "ImportSpecifier",
      "ExportAllDeclaration",
      "RawStatement",
      "RawStatementWithLiterals",
  };
  // at() throws std::out_of_range for a value outside the enum; a negative one turns into a huge
  // index and is caught too.
  return kNames.at(static_cast<std::size_t>(type));
}

// The casts hold because NodeOf ties each struct to its tag. Types without a case give an empty
// string, among them ModuleDeclaration, although it has a leading comment.
std::string String(const Node& node) {
  switch (node.node_type) {
    case NodeType::NumericLiteral:
      return static_cast<const NumericLiteral&>(node).text;
    case NodeType::StringLiteral:
      return static_cast<const StringLiteral&>(node).text;
    case NodeType::RangedStringLiteral:
      return static_cast<const RangedStringLiteral&>(node).text;
    case NodeType::Identifier:
      return static_cast<const Identifier&>(node).text;
    // The separator is added even when both comments are empty, so a bare property gives " / " and
    // not an empty string.
    case NodeType::PropertySignature: {
      const auto& p = static_cast<const PropertySignature&>(node);
      return p.leading_comment + " / " + p.trailing_comment;
    }
    case NodeType::EnumMember:
      return static_cast<const EnumMember&>(node).leading_comment;
    case NodeType::IndexSignature:
      return static_cast<const IndexSignature&>(node).leading_comment;
    case NodeType::VariableStatement:
      return static_cast<const VariableStatement&>(node).leading_comment;
    case NodeType::TypeAliasDeclaration:
      return static_cast<const TypeAliasDeclaration&>(node).leading_comment;
    case NodeType::EnumDeclaration:
      return static_cast<const EnumDeclaration&>(node).leading_comment;
    case NodeType::InterfaceDeclaration:
      return static_cast<const InterfaceDeclaration&>(node).leading_comment;
    case NodeType::ImportDeclaration:
      return static_cast<const ImportDeclaration&>(node).leading_comment;
    case NodeType::ExportAllDeclaration:
      return static_cast<const ExportAllDeclaration&>(node).leading_comment;
    default:
      return {};
  }
}

// The raw form is exactly one statement holding the whole text. The size test comes first because
// it also guards the index: an empty file has no statement 0 and counts as not raw.
bool IsRaw(const SourceFile& file) {
  return file.statements.size() == 1 && As<RawStatementWithLiterals>(file.statements[0].get());
}

namespace {

// Loops over the live vector, so a visitor must not add to or remove from the list being walked;
// that would invalidate the loop's iterators.
template <class T>
void WalkList(Visitor* v, const List<T>& list) {
  for (const auto& child : list)
    Walk(v, child.get());
}

// The children of `node` in their fixed order.
void WalkChildren(Visitor* v, Node* node) {
  // Optional children are passed on unchecked, since Walk ignores null. The switch has no default,
  // which lets a compiler warn about a node type without a case.
  switch (node->node_type) {
    case NodeType::SourceFile:
      return WalkList(v, static_cast<SourceFile*>(node)->statements);
    case NodeType::ModuleBlock:
      return WalkList(v, static_cast<ModuleBlock*>(node)->statements);
    case NodeType::VariableStatement:
      return Walk(v, static_cast<VariableStatement*>(node)->declaration_list.get());
    case NodeType::VariableDeclarationList:
      return WalkList(v, static_cast<VariableDeclarationList*>(node)->declarations);
    // For "const a = 1" the type is null, so the visitor sees just the name and the initializer.
    case NodeType::VariableDeclaration: {
      auto* n = static_cast<VariableDeclaration*>(node);
      Walk(v, n->name.get());
      Walk(v, n->type.get());
      return Walk(v, n->initializer.get());
    }
    case NodeType::TypeAliasDeclaration: {
      auto* n = static_cast<TypeAliasDeclaration*>(node);
      Walk(v, n->name.get());
      return Walk(v, n->type.get());
    }
    case NodeType::EnumDeclaration: {
      auto* n = static_cast<EnumDeclaration*>(node);
      Walk(v, n->name.get());
      return WalkList(v, n->members);
    }
    case NodeType::EnumMember: {
      auto* n = static_cast<EnumMember*>(node);
      Walk(v, n->name.get());
      return Walk(v, n->initializer.get());
    }
    // Type parameters and heritage clauses are passed over, so a client that needs the names after
    // "extends" has to read those fields itself.
    case NodeType::InterfaceDeclaration: {
      auto* n = static_cast<InterfaceDeclaration*>(node);
      Walk(v, n->name.get());
      return WalkList(v, n->members);
    }
    case NodeType::PropertySignature: {
      auto* n = static_cast<PropertySignature*>(node);
      Walk(v, n->name.get());
      return Walk(v, n->type.get());
    }
    case NodeType::IndexSignature: {
      auto* n = static_cast<IndexSignature*>(node);
      WalkList(v, n->parameters);
      return Walk(v, n->type.get());
    }
    case NodeType::Parameter: {
      auto* n = static_cast<Parameter*>(node);
      Walk(v, n->name.get());
      return Walk(v, n->type.get());
    }
    case NodeType::ModuleDeclaration: {
      auto* n = static_cast<ModuleDeclaration*>(node);
      Walk(v, n->name.get());
      return Walk(v, n->body.get());
    }
    // The clause comes before the module, as in the source. For "import 'm'" it is null and only
    // the specifier is visited.
    case NodeType::ImportDeclaration: {
      auto* n = static_cast<ImportDeclaration*>(node);
      Walk(v, n->clause.get());
      return Walk(v, n->module_specifier.get());
    }
    case NodeType::ImportClause: {
      auto* n = static_cast<ImportClause*>(node);
      Walk(v, n->name.get());
      return Walk(v, n->named_bindings.get());
    }
    case NodeType::NamespaceImport:
      return Walk(v, static_cast<NamespaceImport*>(node)->name.get());
    case NodeType::NamedImports:
      return WalkList(v, static_cast<NamedImports*>(node)->elements);
    // "b as c" visits b and then c; a plain "a" has no property_name and visits one identifier.
    case NodeType::ImportSpecifier: {
      auto* n = static_cast<ImportSpecifier*>(node);
      Walk(v, n->property_name.get());
      return Walk(v, n->name.get());
    }
    case NodeType::ExportAllDeclaration:
      return Walk(v, static_cast<ExportAllDeclaration*>(node)->module_specifier.get());
    case NodeType::RawStatementWithLiterals:
      return WalkList(v, static_cast<RawStatementWithLiterals*>(node)->literals);
    case NodeType::TypeReference:
      return Walk(v, static_cast<TypeReference*>(node)->type_name.get());
    case NodeType::QualifiedName: {
      auto* n = static_cast<QualifiedName*>(node);
      Walk(v, n->left.get());
      return Walk(v, n->right.get());
    }
    case NodeType::LiteralType:
      return Walk(v, static_cast<LiteralType*>(node)->literal.get());
    case NodeType::ArrayType:
      return Walk(v, static_cast<ArrayType*>(node)->element_type.get());
    case NodeType::UnionType:
      return WalkList(v, static_cast<UnionType*>(node)->types);
    case NodeType::TupleType:
      return WalkList(v, static_cast<TupleType*>(node)->elements);
    case NodeType::ParenthesizedType:
      return Walk(v, static_cast<ParenthesizedType*>(node)->type.get());
    case NodeType::TypeLiteral:
      return WalkList(v, static_cast<TypeLiteral*>(node)->members);
    case NodeType::PrefixUnaryExpression:
      return Walk(v, static_cast<PrefixUnaryExpression*>(node)->operand.get());
    case NodeType::ArrayLiteralExpression:
      return WalkList(v, static_cast<ArrayLiteralExpression*>(node)->elements);
    // The walk of an interface does not lead to its heritage clauses or type parameters; these
    // cases serve a walk started at such a node.
    case NodeType::HeritageClause:
      return WalkList(v, static_cast<HeritageClause*>(node)->types);
    case NodeType::ExpressionWithTypeArguments:
      return Walk(v, static_cast<ExpressionWithTypeArguments*>(node)->expression.get());
    case NodeType::TypeParameter:
      return Walk(v, static_cast<TypeParameter*>(node)->name.get());
    // Leaves have no children, yet Walk still sends the end signal after them.
    case NodeType::Identifier:
    case NodeType::NumericLiteral:
    case NodeType::StringLiteral:
    case NodeType::RangedStringLiteral:
    case NodeType::RawStatement:
      return;
  }
}

}  // namespace

void Walk(Visitor* visitor, Node* node) {
  // An absent child must not reach Visit, where null means the end of the children.
  if (node == nullptr) return;
  Visitor* w = visitor->Visit(node);
  // Returning null prunes: neither the children nor the end signal follow. A client that tracks
  // depth must not count such a node as opened.
  if (w == nullptr) return;
  // The children are read after Visit returns, so ones replaced during Visit are walked in their
  // new form. The node itself must still be alive here.
  WalkChildren(w, node);
  // The signal goes to the visitor that Visit returned, which may differ from the one that saw the
  // node. Its result is ignored.
  w->Visit(nullptr);
}

}  // namespace genebuilder::ts
