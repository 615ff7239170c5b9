// The lexical side of RTF for the RTF reader: control words, the words the
// reader acts on, font character sets and the HYPERLINK field instruction.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace docreader::rtf {

bool IsLetter(char c);

// A control word: a backslash, ASCII letters, an optional signed decimal
// parameter and at most one blank that belongs to the word.
struct ControlWord {
  std::string_view name;
  int param = 0;  // 0 without one; held to the range of int
  bool has_param = false;
  std::size_t length = 0;  // of the whole control word, its blank included
};

// The control word at `at`, where a backslash and a letter stand.
ControlWord LexControlWord(std::string_view text, std::size_t at);

enum class Word {
  kBold,
  kItalic,
  kUnderline,
  kUnderlineNone,
  kPlain,
  kFont,
  kMonoFamily,   // a font family of fixed pitch
  kOtherFamily,  // any other font family
  kPar,
  kPard,
  kLine,
  kTab,
  kChar,  // a named character such as \emdash
  kUnicode,
  kUnicodeSkip,
  kFieldInst,
  kFieldResult,
  kDestination,  // a group whose text is not body text
  kFontTable,
  kBinary,
  kCodePage,
  kAnsi,
  kMac,
  kPc,
  kPca,
  kDefaultFont,
  kFontCharset,
  kFontCodePage,
  kSymbolFamily,  // a font family of symbols, whose characters are no letters
  kHidden,        // hidden text, "\v" on and "\v0" off
  kInTable,       // the paragraph lies in a table cell
  kCell,          // the end of a table cell
  kRow,           // the end of a table row
};

struct WordAction {
  Word word;
  char32_t code_point = 0;  // for kChar
};

// What the reader does for a control word, or null for a word it passes over.
const WordAction* FindWord(std::string_view name);

// The Windows code page of a font's character set; 0 for the document's own
// (the default and symbol sets, and sets without a code page).
int CharsetCodePage(int charset);

// The target of the first `HYPERLINK "target"` in `text` (white space between
// the word and the quoted target), or only one that starts the text.
std::optional<std::string> HyperlinkTarget(std::string_view text, bool at_start);

}  // namespace docreader::rtf
