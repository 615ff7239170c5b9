// Rich Text Format as Markdown paragraphs. One pass over the source as a state
// machine of groups and control words: a stack of character states for the
// braces, destinations without body text skipped, the text of a paragraph
// gathered as runs of one formatting, HYPERLINK fields made into links, and
// the paragraphs of table cells gathered into Markdown tables. Hidden text is
// left out, as a word processor leaves it off the page.
//
// Text bytes (raw, or written as \'hh) are gathered undecoded until something
// else happens, then decoded in the code page of the current font or of the
// document, so the two bytes of a double-byte character stay together.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "docreader/charset.h"
#include "docreader/input.h"
#include "docreader/markdown_syntax.h"
#include "docreader/readers.h"
#include "docreader/rtf_syntax.h"
#include "docreader/table.h"

namespace docreader {
namespace {

// Real documents nest groups a few dozen deep; the bound keeps a hostile file
// from growing the state stack without end.
constexpr std::size_t kMaxGroupDepth = 1000;
constexpr std::size_t kNone = SIZE_MAX;
constexpr int kDefaultCodePage = 1252;

using rtf::ControlWord;
using rtf::Word;

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct CharState {
  bool bold = false;
  bool italic = false;
  bool underline = false;  // written as italic
  bool mono = false;
  int font = 0;
  bool font_given = false;  // else the document's default font applies
  bool skip = false;        // a destination whose text is not body text
  bool field_inst = false;
  bool field_result = false;
  bool font_table = false;
  bool hidden = false;
  bool symbol = false;   // set in a font of symbols
  int unicode_skip = 1;  // fallback characters after \u
};

struct Run {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool mono = false;
};

// A run as Markdown: emphasis or code marks around its text, with the white
// space at its ends kept outside the marks.
std::string RenderRun(const Run& run) {
  const std::string_view mark = run.mono                 ? "`"
                                : run.bold && run.italic ? "***"
                                : run.bold               ? "**"
                                : run.italic             ? "*"
                                                         : "";
  const std::string_view trimmed = base::TrimSpace(run.text);
  if (mark.empty() || trimmed.empty()) return run.text;
  const std::string_view text = run.text;
  const std::size_t lead = static_cast<std::size_t>(trimmed.data() - text.data());
  std::string out(text.substr(0, lead));
  out.append(mark).append(trimmed).append(mark);
  out.append(text.substr(lead + trimmed.size()));
  return out;
}

class RtfParser {
 public:
  explicit RtfParser(std::string_view text) : text_(text) {}

  base::Result<std::string> Convert() {
    Parse();
    if (error_) return *std::move(error_);
    FlushParagraph();
    EndTable();
    if (error_) return *std::move(error_);
    std::string out;
    for (const std::string& paragraph : paragraphs_) {
      if (!out.empty()) out += "\n\n";
      out += paragraph;
    }
    return out;
  }

 private:
  void Parse() {
    while (pos_ < text_.size() && !error_) {
      switch (text_[pos_]) {
        case '\\':
          ParseControl();
          break;
        case '{':
          FlushBytes();
          if (stack_.size() >= kMaxGroupDepth) {
            error_ = base::Error("rtf reader: groups nested deeper than " +
                                 std::to_string(kMaxGroupDepth));
            return;
          }
          stack_.push_back(state_);
          ++pos_;
          break;
        case '}':
          FlushBytes();
          PopState();
          ++pos_;
          break;
        case '\r':
        case '\n':
          ++pos_;  // line ends of the source are not text
          break;
        default: {
          std::size_t end = text_.find_first_of("\\{}\r\n", pos_);
          if (end == std::string_view::npos) end = text_.size();
          if (!state_.skip) {
            if (output_size_ + paragraph_bytes_ + pending_.size() + (end - pos_) >
                kMaxOutputBytes) {
              TooLarge();
              return;
            }
            pending_.append(text_.substr(pos_, end - pos_));
          }
          pos_ = end;
        }
      }
    }
    FlushBytes();
  }

