// Reading TypeScript sources into syntax trees.
//
// Parse reads a declaration subset: imports, `export *` re-exports, `const` statements,
// type aliases, enums, interfaces and namespaces, with the type expressions and literal
// initialisers they use, and the comments above declarations and after members. At the
// first token outside the subset it gives up on the whole source and returns the raw form:
// one RawStatementWithLiterals holding the text and its string literals by byte range, so
// those can still be edited in place. So Parse never fails.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "coreTools/genebuilder/ts/ast.h"

namespace genebuilder::ts {

// Deeper nesting of types, initialisers or namespaces, and larger sources, are kept in raw
// form: the parser recurses once a level and must not run out of stack on hostile input.
inline constexpr int kMaxNesting = 256;
inline constexpr std::size_t kMaxParsedSize = std::size_t{4} << 20;

std::unique_ptr<SourceFile> Parse(std::string_view source);

// The raw form of `source`: its string literals in a single scan that knows line and
// block comments (a literal ends on its line; template strings and regular expressions
// are not recognised).
std::unique_ptr<SourceFile> RawSourceFile(std::string_view source);

}  // namespace genebuilder::ts
