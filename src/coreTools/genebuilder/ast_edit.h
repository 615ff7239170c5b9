// The changes the "ast" operation makes to a cached tree: field updates, removal of a child
// and the statements of "create". Each refusal is the text after "Call failed: ".
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "coreTools/genebuilder/ts/ast.h"

namespace genebuilder {

// "*ast.SourceFile": how answers name a node's type.
std::string ASTTypeText(const ts::Node& node);

// The values of an update; absent ones and empty texts change nothing.
struct ASTUpdate {
  std::string text;
  std::string name;
  std::string leading_comment;
  std::string trailing_comment;
  std::optional<bool> optional;
};

// Applies `update` to `node` as its kind allows; an error for kinds that can't be updated.
base::Status UpdateASTNode(ts::Node& node, const ASTUpdate& update);

// Takes `child` (by identity) out of `parent`; false when the pair of kinds allows no
// removal, and then nothing changed.
bool RemoveChildFromParent(ts::Node& parent, const ts::Node& child);

// What "create" asks for: the trimmed kind and name, the type and initial value texts
// (empty: the defaults) and the raw snippet.
struct ASTCreate {
  std::string kind;
  std::string name;
  std::string type_text;
  std::string initializer_text;
  std::string snippet;
};

// The statements to append for `create`, in their order.
base::Result<ts::List<ts::Stmt>> ParseSnippetToStmts(const ASTCreate& create);

// Appends `stmts` to a source file or namespace body; false for any other parent.
bool AppendStatements(ts::Node& parent, ts::List<ts::Stmt>& stmts);

}  // namespace genebuilder