  void ParseControl() {
    const std::size_t at = pos_;
    if (at + 1 >= text_.size()) {
      pos_ = at + 1;
      return;
    }
    const char next = text_[at + 1];
    if (next == '\'') {
      // A byte of the code page; it joins the pending text undecoded.
      if (at + 3 >= text_.size()) {
        pos_ = at + 2;
        return;
      }
      const int high = base::HexDigitValue(text_[at + 2]);
      const int low = base::HexDigitValue(text_[at + 3]);
      if (high >= 0 && low >= 0 && !state_.skip) pending_ += static_cast<char>(high * 16 + low);
      pos_ = at + 4;
      return;
    }
    if (next == '\\' || next == '{' || next == '}') {
      if (!state_.skip) pending_ += next;
      pos_ = at + 2;
      return;
    }
    FlushBytes();
    if (rtf::IsLetter(next)) {
      const ControlWord cw = rtf::LexControlWord(text_, at);
      pos_ = at + cw.length;
      HandleControlWord(cw);
      return;
    }
    pos_ = at + 2;
    switch (next) {
      case '\n':
      case '\r':
        if (!state_.skip) FlushParagraph();
        break;
      case '*':
        // An optional destination: only a field instruction is read.
        if (at + 3 < text_.size() && text_[at + 2] == '\\' && rtf::IsLetter(text_[at + 3])) {
          const ControlWord cw = rtf::LexControlWord(text_, at + 2);
          if (cw.name == "fldinst") {
            StartFieldInstruction();
            pos_ = at + 2 + cw.length;
            break;
          }
        }
        state_.skip = true;
        break;
      case '~':
        EmitCodePoint(0x00A0);  // non-breaking space
        break;
      case '_':
        EmitCodePoint(0x2011);  // non-breaking hyphen
        break;
      default:
        break;  // optional hyphens, index marks and the like
    }
  }

  void HandleControlWord(const ControlWord& cw) {
    if (const rtf::WordAction* action = rtf::FindWord(cw.name)) {
      const bool on = !cw.has_param || cw.param != 0;
      switch (action->word) {
        case Word::kBold:
          state_.bold = on;
          break;
        case Word::kItalic:
          state_.italic = on;
          break;
        case Word::kUnderline:
          state_.underline = on;
          break;
        case Word::kUnderlineNone:
          state_.underline = false;
          break;
        case Word::kPlain:
          // Back to the default character format, which includes the font:
          // code set in a monospace font ends here.
          state_.bold = state_.italic = state_.underline = false;
          state_.font = default_font_;
          state_.font_given = false;
          state_.mono = mono_fonts_.contains(default_font_);
          break;
        case Word::kFont:
          state_.font = cw.param;
          state_.font_given = true;
          state_.mono = mono_fonts_.contains(cw.param);
          state_.symbol = symbol_fonts_.contains(cw.param);
          break;
        case Word::kSymbolFamily:
          if (state_.font_table) symbol_fonts_.insert(state_.font);
          break;
        case Word::kHidden:
          state_.hidden = on;
          break;
        case Word::kInTable:
          in_table_ = true;
          break;
        case Word::kCell:
          if (!state_.skip) EndCell();
          break;
        case Word::kRow:
          if (!state_.skip) EndRow();
          break;
        case Word::kMonoFamily:
          state_.mono = true;
          break;
        case Word::kOtherFamily:
          state_.mono = false;
          break;
        case Word::kPar:
          if (!state_.skip) FlushParagraph();
          break;
        case Word::kPard:
          if (!state_.skip) FlushParagraph();
          state_.bold = state_.italic = state_.underline = false;
          in_table_ = false;
          break;
        case Word::kLine:
          if (!state_.skip) {
            if (run_text_.empty()) TakeRunState();
            run_text_ += '\n';
          }
          break;
        case Word::kTab:
          EmitCodePoint('\t');
          break;
        case Word::kChar:
          EmitCodePoint(action->code_point);
          break;
        case Word::kUnicode:
          HandleUnicode(cw.param);
          break;
        case Word::kUnicodeSkip:
          state_.unicode_skip = std::max(cw.param, 0);
          break;
        case Word::kFieldInst:
          StartFieldInstruction();
          break;
        case Word::kFieldResult:
          state_.field_result = true;
          if (!state_.skip) {
            // The link text is the field result alone, not the text before it.
            FinishRun();
            link_first_run_ = runs_.size();
            link_depth_ = stack_.size();
          }
          break;
        case Word::kFontTable:
          state_.font_table = true;
          state_.skip = true;
          break;
        case Word::kDestination:
          state_.skip = true;
          break;
        case Word::kBinary:
          // Binary data (of a picture, mostly) may hold any byte, braces too.
          if (cw.param > 0) pos_ += std::min<std::size_t>(cw.param, text_.size() - pos_);
          break;
        case Word::kCodePage:
          if (cw.param > 0) code_page_ = cw.param;
          break;
        case Word::kAnsi:
          code_page_ = kDefaultCodePage;
          break;
        case Word::kMac:
          code_page_ = 10000;
          break;
        case Word::kPc:
          code_page_ = 437;
          break;
        case Word::kPca:
          code_page_ = 850;
          break;
        case Word::kDefaultFont:
          default_font_ = cw.param;
          break;
        case Word::kFontCharset:
          if (state_.font_table && rtf::CharsetCodePage(cw.param) != 0)
            font_code_pages_[state_.font] = rtf::CharsetCodePage(cw.param);
          if (state_.font_table && cw.param == 2) symbol_fonts_.insert(state_.font);
          break;
        case Word::kFontCodePage:
          if (state_.font_table && cw.param > 0) font_code_pages_[state_.font] = cw.param;
          break;
      }
    }
    // Font-table entries are read this way too: "\f3\fmodern" marks font 3.
    if (state_.mono && state_.font >= 0) mono_fonts_.insert(state_.font);
  }

