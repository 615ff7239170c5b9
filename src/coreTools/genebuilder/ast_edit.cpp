/*
 * Makes single changes to a TypeScript syntax tree: it updates a node's texts, detaches a child
 * from its parent, turns a creation request into statements and appends them to a file or block.
 * New statements always come from the parser, even for the named kinds, so they have the same
 * shape as those read from a file. Only the tree in memory changes here; indexing it again and
 * writing it out is left to the caller. In an update an empty text means "leave as it is".
 */
#include "coreTools/genebuilder/ast_edit.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "coreTools/genebuilder/ts/parse.h"

namespace genebuilder {
namespace {

using ts::As;
using ts::NodeType;

// Takes the first entry that is `child` out of `list`.
template <class T>
bool TakeFrom(ts::List<T>& list, const ts::Node& child) {
  // Compares addresses and not contents, so of two nodes that look the same only the one meant is
  // taken.
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == &child; });
  if (it == list.end()) return false;
  // The list lets go of the node here, so `child` may no longer exist once this returns true.
  list.erase(it);
  return true;
}

// Empties `field` when it holds `child`.
template <class T>
bool Clear(ts::Ptr<T>& field, const ts::Node& child) {
  if (field.get() != &child) return false;
  field.reset();
  return true;
}

// Tries the fields in order and stops at the first that held the child; false means none did.
template <class... Fields>
bool ClearAny(const ts::Node& child, Fields&... fields) {
  return (Clear(fields, child) || ...);
}

// Because an empty value keeps the old text, an update can replace a name or comment but not blank
// it.
void SetIf(std::string& field, const std::string& value) {
  if (!value.empty()) field = value;
}

// A declaration without a name stays without one, and the update still succeeds. The test matters
// because RemoveChildFromParent can empty a name field.
void Rename(ts::Ptr<ts::Identifier>& name, const std::string& value) {
  if (name) SetIf(name->text, value);
}

// A declaration's name and leading comment, which all named declarations update alike.
template <class Decl>
base::Status Declaration(Decl& n, const ASTUpdate& u) {
  Rename(n.name, u.name);
  SetIf(n.leading_comment, u.leading_comment);
  return base::Ok();
}

// The statements of `text`, through the parser that reads whole files.
base::Result<ts::List<ts::Stmt>> ParseStatements(const std::string& text) {
  // The snippet is parsed as a whole file of its own; text that yields no statement at all is
  // reported as an error.
  std::unique_ptr<ts::SourceFile> file = ts::Parse(text);
  if (file->statements.empty()) return base::Error("failed to parse snippet");
  ts::List<ts::Stmt> out;
  for (auto& stmt : file->statements) {
    // The statements are moved out of the temporary file, so they outlive it, and empty entries
    // are dropped on the way.
    if (stmt) out.push_back(std::move(stmt));
  }
  // Reached when the parser gave entries but each of them was empty, hence the different message.
  if (out.empty()) return base::Error("failed to parse statement");
  return out;
}

std::string OrDefault(const std::string& value, const char* fallback) {
  return value.empty() ? fallback : value;
}

}  // namespace

std::string ASTTypeText(const ts::Node& node) {
  return "*ast." + std::string(ts::NodeTypeName(node.node_type));
}

