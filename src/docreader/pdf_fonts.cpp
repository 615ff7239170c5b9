/*
 * Finds simple TrueType fonts in a PDF's raw bytes, works out what their codes mean from the
 * embedded font program, and appends objects that say so. AddFontUnicode drives it: it scans for
 * font dictionaries, CodesToMend rules out fonts that need no help, TrueTypeCodes goes from code
 * to glyph to name to Unicode, and ToUnicodeCMap writes the result as a CMap. Lookups return views
 * into the caller's bytes, which must outlive them. Failure travels as an empty view, an empty
 * map, glyph 0 or Unicode 0, so a damaged font is passed over without an error.
 */
#include "docreader/pdf_fonts.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "docreader/input.h"
#include "docreader/pdf_syntax.h"

namespace docreader::pdf {
namespace {

// A `unicode` of 0 marks a glyph with no character to report, such as .notdef; UnicodeOf returns
// the same 0 for a name it does not know.
struct GlyphName {
  std::string_view name;
  char32_t unicode;
};

// The 258 glyphs of the standard Macintosh order, which a `post` table names
// by number, with their Unicode.
constexpr GlyphName kMacGlyphs[258] = {
    {".notdef", 0x0000},
    {".null", 0x0000},
    {"nonmarkingreturn", 0x0000},
    {"space", 0x0020},
    {"exclam", 0x0021},
    {"quotedbl", 0x0022},
    {"numbersign", 0x0023},
    {"dollar", 0x0024},
    {"percent", 0x0025},
    {"ampersand", 0x0026},
    {"quotesingle", 0x0027},
    {"parenleft", 0x0028},
    {"parenright", 0x0029},
    {"asterisk", 0x002A},
    {"plus", 0x002B},
    {"comma", 0x002C},
    {"hyphen", 0x002D},
    {"period", 0x002E},
    {"slash", 0x002F},
    {"zero", 0x0030},
    {"one", 0x0031},
    {"two", 0x0032},
    {"three", 0x0033},
    {"four", 0x0034},
    {"five", 0x0035},
    {"six", 0x0036},
    {"seven", 0x0037},
    {"eight", 0x0038},
    {"nine", 0x0039},
    {"colon", 0x003A},
    {"semicolon", 0x003B},
    {"less", 0x003C},
    {"equal", 0x003D},
    {"greater", 0x003E},
    {"question", 0x003F},
    {"at", 0x0040},
    {"A", 0x0041},
    {"B", 0x0042},
    {"C", 0x0043},
    {"D", 0x0044},
    {"E", 0x0045},
    {"F", 0x0046},
    {"G", 0x0047},
    {"H", 0x0048},
    {"I", 0x0049},
    {"J", 0x004A},
    {"K", 0x004B},
    {"L", 0x004C},
    {"M", 0x004D},
    {"N", 0x004E},
    {"O", 0x004F},
    {"P", 0x0050},
    {"Q", 0x0051},
    {"R", 0x0052},
    {"S", 0x0053},
    {"T", 0x0054},
    {"U", 0x0055},
    {"V", 0x0056},
    {"W", 0x0057},
    {"X", 0x0058},
    {"Y", 0x0059},
    {"Z", 0x005A},
    {"bracketleft", 0x005B},
    {"backslash", 0x005C},
    {"bracketright", 0x005D},
    {"asciicircum", 0x005E},
    {"underscore", 0x005F},
    {"grave", 0x0060},
    {"a", 0x0061},
    {"b", 0x0062},
    {"c", 0x0063},
    {"d", 0x0064},
    {"e", 0x0065},
    {"f", 0x0066},
    {"g", 0x0067},
    {"h", 0x0068},
    {"i", 0x0069},
    {"j", 0x006A},
    {"k", 0x006B},
    {"l", 0x006C},
    {"m", 0x006D},
    {"n", 0x006E},
    {"o", 0x006F},
    {"p", 0x0070},
    {"q", 0x0071},
    {"r", 0x0072},
    {"s", 0x0073},
    {"t", 0x0074},
    {"u", 0x0075},
    {"v", 0x0076},
    {"w", 0x0077},
    {"x", 0x0078},
    {"y", 0x0079},
    {"z", 0x007A},
    {"braceleft", 0x007B},
    {"bar", 0x007C},
    {"braceright", 0x007D},
    {"asciitilde", 0x007E},
    {"Adieresis", 0x00C4},
    {"Aring", 0x00C5},
    {"Ccedilla", 0x00C7},
    {"Eacute", 0x00C9},
    {"Ntilde", 0x00D1},
    {"Odieresis", 0x00D6},
    {"Udieresis", 0x00DC},
    {"aacute", 0x00E1},
    {"agrave", 0x00E0},
    {"acircumflex", 0x00E2},
    {"adieresis", 0x00E4},
    {"atilde", 0x00E3},
    {"aring", 0x00E5},
    {"ccedilla", 0x00E7},
    {"eacute", 0x00E9},
    {"egrave", 0x00E8},
    {"ecircumflex", 0x00EA},
    {"edieresis", 0x00EB},
    {"iacute", 0x00ED},
    {"igrave", 0x00EC},
    {"icircumflex", 0x00EE},
    {"idieresis", 0x00EF},
    {"ntilde", 0x00F1},
    {"oacute", 0x00F3},
    {"ograve", 0x00F2},
    {"ocircumflex", 0x00F4},
    {"odieresis", 0x00F6},
    {"otilde", 0x00F5},
    {"uacute", 0x00FA},
    {"ugrave", 0x00F9},
    {"ucircumflex", 0x00FB},
    {"udieresis", 0x00FC},
    {"dagger", 0x2020},
    {"degree", 0x00B0},
    {"cent", 0x00A2},
    {"sterling", 0x00A3},
    {"section", 0x00A7},
    {"bullet", 0x2022},
    {"paragraph", 0x00B6},
    {"germandbls", 0x00DF},
    {"registered", 0x00AE},
    {"copyright", 0x00A9},
    {"trademark", 0x2122},
    {"acute", 0x00B4},
    {"dieresis", 0x00A8},
    {"notequal", 0x2260},
    {"AE", 0x00C6},
    {"Oslash", 0x00D8},
    {"infinity", 0x221E},
    {"plusminus", 0x00B1},
    {"lessequal", 0x2264},
    {"greaterequal", 0x2265},
    {"yen", 0x00A5},
    {"mu", 0x00B5},
    {"partialdiff", 0x2202},
    {"summation", 0x2211},
    {"product", 0x220F},
    {"pi", 0x03C0},
    {"integral", 0x222B},
    {"ordfeminine", 0x00AA},
    {"ordmasculine", 0x00BA},
    {"Omega", 0x2126},
    {"ae", 0x00E6},
    {"oslash", 0x00F8},
    {"questiondown", 0x00BF},
    {"exclamdown", 0x00A1},
    {"logicalnot", 0x00AC},
    {"radical", 0x221A},
    {"florin", 0x0192},
    {"approxequal", 0x2248},
    {"Delta", 0x2206},
    {"guillemotleft", 0x00AB},
    {"guillemotright", 0x00BB},
    {"ellipsis", 0x2026},
    {"nonbreakingspace", 0x00A0},
    {"Agrave", 0x00C0},
    {"Atilde", 0x00C3},
    {"Otilde", 0x00D5},
    {"OE", 0x0152},
    {"oe", 0x0153},
    {"endash", 0x2013},
    {"emdash", 0x2014},
    {"quotedblleft", 0x201C},
    {"quotedblright", 0x201D},
    {"quoteleft", 0x2018},
    {"quoteright", 0x2019},
    {"divide", 0x00F7},
    {"lozenge", 0x25CA},
    {"ydieresis", 0x00FF},
    {"Ydieresis", 0x0178},
    {"fraction", 0x2044},
    {"currency", 0x00A4},
    {"guilsinglleft", 0x2039},
    {"guilsinglright", 0x203A},
    {"fi", 0xFB01},
    {"fl", 0xFB02},
    {"daggerdbl", 0x2021},
    {"periodcentered", 0x00B7},
    {"quotesinglbase", 0x201A},
    {"quotedblbase", 0x201E},
    {"perthousand", 0x2030},
    {"Acircumflex", 0x00C2},
    {"Ecircumflex", 0x00CA},
    {"Aacute", 0x00C1},
    {"Edieresis", 0x00CB},
    {"Egrave", 0x00C8},
    {"Iacute", 0x00CD},
    {"Icircumflex", 0x00CE},
    {"Idieresis", 0x00CF},
    {"Igrave", 0x00CC},
    {"Oacute", 0x00D3},
    {"Ocircumflex", 0x00D4},
    {"apple", 0xF8FF},
    {"Ograve", 0x00D2},
    {"Uacute", 0x00DA},
    {"Ucircumflex", 0x00DB},
    {"Ugrave", 0x00D9},
    {"dotlessi", 0x0131},
    {"circumflex", 0x02C6},
    {"tilde", 0x02DC},
    {"macron", 0x00AF},
    {"breve", 0x02D8},
    {"dotaccent", 0x02D9},
    {"ring", 0x02DA},
    {"cedilla", 0x00B8},
    {"hungarumlaut", 0x02DD},
    {"ogonek", 0x02DB},
    {"caron", 0x02C7},
    {"Lslash", 0x0141},
    {"lslash", 0x0142},
    {"Scaron", 0x0160},
    {"scaron", 0x0161},
    {"Zcaron", 0x017D},
    {"zcaron", 0x017E},
    {"brokenbar", 0x00A6},
    {"Eth", 0x00D0},
    {"eth", 0x00F0},
    {"Yacute", 0x00DD},
    {"yacute", 0x00FD},
    {"Thorn", 0x00DE},
    {"thorn", 0x00FE},
    {"minus", 0x2212},
    {"multiply", 0x00D7},
    {"onesuperior", 0x00B9},
    {"twosuperior", 0x00B2},
    {"threesuperior", 0x00B3},
    {"onehalf", 0x00BD},
    {"onequarter", 0x00BC},
    {"threequarters", 0x00BE},
    {"franc", 0x20A3},
    {"Gbreve", 0x011E},
    {"gbreve", 0x011F},
    {"Idotaccent", 0x0130},
    {"Scedilla", 0x015E},
    {"scedilla", 0x015F},
    {"Cacute", 0x0106},
    {"cacute", 0x0107},
    {"Ccaron", 0x010C},
    {"ccaron", 0x010D},
    {"dcroat", 0x0111},
};

// The big-endian number of `bytes` bytes at `at`, or none past the end.
std::optional<std::uint32_t> Read(std::string_view s, std::size_t at, std::size_t bytes) {
  // The size is compared by subtraction, after `at` is known to lie inside, so that a huge offset
  // taken from the font cannot wrap around and pass.
  if (at > s.size() || bytes > s.size() - at) return std::nullopt;
  std::uint32_t value = 0;
  // The first byte is the most significant: 01 02 gives 0x0102, which is 258. Four bytes are the
  // most that fit.
  for (std::size_t i = 0; i < bytes; ++i)
    value = value << 8 | static_cast<unsigned char>(s[at + i]);
  return value;
}

// Walks the font's table directory: a count at byte 4, then 16-byte records from byte 12, each
// holding a tag, a checksum, an offset and a length. The result is a view into `font`, empty when
// the tag is absent or its range does not fit.
std::string_view FindTable(std::string_view font, std::string_view tag) {
  const auto count = Read(font, 4, 2);
  for (std::size_t i = 0; count && i < *count; ++i) {
    const std::size_t record = 12 + 16 * i;
    // substr throws when it starts past the end, so the start is clamped; a record cut off by the
    // end of the font then compares unequal and is passed over.
    if (font.substr(std::min(record, font.size()), 4) != tag) continue;
    const auto offset = Read(font, record + 8, 4), length = Read(font, record + 12, 4);
    // The length is checked against what remains after the offset, which keeps the sum of two
    // 32-bit numbers out of the test.
    if (!offset || !length || *offset > font.size() || *length > font.size() - *offset) return {};
    return font.substr(*offset, *length);
  }
  return {};
}

// The glyph of `code` in a cmap subtable of format 0, 4 or 6; 0 for none.
unsigned GlyphOf(std::string_view table, unsigned code) {
  const auto format = Read(table, 0, 2);
  // Format 0 is a six-byte header and then one glyph byte per code, so code 65 is read at byte 71.
  if (format == 0u) return code < 256 ? Read(table, 6 + code, 1).value_or(0) : 0;
  if (format == 6u) {
    const auto first = Read(table, 6, 2), count = Read(table, 8, 2);
    // The order of the tests matters: `code - *first` is unsigned and would wrap for a code below
    // the first one.
    if (!first || !count || code < *first || code - *first >= *count) return 0;
    // Two-byte glyphs follow a ten-byte header: with a first code of 0x20, code 0x23 is entry 3,
    // at byte 16.
    return Read(table, 10 + 2 * (code - *first), 2).value_or(0);
  }
  if (format != 4u) return 0;
  // The table stores twice the segment count, which is also the byte length of each of its four
  // parallel arrays. For two segments the value is 4, and the arrays of ends, starts, deltas and
  // range offsets begin at 14, 20, 24 and 28; two bytes of padding follow the ends.
  const std::size_t segments2 = Read(table, 6, 2).value_or(0);
  for (std::size_t i = 0; i < segments2; i += 2) {
    const auto end = Read(table, 14 + i, 2);
    // Segments are sorted by end code, so the first one ending at or after the code is the sole
    // candidate; if it starts later, the code falls in a gap and has no glyph.
    if (!end || code > *end) continue;
    const auto start = Read(table, 16 + segments2 + i, 2);
    const auto delta = Read(table, 16 + 2 * segments2 + i, 2);
    const std::size_t range_at = 16 + 3 * segments2 + i;
    const auto range = Read(table, range_at, 2);
    if (!start || !delta || !range || code < *start) return 0;
    // Deltas work modulo 65536, which lets them act as negative numbers: code 0xF020 with delta
    // 0x0FE3 sums to 0x10003 and gives glyph 3.
    if (*range == 0) return (code + *delta) & 0xFFFF;
    // A range offset counts bytes from its own position in the table, not from the table's start,
    // hence `range_at` in the sum.
    const unsigned glyph = Read(table, range_at + *range + 2 * (code - *start), 2).value_or(0);
    // Glyph 0 means missing and must be returned before the delta is added, or it would turn into
    // some real glyph.
    return glyph == 0 ? 0 : (glyph + *delta) & 0xFFFF;
  }
  return 0;
}

// The cmap subtable of platform `platform`, encoding `encoding`; empty when none.
std::string_view Subtable(std::string_view cmap, unsigned platform, unsigned encoding) {
  const auto count = Read(cmap, 2, 2);
  for (std::size_t i = 0; count && i < *count; ++i) {
    const std::size_t record = 4 + 8 * i;
    // An absent value compares unequal to any number, so a record cut off by the end of the table
    // is skipped here too.
    if (Read(cmap, record, 2) != platform || Read(cmap, record + 2, 2) != encoding) continue;
    const auto offset = Read(cmap, record + 4, 4);
    // The view runs to the end of the whole cmap table, since the subtable's own length is not
    // read; GlyphOf's reads are bounded by that end.
    if (offset && *offset < cmap.size()) return cmap.substr(*offset);
  }
  return {};
}

// The names of the glyphs as the `post` table gives them; empty names where it gives none.
std::vector<std::string_view> GlyphNames(std::string_view post) {
  // The names are views, either of kMacGlyphs or of `post` itself, so the list must not outlive
  // the font's bytes.
  std::vector<std::string_view> names;
  const auto version = Read(post, 0, 4);
  if (version == 0x00010000u) {
    for (const GlyphName& g : kMacGlyphs)
      names.push_back(g.name);
    return names;
  }
  // Other versions yield an empty list, and TrueTypeCodes then drops every glyph as having no
  // name.
  if (version != 0x00020000u) return names;
  const std::size_t count = Read(post, 32, 2).value_or(0);
  std::vector<std::string_view> own;
  // The font's own names follow the glyph indices as a length byte and that many characters. If
  // the count claims more indices than the table holds, the start lies past the end and no name is
  // read.
  for (std::size_t at = 34 + 2 * count; at < post.size();) {
    const std::size_t length = static_cast<unsigned char>(post[at]);
    // `at` is inside the table, so `at + 1` is at most its size and substr cannot throw; a last
    // name that runs over the end is cut short.
    own.push_back(post.substr(at + 1, length));
    at += 1 + length;
  }
  for (std::size_t g = 0; g < count; ++g) {
    const std::size_t index = Read(post, 34 + 2 * g, 2).value_or(0);
    // Indices below 258 pick a standard name and the rest count on into the font's own: 258 is
    // own[0] and 260 is own[2]. An index past both gets an empty name, which keeps later glyphs at
    // their right positions.
    names.push_back(index < 258                ? kMacGlyphs[index].name
                    : index - 258 < own.size() ? own[index - 258]
                                               : std::string_view());
  }
  return names;
}

// Reads uppercase digits; any other character makes the whole result 0, which callers take as no
// Unicode. UnicodeOf passes at most six digits, so 32 bits are enough.
char32_t Hex(std::string_view digits) {
  char32_t value = 0;
  for (const char c : digits) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return 0;
    value = value * 16 + static_cast<char32_t>(d);
  }
  return value;
}

// The Unicode a glyph name stands for (a suffix such as ".alt" aside); 0 when unknown.
char32_t UnicodeOf(std::string_view name) {
  // The search for the dot starts at the second character, so "a.alt" becomes "a" while ".notdef"
  // keeps its name.
  name = name.substr(0, name.find('.', 1));
  char32_t unicode = 0;
  // Four hex digits after the prefix make seven characters: "uni20AC" gives 0x20AC.
  if (name.size() == 7 && name.starts_with("uni")) {
    unicode = Hex(name.substr(3));
  } else if (name.size() >= 5 && name.size() <= 7 && name.starts_with("u")) {
    unicode = Hex(name.substr(1));
  } else {
    for (const GlyphName& g : kMacGlyphs)
      if (g.name == name) unicode = g.unicode;
  }
  // Six hex digits can spell numbers beyond Unicode, and four can spell half of a surrogate pair.
  // Both become 0 here, as ToUnicodeCMap counts on real code points when it splits large ones into
  // pairs.
  const bool surrogate = unicode >= 0xD800 && unicode <= 0xDFFF;
  return surrogate || unicode > 0x10FFFF ? 0 : unicode;
}

// "n g" of a reference "n g R"; none for any other value.
std::optional<std::string> Reference(std::string_view value) {
  // The result has one space between the numbers whatever the source had, so it serves as a key
  // for the object index and for the copies in AddFontUnicode, and can be compared with a stream's
  // number.
  const std::size_t number_end = SkipDigits(value, 0);
  const std::size_t generation = SkipSpace(value, number_end);
  const std::size_t generation_end = SkipDigits(value, generation);
  const std::size_t r = SkipSpace(value, generation_end);
  // The R must be the last character, so a longer value that merely begins like a reference is
  // refused.
  if (number_end == 0 || generation_end == generation || r + 1 != value.size() || value[r] != 'R')
    return std::nullopt;
  return std::string(value.substr(0, number_end)) + " " +
         std::string(value.substr(generation, generation_end - generation));
}

// The dictionary of the object a reference points at; empty when it has none.
std::string_view Dictionary(std::string_view data, const ObjectIndex& objects,
                            std::string_view reference) {
  // An empty `reference`, as from a missing key, ends in an empty view, so lookups can be chained
  // without a test between them.
  const std::optional<std::string> number = Reference(reference);
  const std::optional<std::size_t> body = number ? objects.Find(*number) : std::nullopt;
  if (!body) return {};
  const std::size_t open = SkipSpace(data, *body);
  if (data.compare(open, 2, "<<") != 0) return {};
  const std::size_t close = DictEnd(data, open);
  // The end lies just past the closing ">>", so the view includes both pairs of brackets.
  return close == std::string_view::npos ? std::string_view() : data.substr(open, close - open);
}

// The stream a reference points at, found through `objects`.
std::optional<Stream> FindReferred(std::string_view data, const ObjectIndex& objects,
                                   std::string_view reference) {
  const std::optional<std::string> number = Reference(reference);
  const std::optional<std::size_t> body = number ? objects.Find(*number) : std::nullopt;
  Stream s;
  // The number check refuses a stream that belongs to a different object from the one referred to.
  if (!body || !FindStream(data, SkipSpace(data, *body), s) || s.number != *number)
    return std::nullopt;
  return s;
}

// The decoded data of `s`, when stored or under Flate alone; its first
// `head` bytes only when `head` is not 0.
std::optional<std::string> StreamData(std::string_view data, const Stream& s,
                                      std::size_t head = 0) {
  const std::string_view dict = data.substr(s.dict_begin, s.dict_end - s.dict_begin);
  const std::string_view raw = data.substr(s.data_begin, s.data_end - s.data_begin);
  std::string_view filter = Value(dict, "/Filter");
  // An array of one filter is treated like the bare name: "[ /FlateDecode ]" loses its brackets
  // here and its trailing space below. An array of several keeps its inner names and fails the
  // comparison with "/FlateDecode".
  if (filter.starts_with('[') && filter.ends_with(']'))
    filter = filter.substr(SkipSpace(filter, 1), filter.size() - 1 - SkipSpace(filter, 1));
  while (!filter.empty() && IsSpace(filter.back()))
    filter.remove_suffix(1);
  if (filter.empty()) return std::string(head == 0 ? raw : raw.substr(0, head));
  // Parameters may call for a predictor to be undone after inflating, which is not done here, so
  // such a stream counts as unreadable.
  if (filter != "/FlateDecode" || FindKey(dict, "/DecodeParms") != std::string_view::npos)
    return std::nullopt;
  return head == 0 ? Inflate(raw, kMaxInputBytes) : Inflate(raw, head, true);
}

// Whether a ToUnicode CMap maps no code: every section of mappings counts none.
bool MapsNothing(std::string_view cmap) {
  for (std::string_view keyword : {"beginbfchar", "beginbfrange"}) {
    for (std::size_t at = cmap.find(keyword); at != std::string_view::npos;
         at = cmap.find(keyword, at + 1)) {
      // Steps back from the keyword over spaces and then digits, to the first digit of the count
      // before it.
      std::size_t digits = at;
      while (digits > 0 && IsSpace(cmap[digits - 1]))
        --digits;
      while (digits > 0 && IsDigit(cmap[digits - 1]))
        --digits;
      // A count of zero is a lone 0 with a space after it: "0 beginbfchar" passes, while "10
      // beginbfchar" stops at the 1 and means there are mappings. A keyword without a count is
      // also taken to map something.
      if (cmap[digits] != '0' || !IsSpace(cmap[digits + 1])) return false;
    }
  }
  return true;
}

// Whether the ToUnicode CMap a reference points at maps no code. One that
// maps none is a few hundred bytes of boilerplate: a longer one is taken to
// map codes unread, as most fonts' are.
bool EmptyToUnicode(std::string_view data, const ObjectIndex& objects, std::string_view reference) {
  constexpr std::size_t kBoilerplate = 1024;
  const std::optional<Stream> s = FindReferred(data, objects, reference);
  // A stream that cannot be found counts as not empty, which makes CodesToMend leave the font as
  // it is.
  if (!s || s->data_end - s->data_begin > kBoilerplate) return false;
  const std::optional<std::string> cmap = StreamData(data, *s, 2 * kBoilerplate);
  // Output that fills the whole limit may have been cut off before its mappings, so it is not
  // judged empty.
  return cmap && cmap->size() < 2 * kBoilerplate && MapsNothing(*cmap);
}

// Where "/TrueType" stands from `from` on, by its rarest letter, as most of a
// file is compressed streams; npos when nowhere.
std::size_t FindTrueType(std::string_view data, std::size_t from) {
  constexpr std::string_view kTrueType = "/TrueType";
  // The position of the y within "/TrueType"; starting the search that far on means no match can
  // begin before `from`.
  constexpr std::size_t kY = 6;
  for (std::size_t at = from + kY; at < data.size();) {
    const void* hit = std::memchr(data.data() + at, 'y', data.size() - at);
    if (hit == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
    if (data.compare(at - kY, kTrueType.size(), kTrueType) == 0) return at - kY;
    ++at;
  }
  return std::string_view::npos;
}

// The dictionary around `at`, the innermost one; empty when there is none.
std::string_view DictionaryAround(std::string_view data, std::size_t at) {
  std::size_t open = data.rfind("<<", at);
  if (open == std::string_view::npos) return {};
  // Most often no dictionary lies inside: the first ">>" closes it.
  std::size_t close = data.find(">>", at);
  if (close != std::string_view::npos && data.find("<<", open + 2) > close)
    return data.substr(open, close + 2 - open);
  // A dictionary that ends before `at` lies beside it, not around it, so the search moves out to
  // the one opened earlier. An unclosed one ends the loop, as npos is not below `at`, and gives an
  // empty result.
  while (open != std::string_view::npos && (close = DictEnd(data, open)) < at)
    open = open == 0 ? std::string_view::npos : data.rfind("<<", open - 1);
  if (open == std::string_view::npos || close == std::string_view::npos) return {};
  return data.substr(open, close - open);
}

// Writes one-byte codes, as the codespace of 00 to FF declares, so the keys must stay below 256;
// TrueTypeCodes keeps to that.
std::string ToUnicodeCMap(const std::map<unsigned, char32_t>& codes) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
  // Ample for the longest entry, a code with a surrogate pair, which takes 16 characters and the
  // terminator.
  char line[48];
  std::size_t left = 0;
  for (auto it = codes.begin(); it != codes.end(); ++it, --left) {
    // A block may hold at most 100 entries and must state its count first. With 150 codes, the
    // first block announces 100, `left` reaches 0 at the 101st code, and a second block announces
    // 50.
    if (left == 0) {
      if (it != codes.begin()) out += "endbfchar\n";
      left = std::min<std::size_t>(100, static_cast<std::size_t>(std::distance(it, codes.end())));
      out += std::to_string(left) + " beginbfchar\n";
    }
    const auto [code, unicode] = *it;
    if (unicode < 0x10000) {
      std::snprintf(line, sizeof line, "<%02X> <%04X>\n", code, static_cast<unsigned>(unicode));
    } else {
      // CMap targets are UTF-16, so a code point above 0xFFFF needs two units: U+1F600 less
      // 0x10000 is 0xF600, which gives D83D and DE00.
      const unsigned high = 0xD800 + ((unicode - 0x10000) >> 10);
      const unsigned low = 0xDC00 + ((unicode - 0x10000) & 0x3FF);
      std::snprintf(line, sizeof line, "<%02X> <%04X%04X>\n", code, high, low);
    }
    out += line;
  }
  if (!codes.empty()) out += "endbfchar\n";
  return out + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// The codes of a symbolic TrueType font whose ToUnicode maps nothing (or
// that has none) as its embedded program gives them; none for another font.
std::map<unsigned, char32_t> CodesToMend(std::string_view data, const ObjectIndex& objects,
                                         std::string_view font) {
  const std::string_view to_unicode = Value(font, "/ToUnicode");
  // Past this point a /ToUnicode that is present is known to be a reference to a readable stream;
  // AddFontUnicode relies on it when it dereferences Reference without a test.
  if (!to_unicode.empty() && !EmptyToUnicode(data, objects, to_unicode)) return {};
  const std::string_view descriptor = Dictionary(data, objects, Value(font, "/FontDescriptor"));
  const std::string_view flags = Value(descriptor, "/Flags");
  // Nine digits at most keep std::stoul from throwing. Bit value 4 is the Symbolic flag: flags of
  // 4 pass and flags of 32 do not.
  if (flags.empty() || SkipDigits(flags, 0) != flags.size() || flags.size() > 9 ||
      (std::stoul(std::string(flags)) & 4) == 0)
    return {};
  const std::optional<Stream> file = FindReferred(data, objects, Value(descriptor, "/FontFile2"));
  const std::optional<std::string> program = file ? StreamData(data, *file) : std::nullopt;
  return program ? TrueTypeCodes(*program) : std::map<unsigned, char32_t>();
}

}  // namespace

// Each code tries up to three lookups, and a later one runs only while the glyph is still 0, so
// the symbol subtable takes precedence over the Macintosh one.
std::map<unsigned, char32_t> TrueTypeCodes(std::string_view font) {
  std::map<unsigned, char32_t> codes;
  const std::string_view cmap = FindTable(font, "cmap");
  const std::vector<std::string_view> names = GlyphNames(FindTable(font, "post"));
  const std::string_view symbol = Subtable(cmap, 3, 0);
  const std::string_view mac = Subtable(cmap, 1, 0);
  for (unsigned code = 0; code < 256; ++code) {
    unsigned glyph = 0;
    // Symbol fonts usually place their codes in a private range: code 0xA5 is looked up as 0xF0A5
    // first, and as plain 0xA5 if that finds nothing.
    if (!symbol.empty()) glyph = GlyphOf(symbol, 0xF000 + code);
    if (glyph == 0 && !symbol.empty()) glyph = GlyphOf(symbol, code);
    if (glyph == 0 && !mac.empty()) glyph = GlyphOf(mac, code);
    // Glyph 0 is the missing glyph, and `post` may name fewer glyphs than the cmap refers to.
    if (glyph == 0 || glyph >= names.size()) continue;
    if (const char32_t unicode = UnicodeOf(names[glyph]); unicode != 0) codes[code] = unicode;
  }
  return codes;
}

// Offsets and views refer to `data`, which stays unchanged, while additions go to `out`; growing
// `out` therefore invalidates nothing the scan still uses.
std::optional<std::string> AddFontUnicode(std::string_view data) {
  std::size_t section = 0;
  const std::optional<std::string_view> trailer = NewestTrailer(data, section);
  std::size_t next = 0;  // the number of the next object added; 0 when none can be
  if (trailer) {
    const std::string_view size = Value(*trailer, "/Size");
    // An object count that is not a plain number of up to nine digits leaves `next` at 0, and
    // fonts that would need a new object are then skipped.
    if (!size.empty() && SkipDigits(size, 0) == size.size() && size.size() <= 9)
      next = std::stoul(std::string(size));
  }
  // Kept to tell at the end whether new object numbers were handed out, or existing objects merely
  // replaced.
  const std::size_t first_added = next;
  std::string out;
  // Where each appended object starts in `out`, by its "n g"; the cross-reference section is built
  // from it.
  std::map<std::string, std::size_t> copies;
  std::optional<ObjectIndex> index;  // made for the first font that may need it
  const auto objects = [&index, data]() -> const ObjectIndex& {
    if (!index) index.emplace(data);
    return *index;
  };
  for (std::size_t at = FindTrueType(data, 0); at != std::string_view::npos;
       at = FindTrueType(data, at + 1)) {
    // Spaces between key and name are optional, so both "/Subtype /TrueType" and
    // "/Subtype/TrueType" are accepted; the name in any other place is ignored.
    std::size_t key = at;
    while (key > 0 && IsSpace(data[key - 1]))
      --key;
    if (key < 8 || data.substr(key - 8, 8) != "/Subtype") continue;
    const std::string_view font = DictionaryAround(data, at);
    if (font.empty() || FindKey(font, "/Encoding") != std::string_view::npos) continue;
    const std::size_t open = static_cast<std::size_t>(font.data() - data.data());
    const std::string_view to_unicode = Value(font, "/ToUnicode");
    const std::optional<std::string> number = ObjectNumber(data, open);
    // A font without /ToUnicode needs a fresh object number for its CMap; one that has it reuses
    // that object's number and can be mended even when no number is available.
    if (!number || (to_unicode.empty() && next == 0)) continue;
    const std::map<unsigned, char32_t> codes = CodesToMend(data, objects(), font);
    if (codes.empty()) continue;
    const std::string cmap = ToUnicodeCMap(codes);
    // The file is copied when the first font is mended, so a file that needs nothing costs no
    // copy. The line break makes the first appended object start on a line of its own.
    if (out.empty()) {
      out = data;
      if (!out.ends_with('\n')) out += '\n';
    }
    // Reusing the old CMap's number replaces that object, so the font dictionary pointing at it
    // can stay as it is.
    const std::string stream =
        to_unicode.empty() ? std::to_string(next++) + " 0" : *Reference(to_unicode);
    // The offset is taken before the append, so that it points at the object's own number.
    copies[stream] = out.size();
    // The CMap text ends in a line break, which /Length counts and which puts "endstream" on its
    // own line.
    out += stream + " obj\n<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap +
           "endstream\nendobj\n";
    if (to_unicode.empty()) {
      std::string dict(font);
      // The new key goes just before the closing ">>", the last two characters; the font object is
      // then written again under its own number so that this copy takes effect.
      dict.insert(dict.size() - 2, " /ToUnicode " + stream + " R ");
      copies[*number] = out.size();
      out += *number + " obj\n" + dict + "\nendobj\n";
    }
    // The scan resumes after the dictionary just mended, so nothing inside it is looked at again.
    at = open + font.size();
  }
  if (copies.empty()) return std::nullopt;
  // Without a trailer to carry on from, the parser rebuilds the cross-reference
  // by scanning, and the copies, written last, win.
  if (trailer) AppendCrossReference(out, *trailer, section, copies, next > first_added ? next : 0);
  return out;
}

}  // namespace docreader::pdf
