// The byte lexer of the parser: one token a call, produced on demand.
#pragma once

#include <cstddef>
#include <string_view>

#include "coreTools/genebuilder/ts/token.h"

namespace genebuilder::ts {

class Lexer {
 public:
  explicit Lexer(std::string_view source) : source_(source) {}

  // The next token; Eof at the end, Illegal (nothing consumed) for a byte outside the
  // subset, a "/" that starts no comment, or an unterminated string or block comment.
  Token Next();

 private:
  Token NextComment();
  Token NextBlockComment(Kind kind);
  Token NextString();
  Token NextRun(Kind kind, bool (*in_run)(unsigned char));

  std::string_view source_;
  std::size_t offset_ = 0;
  // A comment after another token of its line trails that token; one that starts its
  // line stands above what follows.
  bool will_be_trailing_comment_ = false;
};

}  // namespace genebuilder::ts
