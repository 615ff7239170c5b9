// Unicode for the codes of symbolic TrueType fonts that say nothing of it
// themselves: no /Encoding, and a /ToUnicode that maps no code (or none).
// poppler reads such codes as WinAnsi, where the font's own cmap may put a
// bullet at the yen sign's code and a right quote at O tilde's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace docreader::pdf {

// The Unicode of each code 0-255 of the TrueType program `font`: the code
// through its (3,0) cmap (at U+F000 + code, the Microsoft symbol range, or at
// the code itself) or else its (1,0) cmap to a glyph, the glyph's name in the
// `post` table to Unicode (a standard glyph name, "uniXXXX" or "uXXXX").
// Codes without a named glyph are left out; a program that does not parse
// gives none.
std::map<unsigned, char32_t> TrueTypeCodes(std::string_view font);

// `data` with an update appended that gives each such font (an object of its
// own, its program embedded as /FontFile2, stored or under Flate) a
// /ToUnicode made by TrueTypeCodes; none when no font needs one.
std::optional<std::string> AddFontUnicode(std::string_view data);

}  // namespace docreader::pdf
