// The syntax tree of the TypeScript declaration subset, and Walk, its depth-first visit.
//
// A tree is strictly a tree: every node is owned by one parent field or list (the root by
// its caller), nothing is shared and there are no parent links. Nodes have identity: the
// node index numbers nodes by object, so a node keeps its number for as long as the same
// object stays in its tree. `serial` carries that identity; unlike an address it is never
// handed to a second node, even after the first is gone.
//
// The categories (Stmt, Expr, Type, Signature, ImportNamedBindings) are base classes, so a
// field accepts exactly the node types of its category; `node_type` tells the type at run
// time. Nothing records source positions except the byte range of a RangedStringLiteral.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "coreTools/genebuilder/ts/token.h"

namespace genebuilder::ts {

enum class NodeType {
  NumericLiteral,
  StringLiteral,
  RangedStringLiteral,
  Identifier,
  QualifiedName,
  PrefixUnaryExpression,
  ArrayLiteralExpression,
  TypeReference,
  LiteralType,
  ArrayType,
  UnionType,
  TupleType,
  ParenthesizedType,
  TypeLiteral,
  PropertySignature,
  IndexSignature,
  Parameter,
  TypeParameter,
  HeritageClause,
  ExpressionWithTypeArguments,
  VariableDeclarationList,
  VariableDeclaration,
  EnumMember,
  SourceFile,
  ModuleBlock,
  VariableStatement,
  TypeAliasDeclaration,
  EnumDeclaration,
  InterfaceDeclaration,
  ModuleDeclaration,
  ImportDeclaration,
  ImportClause,
  NamespaceImport,
  NamedImports,
  ImportSpecifier,
  ExportAllDeclaration,
  RawStatement,
  RawStatementWithLiterals,
};

// "SourceFile", "Identifier", ...: the node type's name.
std::string_view NodeTypeName(NodeType type);

struct Node {
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const NodeType node_type;
  const std::uint64_t serial;