// Each cast relies on node_type matching the node's real class. Fields that don't apply to a kind
// are ignored without an error: a `text` given for an enum changes nothing and still returns Ok.
base::Status UpdateASTNode(ts::Node& node, const ASTUpdate& u) {
  switch (node.node_type) {
    case NodeType::Identifier: {
      auto& n = static_cast<ts::Identifier&>(node);
      // The name wins when both are given; with neither, the identifier stays as it is.
      SetIf(n.text, u.name.empty() ? u.text : u.name);
      break;
    }
    case NodeType::EnumDeclaration:
      return Declaration(static_cast<ts::EnumDeclaration&>(node), u);
    case NodeType::EnumMember:
      return Declaration(static_cast<ts::EnumMember&>(node), u);
    case NodeType::InterfaceDeclaration:
      return Declaration(static_cast<ts::InterfaceDeclaration&>(node), u);
    case NodeType::TypeAliasDeclaration:
      return Declaration(static_cast<ts::TypeAliasDeclaration&>(node), u);
    case NodeType::ModuleDeclaration:
      return Declaration(static_cast<ts::ModuleDeclaration&>(node), u);
    case NodeType::PropertySignature: {
      auto& n = static_cast<ts::PropertySignature&>(node);
      Rename(n.name, u.name);
      SetIf(n.leading_comment, u.leading_comment);
      SetIf(n.trailing_comment, u.trailing_comment);
      // Has three states: absent leaves the mark alone, true sets it and false removes it.
      if (u.optional) n.question_token = *u.optional;
      break;
    }
    case NodeType::VariableStatement:
      // Only the comment belongs to the statement. The variable's name sits in an identifier
      // further down, which has to be updated as a node of its own.
      SetIf(static_cast<ts::VariableStatement&>(node).leading_comment, u.leading_comment);
      break;
    case NodeType::StringLiteral: {
      auto& n = static_cast<ts::StringLiteral&>(node);
      // The comma joins both assignments under the one condition, so an update without text
      // doesn't mark the literal as dirty.
      if (!u.text.empty()) n.text = u.text, n.dirty = true;
      break;
    }
    case NodeType::RangedStringLiteral: {
      auto& n = static_cast<ts::RangedStringLiteral&>(node);
      if (!u.text.empty()) n.text = u.text, n.dirty = true;
      break;
    }
    case NodeType::NumericLiteral:
      SetIf(static_cast<ts::NumericLiteral&>(node).text, u.text);
      break;
    default:
      // Reports an unsupported kind before anything has been changed.
      return base::Error("update not supported for node kind " + ASTTypeText(node));
  }
  return base::Ok();
}

// Looks only at the parent's direct children, so a grandchild gives false, as does a parent kind
// not listed. After true the caller must treat `child`, and whatever hangs below it, as gone.
bool RemoveChildFromParent(ts::Node& parent, const ts::Node& child) {
  switch (parent.node_type) {
    case NodeType::SourceFile:
      return TakeFrom(static_cast<ts::SourceFile&>(parent).statements, child);
    case NodeType::ModuleBlock:
      return TakeFrom(static_cast<ts::ModuleBlock&>(parent).statements, child);
    case NodeType::ModuleDeclaration: {
      auto& p = static_cast<ts::ModuleDeclaration&>(parent);
      return ClearAny(child, p.name, p.body);
    }
    case NodeType::VariableStatement:
      return Clear(static_cast<ts::VariableStatement&>(parent).declaration_list, child);
    case NodeType::VariableDeclarationList:
      return TakeFrom(static_cast<ts::VariableDeclarationList&>(parent).declarations, child);
    case NodeType::VariableDeclaration: {
      auto& p = static_cast<ts::VariableDeclaration&>(parent);
      return ClearAny(child, p.name, p.type, p.initializer);
    }
    case NodeType::TypeAliasDeclaration: {
      auto& p = static_cast<ts::TypeAliasDeclaration&>(parent);
      return ClearAny(child, p.name, p.type);
    }
    case NodeType::EnumDeclaration:
      return TakeFrom(static_cast<ts::EnumDeclaration&>(parent).members, child);
    case NodeType::EnumMember: {
      auto& p = static_cast<ts::EnumMember&>(parent);
      return ClearAny(child, p.name, p.initializer);
    }
    case NodeType::InterfaceDeclaration: {
      auto& p = static_cast<ts::InterfaceDeclaration&>(parent);
      // The name is tried only if no member matched.
      return TakeFrom(p.members, child) || Clear(p.name, child);
    }
    case NodeType::PropertySignature: {
      auto& p = static_cast<ts::PropertySignature&>(parent);
      return ClearAny(child, p.name, p.type);
    }
    case NodeType::IndexSignature: {
      auto& p = static_cast<ts::IndexSignature&>(parent);
      return TakeFrom(p.parameters, child) || Clear(p.type, child);
    }
    case NodeType::Parameter: {
      auto& p = static_cast<ts::Parameter&>(parent);
      return ClearAny(child, p.name, p.type);
    }
    case NodeType::TypeLiteral:
      return TakeFrom(static_cast<ts::TypeLiteral&>(parent).members, child);
    case NodeType::UnionType:
      return TakeFrom(static_cast<ts::UnionType&>(parent).types, child);
    case NodeType::TupleType:
      return TakeFrom(static_cast<ts::TupleType&>(parent).elements, child);
    case NodeType::ArrayType:
      return Clear(static_cast<ts::ArrayType&>(parent).element_type, child);
    case NodeType::ParenthesizedType:
      return Clear(static_cast<ts::ParenthesizedType&>(parent).type, child);
    case NodeType::LiteralType:
      return Clear(static_cast<ts::LiteralType&>(parent).literal, child);
    case NodeType::PrefixUnaryExpression:
      return Clear(static_cast<ts::PrefixUnaryExpression&>(parent).operand, child);
    case NodeType::ArrayLiteralExpression:
      return TakeFrom(static_cast<ts::ArrayLiteralExpression&>(parent).elements, child);
    default:
      return false;
  }
}

