/*
 * Splits RTF control words into name, parameter and length, and says what each name means to the
 * reader. LexControlWord finds where a word ends, and the name it yields is the key for FindWord,
 * which looks it up in a table built once. CharsetCodePage and HyperlinkTarget stand apart from
 * that path and work on their arguments alone. Nothing here changes shared state after the table
 * is built. Names are views into the caller's text, so that text must outlive them.
 */
#include "docreader/rtf_syntax.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace docreader::rtf {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// White space as a regular expression's \s knows it.
bool IsBlank(char c) {
  // Vertical tab is not in the set, and the locale has no say, unlike with std::isspace.
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

using WordTable = std::unordered_map<std::string_view, WordAction>;

// The keys are views of string literals, which live as long as the program, so the table needs no
// copies. Lookups are case-sensitive.
WordTable MakeWords() {
  WordTable w = {
      {"b", {Word::kBold}},
      {"i", {Word::kItalic}},
      {"ulnone", {Word::kUnderlineNone}},
      {"plain", {Word::kPlain}},
      {"f", {Word::kFont}},
      {"par", {Word::kPar}},
      {"pard", {Word::kPard}},
      {"line", {Word::kLine}},
      {"softline", {Word::kLine}},
      {"tab", {Word::kTab}},
      {"lquote", {Word::kChar, 0x2018}},
      {"rquote", {Word::kChar, 0x2019}},
      {"ldblquote", {Word::kChar, 0x201C}},
      {"rdblquote", {Word::kChar, 0x201D}},
      {"emdash", {Word::kChar, 0x2014}},
      {"endash", {Word::kChar, 0x2013}},
      {"bullet", {Word::kChar, 0x2022}},
      {"u", {Word::kUnicode}},
      {"uc", {Word::kUnicodeSkip}},
      {"fldinst", {Word::kFieldInst}},
      {"fldrslt", {Word::kFieldResult}},
      {"fonttbl", {Word::kFontTable}},
      {"bin", {Word::kBinary}},
      {"ansicpg", {Word::kCodePage}},
      {"ansi", {Word::kAnsi}},
      {"mac", {Word::kMac}},
      {"pc", {Word::kPc}},
      {"pca", {Word::kPca}},
      {"deff", {Word::kDefaultFont}},
      {"fcharset", {Word::kFontCharset}},
      {"cpg", {Word::kFontCodePage}},
      {"ftech", {Word::kSymbolFamily}},
      {"v", {Word::kHidden}},
      {"intbl", {Word::kInTable}},
      {"cell", {Word::kCell}},
      {"nestcell", {Word::kCell}},
      {"row", {Word::kRow}},
      {"nestrow", {Word::kRow}},
  };
  // emplace leaves an existing entry alone, so a name listed twice would keep its first action.
  for (std::string_view u :
       {"ul", "uld", "ulw", "uldb", "ulth", "uldash", "ulwave", "uldashd", "uldashdd"})
    w.emplace(u, WordAction{Word::kUnderline});
  for (std::string_view f : {"fmodern"})
    w.emplace(f, WordAction{Word::kMonoFamily});
  for (std::string_view f : {"fnil", "froman", "fswiss", "fscript", "fdecor", "fbidi"})
    w.emplace(f, WordAction{Word::kOtherFamily});
  // Words such as fonttbl, fldinst and fldrslt also open groups, but have actions of their own
  // above and must stay out of this list.
  for (std::string_view d : {"colortbl",
                             "stylesheet",
                             "listtable",
                             "listoverridetable",
                             "info",
                             "pict",
                             "shp",
                             "shpinst",
                             "shprslt",
                             "object",
                             "header",
                             "headerl",
                             "headerr",
                             "headerf",
                             "footer",
                             "footerl",
                             "footerr",
                             "footerf",
                             "revtbl",
                             "rsidtbl",
                             "xmlnstbl",
                             "themedata",
                             "colorschememapping",
                             "latentstyles",
                             "datafield",
                             "datastore",
                             "generator",
                             "defchp",
                             "defpap"})
    w.emplace(d, WordAction{Word::kDestination});
  return w;
}

}  // namespace

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

ControlWord LexControlWord(std::string_view text, std::size_t at) {
  ControlWord cw;
  std::size_t i = at + 1;
  while (i < text.size() && IsLetter(text[i]))
    ++i;
  cw.name = text.substr(at + 1, i - at - 1);
  // j tries the sign and digits while i stays at the end of the letters. In "\b-x" no digit
  // follows the hyphen, so the word ends after "b" and the hyphen is left as text.
  std::size_t j = i;
  const bool negative = j < text.size() && text[j] == '-';
  if (negative) ++j;
  if (j < text.size() && IsDigit(text[j])) {
    std::int64_t value = 0;
    for (; j < text.size() && IsDigit(text[j]); ++j) {
      // Once past INT_MAX the value stops growing but the digits are still consumed. The largest
      // result, 21474836479, fits in 64 bits.
      if (value <= INT_MAX) value = value * 10 + (text[j] - '0');
    }
    // Clamping before the sign is applied keeps negatives at -INT_MAX or above, so the negation
    // cannot overflow.
    value = std::min<std::int64_t>(value, INT_MAX);
    cw.param = static_cast<int>(negative ? -value : value);
    cw.has_param = true;
    i = j;
  }
  // Only one blank is taken: "\b0  off" has length 4 here, and its second blank is text.
  if (i < text.size() && IsBlank(text[i])) ++i;
  cw.length = i - at;
  return cw;
}

const WordAction* FindWord(std::string_view name) {
  // Built on the first call and never changed, so the returned pointers stay valid until the
  // program ends.
  static const WordTable words = MakeWords();
  const auto found = words.find(name);
  return found == words.end() ? nullptr : &found->second;
}

int CharsetCodePage(int charset) {
  static constexpr std::pair<int, int> kCodePages[] = {
      {0, 1252},   {77, 10000}, {128, 932},  {129, 949},  {130, 1361}, {134, 936},
      {136, 950},  {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256},
      {186, 1257}, {204, 1251}, {222, 874},  {238, 1250}, {254, 437},  {255, 850},
  };
  // Sets 1 and 2 are not listed and so give 0, while set 204 gives 1251.
  for (const auto& [set, code_page] : kCodePages) {
    if (set == charset) return code_page;
  }
  return 0;
}

// An occurrence without white space and a quote after it is passed over and the search goes on.
// Empty quotes give an empty string, not nullopt.
std::optional<std::string> HyperlinkTarget(std::string_view text, bool at_start) {
  constexpr std::string_view kWord = "HYPERLINK";
  for (std::size_t at = text.find(kWord); at != std::string_view::npos;
       at = text.find(kWord, at + 1)) {
    // A failed match at 0 makes the loop search on, and this check then ends it at the next
    // occurrence.
    if (at_start && at != 0) break;
    std::size_t i = at + kWord.size();
    const std::size_t blanks = i;
    while (i < text.size() && IsBlank(text[i]))
      ++i;
    if (i == blanks || i >= text.size() || text[i] != '"') continue;
    const std::size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos) break;  // no later quote closes one either
    return std::string(text.substr(i + 1, close - i - 1));
  }
  return std::nullopt;
}

}  // namespace docreader::rtf