  void StartFieldInstruction() {
    state_.field_inst = true;
    instruction_depth_ = stack_.size();
  }

  // Characters beyond the basic plane come as two \u words, the surrogate
  // halves; writers may put other control words (\uc0, \uc1) between them.
  void HandleUnicode(int param) {
    const std::int64_t cp = param < 0 ? std::int64_t{param} + 65536 : param;
    if (!state_.skip) {
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        high_surrogate_ = static_cast<char32_t>(cp);
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        if (high_surrogate_ != 0)
          EmitCodePoint(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (cp - 0xDC00));
        high_surrogate_ = 0;
      } else if (cp >= 0xF020 && cp <= 0xF0FF) {
        // Symbol fonts are reached through private code points (F0B7 for
        // the bullet that Word writes in list numbers).
        EmitCodePoint(SymbolCharacter(static_cast<unsigned char>(cp - 0xF000)));
      } else if ((cp >= 0 && cp < 0xD800) || (cp >= 0xE000 && cp <= 0x10FFFF)) {
        EmitCodePoint(static_cast<char32_t>(cp));
      }
    }
    SkipFallback(state_.unicode_skip);
  }

  // Passes over the characters that stand in for a \u character in readers
  // without Unicode: each a \'hh escape or one byte. Any other control word
  // and a brace end them early.
  void SkipFallback(int count) {
    for (int n = 0; n < count && pos_ < text_.size();) {
      const char c = text_[pos_];
      if (c == '\r' || c == '\n') {
        ++pos_;
        continue;
      }
      if (c == '{' || c == '}') return;
      if (c == '\\') {
        if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '\'') return;
        pos_ = std::min(pos_ + 4, text_.size());
      } else {
        ++pos_;
      }
      ++n;
    }
  }

  int CurrentCodePage() const {
    const auto font = font_code_pages_.find(state_.font_given ? state_.font : default_font_);
    return font != font_code_pages_.end() ? font->second : code_page_;
  }

  // A code page without a table falls back on the usual one, whose decoder
  // is shared, so a file that names many unknown code pages opens few.
  Utf8Decoder* DecoderFor(int code_page) {
    auto [it, inserted] = decoders_.try_emplace(code_page);
    if (inserted) it->second = Utf8Decoder::ForCodePage(code_page);
    if (it->second) return &*it->second;
    return code_page == kDefaultCodePage ? nullptr : DecoderFor(kDefaultCodePage);
  }

