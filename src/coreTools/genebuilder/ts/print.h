// Printing syntax trees back to TypeScript source.
//
// A tree of declarations is written in one fixed style: a tab per level, one blank line
// between statements, "export" before every declaration (the tree does not record it), a
// comment of one line as "// ", one of several lines as a "/** */" block. A raw source is
// written back byte for byte with its edited string literals spliced into their ranges.
// Every result ends with exactly one line feed. Printing never fails: a missing part
// prints nothing.
#pragma once

#include <string>

#include "coreTools/genebuilder/ts/ast.h"

namespace genebuilder::ts {

std::string ASTToSource(const Node& node);

}  // namespace genebuilder::ts