// Faults are reported in a fixed order: missing kind, unknown kind, then missing name. An unknown
// kind without a name is therefore answered with the kind.
base::Result<ts::List<ts::Stmt>> ParseSnippetToStmts(const ASTCreate& c) {
  if (c.kind.empty()) return base::Error("data.kind is required for ast create");
  if (c.kind == "raw") {
    // Trimmed first, so a snippet of blanks alone counts as missing.
    const std::string snippet(base::TrimSpace(c.snippet));
    if (snippet.empty()) return base::Error("data.snippet is required for ast create kind=raw");
    return ParseStatements(snippet);
  }
  static constexpr std::string_view kNamed[] = {"enum", "const", "interface", "namespace",
                                                "typeAlias"};
  if (std::find(std::begin(kNamed), std::end(kNamed), c.kind) == std::end(kNamed)) {
    return base::Error("unsupported create kind " + base::Quote(c.kind));
  }
  if (c.name.empty()) return base::Error("data.name is required for ast create kind=" + c.kind);
  // Used by "typeAlias" and "const" only: the alias Id without a type becomes "export type Id =
  // string".
  const std::string type = OrDefault(c.type_text, "string");
  if (c.kind == "enum") return ParseStatements("export enum " + c.name + " {}");
  if (c.kind == "interface") return ParseStatements("export interface " + c.name + " {}");
  if (c.kind == "namespace") return ParseStatements("export namespace " + c.name + " {}");
  if (c.kind == "typeAlias") return ParseStatements("export type " + c.name + " = " + type);
  // Only "const" gets this far, as the other named kinds have returned. Name N with type i32 and
  // no initializer gives "export const N: i32 = 0;".
  return ParseStatements("export const " + c.name + ": " + type + " = " +
                         OrDefault(c.initializer_text, "0") + ";");
}

// On success the statements have been moved into the parent, so the caller must not use the
// entries of `stmts` again; on false they are untouched.
bool AppendStatements(ts::Node& parent, ts::List<ts::Stmt>& stmts) {
  ts::List<ts::Stmt>* list = nullptr;
  // As gives null for any other class, so at most one of these two lines sets the list. A
  // namespace declaration is not accepted itself; its block has to be passed.
  if (auto* file = As<ts::SourceFile>(&parent)) list = &file->statements;
  if (auto* block = As<ts::ModuleBlock>(&parent)) list = &block->statements;
  if (list == nullptr) return false;
  for (auto& stmt : stmts)
    list->push_back(std::move(stmt));
  return true;
}

}  // namespace genebuilder