  // Decodes the gathered text bytes; they all share the state in force now.
  void FlushBytes() {
    if (pending_.empty()) return;
    if (state_.symbol) {
      // A symbol font draws its own shapes for the bytes: the list bullets
      // are kept, the rest of its characters stand as they are.
      std::string text;
      for (char c : pending_)
        base::AppendUtf8(text, SymbolCharacter(static_cast<unsigned char>(c)));
      EmitText(text);
    } else if (IsAscii(pending_)) {
      EmitText(pending_);
    } else {
      std::string text;
      if (Utf8Decoder* decoder = DecoderFor(CurrentCodePage())) {
        decoder->Append(pending_, text);
      } else {
        AppendLatin1(pending_, text);
      }
      EmitText(text);
    }
    pending_.clear();
  }

  void EmitCodePoint(char32_t cp) {
    if (state_.skip) return;
    std::string text;
    base::AppendUtf8(text, cp);
    EmitText(text);
  }

  void EmitText(std::string_view text) {
    if (state_.skip || state_.hidden || text.empty()) return;
    high_surrogate_ = 0;  // text between the halves leaves the first alone
    if (state_.field_inst) {
      instruction_ += text;
      return;
    }
    const bool italic = state_.italic || state_.underline;
    if (!run_text_.empty() &&
        (state_.bold != run_bold_ || italic != run_italic_ || state_.mono != run_mono_))
      FinishRun();
    paragraph_bytes_ += text.size();
    if (output_size_ + paragraph_bytes_ > kMaxOutputBytes) {
      TooLarge();
      return;
    }
    TakeRunState();
    run_text_ += text;
  }

  void TooLarge() {
    if (!error_) error_ = base::Error::Wrap("rtf reader", OutputTooLarge());
  }

  void TakeRunState() {
    run_bold_ = state_.bold;
    run_italic_ = state_.italic || state_.underline;
    run_mono_ = state_.mono;
  }

  void FinishRun() {
    if (run_text_.empty()) return;
    runs_.push_back(Run{std::move(run_text_), run_bold_, run_italic_, run_mono_});
    run_text_.clear();
  }

  void PopState() {
    if (stack_.empty()) return;  // a surplus brace
    if (state_.field_inst && stack_.size() == instruction_depth_) {
      // The instruction may be split over groups; it is read when the group
      // that began it closes.
      if (auto target = rtf::HyperlinkTarget(instruction_, false))
        link_target_ = std::move(*target);
      instruction_.clear();
      instruction_depth_ = kNone;
    }
    if (state_.field_result && stack_.size() == link_depth_) {
      MakeLink();
      link_depth_ = kNone;
    }
    state_ = stack_.back();
    stack_.pop_back();
  }

  // The runs of the field result become one plain run, the link; the
  // underline that marks a link in a word processor is not emphasis.
  void MakeLink() {
    FinishRun();
    if (!link_target_.empty() && link_first_run_ < runs_.size()) {
      std::string inner;
      for (std::size_t i = link_first_run_; i < runs_.size(); ++i)
        inner += runs_[i].text;
      const std::string_view trimmed = base::TrimSpace(inner);
      if (!trimmed.empty()) {
        const std::string_view all = inner;
        const std::size_t lead = static_cast<std::size_t>(trimmed.data() - all.data());
        std::string link(all.substr(0, lead));
        link.append("[").append(trimmed).append("](").append(link_target_).append(")");
        link.append(all.substr(lead + trimmed.size()));
        runs_.resize(link_first_run_);
        runs_.push_back(Run{std::move(link)});
      }
    }
    link_target_.clear();
  }

  void FlushParagraph() {
    FinishRun();
    paragraph_bytes_ = 0;
    link_first_run_ = 0;  // a field result that goes on links only its last paragraph
    if (runs_.empty()) return;
    std::string joined;
    for (const Run& run : runs_)
      joined += RenderRun(run);
    runs_.clear();
    const std::string_view text = base::TrimSpace(joined);
    if (text.empty()) return;
    // A field instruction that ended up as body text sets the next link.
    if (auto target = rtf::HyperlinkTarget(text, true)) {
      link_target_ = std::move(*target);
      return;
    }
    if (in_table_) {
      // A cell's paragraphs make one line of the cell.
      if (!cell_.empty()) cell_ += ' ';
      cell_ += text;
      return;
    }
    EndTable();
    // Writers draw a list's number or bullet with a tab after it, and that
    // may read as Markdown; typed text, with a space, may not.
    const std::size_t blank = text.find_first_of(" \t");
    const bool list_label = blank != std::string_view::npos && text[blank] == '\t';
    AddParagraph(list_label ? std::string(text) : EscapeLineStarts(text));
  }

