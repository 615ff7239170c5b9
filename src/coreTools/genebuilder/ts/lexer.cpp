/*
 * Turns source bytes into tokens, one for each call of Next, which skips blanks and picks a helper
 * by the first byte that is left. The helpers share offset_, and those that can fail move it only
 * after they have found the end of their token, so a failed read gives the same Illegal token
 * again on the next call. The trailing flag lives across calls: tokens other than comments set it,
 * and a line feed met by Next clears it.
 */
#include "coreTools/genebuilder/ts/lexer.h"

#include <string>

#include "base/text.h"

namespace genebuilder::ts {
namespace {

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsIdentPart(unsigned char c) {
  return IsLetter(c) || IsDigit(c) || c == '_';
}
Kind Punctuation(unsigned char c) {
  switch (c) {
    case '|':
      return Kind::Pipe;
    case '=':
      return Kind::Equals;
    case '-':
      return Kind::Minus;
    case '*':
      return Kind::Star;
    case '(':
      return Kind::LeftParen;
    case ')':
      return Kind::RightParen;
    case '[':
      return Kind::LeftBracket;
    case ']':
      return Kind::RightBracket;
    case '{':
      return Kind::LeftBrace;
    case '}':
      return Kind::RightBrace;
    case '<':
      return Kind::Less;
    case '>':
      return Kind::Greater;
    case ',':
      return Kind::Comma;
    case '.':
      return Kind::Dot;
    case ':':
      return Kind::Colon;
    case ';':
      return Kind::Semicolon;
    case '?':
      return Kind::Question;
    default:
      // Here Illegal only means "not punctuation"; Next goes on to try digits and letters.
      return Kind::Illegal;
  }
}

// The text of a block comment's content: the first line as it stands, each further line
// without the blanks and stars that begin it (the " * " of documentation comments).
std::string BlockCommentText(std::string_view content) {
  std::string text;
  const std::size_t first = content.find('\n');
  text.append(content.substr(0, first));
  std::size_t pos = first;
  while (pos != std::string_view::npos) {
    std::size_t begin = pos + 1;
    while (begin < content.size() &&
           (content[begin] == ' ' || content[begin] == '\t' || content[begin] == '*')) {
      ++begin;
    }
    pos = content.find('\n', begin);
    text += '\n';
    text.append(content.substr(begin, pos == std::string_view::npos ? pos : pos - begin));
  }
  return std::string(base::TrimASCII(text));
}

}  // namespace

Token Lexer::Next() {
  while (offset_ < source_.size()) {
    const auto c = static_cast<unsigned char>(source_[offset_]);
    if (c == '\t' || c == '\r' || c == ' ') {
      ++offset_;
      continue;
    }
    if (c == '\n') {
      ++offset_;
      will_be_trailing_comment_ = false;
      continue;
    }
    // Tested before the flag is set, so one comment does not make the next on its line a trailing
    // one.
    if (c == '/') return NextComment();
    will_be_trailing_comment_ = true;
    if (c == '"' || c == '\'') return NextString();
    if (const Kind k = Punctuation(c); k != Kind::Illegal) {
      ++offset_;
      return Token{k, {}, 0};
    }
    // A number is a run of digits only: 1.5 comes out as Number, Dot, Number, and 0x1F as the
    // number 0 and the identifier x1F.
    if (IsDigit(c)) return NextRun(Kind::Number, IsDigit);
    if (IsLetter(c)) return NextRun(Kind::Ident, IsIdentPart);
    return Token{Kind::Illegal, {}, 0};
  }
  return Token{Kind::Eof, {}, 0};
}

Token Lexer::NextRun(Kind kind, bool (*in_run)(unsigned char)) {
  const std::size_t start = offset_;
  while (offset_ < source_.size() && in_run(static_cast<unsigned char>(source_[offset_]))) {
    ++offset_;
  }
  return Token{kind, std::string(source_.substr(start, offset_ - start)), 0};
}

Token Lexer::NextComment() {
  if (offset_ + 1 >= source_.size()) return Token{Kind::Illegal, {}, 0};
  // The kinds tell the place, not the syntax: a block comment after a token on its line is a
  // LineComment too.
  const Kind kind = will_be_trailing_comment_ ? Kind::LineComment : Kind::Comment;
  const char second = source_[offset_ + 1];
  if (second == '*') return NextBlockComment(kind);
  if (second != '/') return Token{Kind::Illegal, {}, 0};
  std::size_t pos = offset_ + 2;
  while (pos + 1 < source_.size() && source_[pos] == ' ')
    ++pos;
  std::size_t end = source_.find('\n', pos);
  if (end == std::string_view::npos) end = source_.size();
  offset_ = end;  // the line feed is left for Next, which clears the trailing flag
  return Token{kind, std::string(source_.substr(pos, end - pos)), 0};
}

Token Lexer::NextBlockComment(Kind kind) {
  std::size_t pos = offset_ + 2;
  // Further opening stars, but never the star of the closing delimiter.
  while (pos < source_.size() && source_[pos] == '*' &&
         !(pos + 1 < source_.size() && source_[pos + 1] == '/')) {
    ++pos;
  }
  const std::size_t close = source_.find("*/", pos);
  if (close == std::string_view::npos) return Token{Kind::Illegal, {}, 0};
  std::size_t end = close;
  while (end > pos && source_[end - 1] == '*')
    --end;
  offset_ = close + 2;
  return Token{kind, BlockCommentText(source_.substr(pos, end - pos)), 0};
}

Token Lexer::NextString() {
  const char quote = source_[offset_];
  std::size_t pos = offset_ + 1;
  while (pos < source_.size()) {
    if (source_[pos] == '\\') {
      // The byte after a backslash cannot end the string. Both bytes stay in the text undecoded,
      // and a backslash at the very end takes pos past the source, which ends the loop.
      pos += 2;
      continue;
    }
    if (source_[pos] == quote) {
      Token t{Kind::String, std::string(source_.substr(offset_ + 1, pos - offset_ - 1)),
              static_cast<unsigned char>(quote)};
      offset_ = pos + 1;
      return t;
    }
    ++pos;
  }
  return Token{Kind::Illegal, {}, 0};
}

}  // namespace genebuilder::ts
