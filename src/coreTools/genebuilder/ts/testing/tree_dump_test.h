// Trees written as compact S-expressions for test expectations:
// SourceFile(VariableStatement(... Identifier:a NumericLiteral:1)).
#pragma once

#include <string>

#include "coreTools/genebuilder/ts/ast.h"

namespace genebuilder::ts {

// Builds the dump from paired calls: a node opens a parenthesis and a later null closes it, so the
// walk has to send one null after each node's children.
class Dumper : public Visitor {
 public:
  Visitor* Visit(Node* node) override {
    if (node == nullptr) {
      // Nothing was written since the node opened, so it is a leaf and its parenthesis is dropped,
      // giving Identifier:a.
      if (!out.empty() && out.back() == '(') {
        out.pop_back();
      } else {
        out += ')';
      }
      return this;
    }
    if (!out.empty() && out.back() != '(') out += ' ';
    out += NodeTypeName(node->node_type);
    switch (node->node_type) {
      case NodeType::Identifier:
      case NodeType::NumericLiteral:
      case NodeType::StringLiteral:
      case NodeType::RangedStringLiteral:
        out += ':' + String(*node);
        break;
      default:
        break;
    }
    out += '(';
    return this;
  }
  std::string out;
};

inline std::string Dump(Node* node) {
  Dumper d;
  Walk(&d, node);
  return d.out;
}

}  // namespace genebuilder::ts