  void AddParagraph(std::string_view text) {
    output_size_ += text.size() + 2;
    if (output_size_ > kMaxOutputBytes) {
      TooLarge();
      return;
    }
    paragraphs_.emplace_back(text);
  }

  void EndCell() {
    const bool was_in_table = in_table_;
    in_table_ = true;  // a cell mark ends a cell even where \intbl was left out
    FlushParagraph();
    in_table_ = was_in_table;
    row_.push_back(std::move(cell_));
    cell_.clear();
  }

  void EndRow() {
    FlushParagraph();
    if (!row_.empty()) rows_.push_back(std::move(row_));
    row_.clear();
  }

  // The rows gathered so far as one table, the first as its header.
  void EndTable() {
    if (!row_.empty()) EndRow();
    if (rows_.empty()) return;
    auto table = RenderTable(std::move(rows_), TableColumns::kWidest);
    rows_.clear();
    if (!table.ok()) {
      TooLarge();
      return;
    }
    AddParagraph(*table);
  }

  // The character that a symbol font draws for `byte`, where it is a mark
  // that lists use; the byte's own character otherwise.
  static char32_t SymbolCharacter(unsigned char byte) {
    switch (byte) {
      case 0xB7:
        return 0x2022;  // •
      case 0xA7:
        return 0x25AA;  // ▪
      case 0xD8:
        return 0x27A2;  // ➢
      case 0xFC:
        return 0x2713;  // ✓
      case 0x6E:
        return 0x25A0;  // ■
      case 0x71:
        return 0x2751;  // ❑
      case 0x76:
        return 0x2756;  // ❖
      default:
        return byte;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<CharState> stack_;
  CharState state_;

  int code_page_ = kDefaultCodePage;
  int default_font_ = 0;
  std::unordered_set<int> mono_fonts_;
  std::unordered_set<int> symbol_fonts_;
  std::unordered_map<int, int> font_code_pages_;
  std::map<int, std::optional<Utf8Decoder>> decoders_;
  std::string pending_;  // text bytes not decoded yet

  std::string run_text_;
  bool run_bold_ = false;
  bool run_italic_ = false;
  bool run_mono_ = false;
  std::vector<Run> runs_;
  std::vector<std::string> paragraphs_;
  bool in_table_ = false;  // the paragraph belongs to a table cell
  std::string cell_;
  std::vector<std::string> row_;
  std::vector<std::vector<std::string>> rows_;
  std::size_t output_size_ = 0;
  std::size_t paragraph_bytes_ = 0;  // text of the paragraph so far

  std::string instruction_;
  std::size_t instruction_depth_ = kNone;
  std::string link_target_;
  std::size_t link_first_run_ = 0;
  std::size_t link_depth_ = kNone;
  char32_t high_surrogate_ = 0;  // waiting for its low half

  std::optional<base::Error> error_;
};

class RtfDocumentReader final : public Reader {
 public:
  ReaderInfo Info() const override {
    return {{".rtf"},
            {"application/rtf", "text/rtf"},
            "RTF",
            "Converts Rich Text Format documents to Markdown. Handles bold, italic, code, "
            "paragraphs, lists, and hyperlinks."};
  }

  base::Result<std::string> ReadToMarkdown(std::istream& in) const override {
    const std::string data = TRY_WRAP("rtf reader: reading input", ReadInput(in));
    std::string_view text = base::TrimSpace(data);
    if (text.empty()) return std::string();
    // A fragment without the document's header (cut out of a larger one, or
    // written by a program that leaves it off) reads as the body it is.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    RtfParser parser(text);
    const std::string markdown = TRY(parser.Convert());
    return std::string(base::TrimSpace(markdown));
  }
};

}  // namespace

const Reader& RtfReader() {
  static const RtfDocumentReader reader;
  return reader;
}

}  // namespace docreader