 protected:
  explicit Node(NodeType type);
};

template <class T>
using Ptr = std::unique_ptr<T>;
template <class T>
using List = std::vector<std::unique_ptr<T>>;

// The categories.
struct Stmt : Node {
 protected:
  using Node::Node;
};
struct Expr : Node {
 protected:
  using Node::Node;
};
struct Type : Expr {
 protected:
  using Expr::Expr;
};
struct Signature : Expr {
 protected:
  using Expr::Expr;
};
struct ImportNamedBindings : Node {
 protected:
  using Node::Node;
};

// One concrete node type: its category and its tag.
template <class Category, NodeType T>
struct NodeOf : Category {
  static constexpr NodeType kType = T;
  NodeOf() : Category(T) {}
};

// Literals, names and initialiser values.

struct NumericLiteral final : NodeOf<Expr, NodeType::NumericLiteral> {
  std::string text;  // the digits as written
};

// `text` is the content between the quotes as written, escapes not decoded; `dirty` marks
// a text replaced by an edit, which the printer escapes again.
struct StringLiteral final : NodeOf<Expr, NodeType::StringLiteral> {
  std::string text;
  unsigned char quote = '\'';
  bool dirty = false;
};

// A string literal of a raw source: `start` is the offset of the first byte after the
// opening quote, `end` the offset of the closing quote.
struct RangedStringLiteral final : NodeOf<Expr, NodeType::RangedStringLiteral> {
  std::string text;
  std::int64_t start = 0;
  std::int64_t end = 0;
  unsigned char quote = '\'';
  bool dirty = false;
};

struct Identifier final : NodeOf<Expr, NodeType::Identifier> {
  std::string text;
};

struct QualifiedName final : NodeOf<Expr, NodeType::QualifiedName> {
  Ptr<Identifier> left;
  Ptr<Identifier> right;
};

struct PrefixUnaryExpression final : NodeOf<Expr, NodeType::PrefixUnaryExpression> {
  Kind op = Kind::Minus;
  Ptr<Expr> operand;
};

struct ArrayLiteralExpression final : NodeOf<Expr, NodeType::ArrayLiteralExpression> {
  List<Expr> elements;
};

// Type expressions.

// A named type; also an identifier written as an initialiser value.
struct TypeReference final : NodeOf<Type, NodeType::TypeReference> {
  Ptr<Expr> type_name;  // Identifier or QualifiedName
};

struct LiteralType final : NodeOf<Type, NodeType::LiteralType> {
  Ptr<Expr> literal;  // NumericLiteral or StringLiteral
};

struct ArrayType final : NodeOf<Type, NodeType::ArrayType> {
  Ptr<Expr> element_type;  // holds a Type
};

struct UnionType final : NodeOf<Type, NodeType::UnionType> {
  List<Type> types;
};

struct TupleType final : NodeOf<Type, NodeType::TupleType> {
  List<Type> elements;
};

struct ParenthesizedType final : NodeOf<Type, NodeType::ParenthesizedType> {
  Ptr<Type> type;
};

struct TypeLiteral final : NodeOf<Type, NodeType::TypeLiteral> {
  List<Signature> members;
};

// Members and parts of declarations.

struct PropertySignature final : NodeOf<Signature, NodeType::PropertySignature> {
  Ptr<Identifier> name;
  bool question_token = false;
  Ptr<Type> type;
  std::string leading_comment;
  std::string trailing_comment;
};

struct Parameter final : NodeOf<Expr, NodeType::Parameter> {
  Ptr<Identifier> name;
  Ptr<Type> type;
};

struct IndexSignature final : NodeOf<Signature, NodeType::IndexSignature> {
  List<Parameter> parameters;
  Ptr<Type> type;
  std::string leading_comment;
};

struct TypeParameter final : NodeOf<Expr, NodeType::TypeParameter> {
  Ptr<Identifier> name;
};

struct ExpressionWithTypeArguments final : NodeOf<Expr, NodeType::ExpressionWithTypeArguments> {
  Ptr<Identifier> expression;
};

struct HeritageClause final : NodeOf<Expr, NodeType::HeritageClause> {
  List<ExpressionWithTypeArguments> types;
};

struct VariableDeclaration final : NodeOf<Expr, NodeType::VariableDeclaration> {
  Ptr<Identifier> name;
  Ptr<Type> type;         // may be absent
  Ptr<Expr> initializer;  // may be absent
};

struct VariableDeclarationList final : NodeOf<Expr, NodeType::VariableDeclarationList> {
  List<VariableDeclaration> declarations;
};

struct EnumMember final : NodeOf<Expr, NodeType::EnumMember> {
  Ptr<Identifier> name;
  Ptr<Expr> initializer;  // may be absent
  std::string leading_comment;
};

// Statements and containers.

struct SourceFile final : NodeOf<Stmt, NodeType::SourceFile> {
  List<Stmt> statements;
};

struct ModuleBlock final : NodeOf<Stmt, NodeType::ModuleBlock> {
  List<Stmt> statements;
};

struct VariableStatement final : NodeOf<Stmt, NodeType::VariableStatement> {
  Ptr<VariableDeclarationList> declaration_list;
  std::string leading_comment;
};

struct TypeAliasDeclaration final : NodeOf<Stmt, NodeType::TypeAliasDeclaration> {
  Ptr<Identifier> name;
  Ptr<Type> type;
  std::string leading_comment;
};

struct EnumDeclaration final : NodeOf<Stmt, NodeType::EnumDeclaration> {
  Ptr<Identifier> name;
  List<EnumMember> members;
  std::string leading_comment;
};

struct InterfaceDeclaration final : NodeOf<Stmt, NodeType::InterfaceDeclaration> {
  Ptr<Identifier> name;
  List<TypeParameter> type_parameters;
  List<HeritageClause> heritage_clauses;
  List<Signature> members;
  std::string leading_comment;
};

struct ModuleDeclaration final : NodeOf<Stmt, NodeType::ModuleDeclaration> {
  Ptr<Identifier> name;
  Ptr<ModuleBlock> body;
  std::string leading_comment;
};

struct NamespaceImport final : NodeOf<ImportNamedBindings, NodeType::NamespaceImport> {
  Ptr<Identifier> name;
};

struct ImportSpecifier final : NodeOf<Node, NodeType::ImportSpecifier> {
  Ptr<Identifier> property_name;  // the exported name when "as" renames it
  Ptr<Identifier> name;           // the local name
};

struct NamedImports final : NodeOf<ImportNamedBindings, NodeType::NamedImports> {
  List<ImportSpecifier> elements;
};

struct ImportClause final : NodeOf<Node, NodeType::ImportClause> {
  Ptr<Identifier> name;  // the default import, may be absent
  Ptr<ImportNamedBindings> named_bindings;
};

struct ImportDeclaration final : NodeOf<Stmt, NodeType::ImportDeclaration> {
  Ptr<ImportClause> clause;  // absent for an import of the module alone
  Ptr<StringLiteral> module_specifier;
  std::string leading_comment;
};

struct ExportAllDeclaration final : NodeOf<Stmt, NodeType::ExportAllDeclaration> {
  Ptr<StringLiteral> module_specifier;
  std::string leading_comment;
};

// Verbatim text; the parser never builds it.
struct RawStatement final : NodeOf<Stmt, NodeType::RawStatement> {
  std::string text;
};

// The whole text of a source outside the subset, with its string literals by offset.
struct RawStatementWithLiterals final : NodeOf<Stmt, NodeType::RawStatementWithLiterals> {
  std::string text;
  List<RangedStringLiteral> literals;
};

// `node` as a T when it is one, else null.
template <class T>
T* As(Node* node) {
  return node != nullptr && node->node_type == T::kType ? static_cast<T*>(node) : nullptr;
}
template <class T>
const T* As(const Node* node) {
  return node != nullptr && node->node_type == T::kType ? static_cast<const T*>(node) : nullptr;
}

// The display text: the text of literals and identifiers, the leading comment of
// declarations and members, "<leading> / <trailing>" for a property; empty for the rest.
std::string String(const Node& node);

// Whether a source was read as declarations or fell back to its raw form.
bool IsRaw(const SourceFile& file);

// A walk client. Walk hands Visit a node, or null as the end-of-children signal, and
// walks the node's children with the visitor it returns (none when it returns null).
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual Visitor* Visit(Node* node) = 0;
};

// Visits `node` (nothing when null), then its children in their fixed order with the
// visitor that Visit returned, then sends that visitor the end-of-children signal. An
// interface's type parameters and heritage clauses are not walked.
void Walk(Visitor* visitor, Node* node);

}  // namespace genebuilder::ts
