#include "base/json_reader.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/text.h"
#include "base/utf8.h"

namespace base {

namespace {

// Bytes that stand for themselves inside a string: printable ASCII but the quote and the
// backslash. Everything else takes the slow path.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = c != '"' && c != '\\';
  return t;
}();

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::int64_t JsonReader::Number::AsInt64() const {
  switch (type) {
    case Type::kInt:
      return i;
    case Type::kUint:
      return static_cast<std::int64_t>(u);
    case Type::kFloat:
      break;
  }
  if (std::isnan(d)) return 0;
  if (d >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (d < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

JsonReader::JsonReader(std::string_view text)
    : begin_(text.data()), at_(text.data()), end_(text.data() + text.size()) {
  if (text.starts_with("\xEF\xBB\xBF")) at_ += 3;
}

std::string JsonReader::error() const {
  if (too_deep_)
    return "invalid JSON: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
  return "invalid JSON";
}

const char* JsonReader::KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "boolean";
    case Kind::kNumber:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
    case Kind::kInvalid:
      break;
  }
  return "discarded";
}

bool JsonReader::Fail() {
  failed_ = true;
  at_ = end_;
  return false;
}

void JsonReader::SkipSpace() {
  while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
    ++at_;
}

JsonReader::Kind JsonReader::Peek() {
  if (failed_) return Kind::kInvalid;
  SkipSpace();
  if (at_ == end_) {
    Fail();
    return Kind::kInvalid;
  }
  switch (*at_) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
    case 'f':
      return Kind::kBool;
    case 'n':
      return Kind::kNull;
    default:
      if (*at_ == '-' || IsDigit(*at_)) return Kind::kNumber;
      Fail();
      return Kind::kInvalid;
  }
}

bool JsonReader::Literal(std::string_view word) {
  if (static_cast<std::size_t>(end_ - at_) < word.size() ||
      std::string_view(at_, word.size()) != word)
    return Fail();
  at_ += word.size();
  first_ = false;
  return true;
}

bool JsonReader::Null() {
  return Peek() == Kind::kNull && Literal("null");
}

bool JsonReader::Bool(bool& out) {
  if (Peek() != Kind::kBool) return Fail();
  out = *at_ == 't';
  return Literal(out ? "true" : "false");
}

bool JsonReader::ReadNumber(Number& out) {
  if (Peek() != Kind::kNumber) return Fail();
  const char* start = at_;
  const bool negative = *at_ == '-';
  if (negative) ++at_;
  if (at_ == end_ || !IsDigit(*at_)) return Fail();
  if (*at_ == '0') {
    ++at_;
  } else {
    while (at_ < end_ && IsDigit(*at_))
      ++at_;
  }
  bool fraction = false;
  if (at_ < end_ && *at_ == '.') {
    ++at_;
    if (at_ == end_ || !IsDigit(*at_)) return Fail();
    while (at_ < end_ && IsDigit(*at_))
      ++at_;
    fraction = true;
  }
  if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
    ++at_;
    if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
    if (at_ == end_ || !IsDigit(*at_)) return Fail();
    while (at_ < end_ && IsDigit(*at_))
      ++at_;
    fraction = true;
  }
  first_ = false;
  // As a tree reads it: a whole number within int64 or uint64 stays whole, anything else is a
  // double.
  if (!fraction) {
    if (negative) {
      std::int64_t v = 0;
      if (auto [p, ec] = std::from_chars(start, at_, v); ec == std::errc() && p == at_) {
        out = Number{.type = Number::Type::kInt, .i = v};
        return true;
      }
    } else {
      std::uint64_t v = 0;
      if (auto [p, ec] = std::from_chars(start, at_, v); ec == std::errc() && p == at_) {
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          out = Number{.type = Number::Type::kInt, .i = static_cast<std::int64_t>(v)};
        else
          out = Number{.type = Number::Type::kUint, .u = v};
        return true;
      }
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(start, at_, d);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves such a number unread; strtod gives what the tree's parser gets: the
    // nearest double below the smallest, infinity (refused) above the largest.
    d = std::strtod(std::string(start, at_).c_str(), nullptr);
  } else if (ec != std::errc() || p != at_) {
    return Fail();
  }
  if (!std::isfinite(d)) return Fail();
  out = Number{.type = Number::Type::kFloat, .d = d};
  return true;
}

// Eight bytes at a time up to the first that needs a look of its own (a quote, a backslash, a
// control byte, a byte of a multi-byte character): most of a streamed answer is plain text in
// short strings, so finding the end of each in a step or two is what counts.
void JsonReader::SkipPlain() {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    // Each test marks the high bit of a byte it finds; borrows can only mark bytes above the
    // first found, so the lowest mark is exact.
    auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w; };
    while (end_ - at_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, at_, 8);
      const std::uint64_t special = (has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
                                     ((w - kOnes * 0x20) & ~w) | w) &
                                    kHighs;
      if (special != 0) {
        at_ += std::countr_zero(special) / 8;
        return;
      }
      at_ += 8;
    }
  }
  while (at_ < end_ && kPlain[static_cast<unsigned char>(*at_)])
    ++at_;
}

bool JsonReader::Escape(std::string& out) {
  // at_ is past the backslash.
  if (at_ == end_) return Fail();
  const char c = *at_++;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return Fail();
  }
  auto hex4 = [this]() -> int {
    if (end_ - at_ < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = HexDigitValue(at_[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    at_ += 4;
    return v;
  };
  const int unit = hex4();
  if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return Fail();
  char32_t cp = static_cast<char32_t>(unit);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    // A high surrogate must be followed by an escaped low one.
    if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return Fail();
    at_ += 2;
    const int low = hex4();
    if (low < 0xDC00 || low > 0xDFFF) return Fail();
    cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
         (static_cast<char32_t>(low) - 0xDC00);
  }
  AppendUtf8(out, cp);
  return true;
}

// Reads the string at at_ (its opening quote). Without escapes `view` (when given) points at its
// bytes in the text; with them, at the decoded text in key_, valid until the next string.
bool JsonReader::ScanString(std::string_view* view) {
  ++at_;
  const char* run = at_;
  bool escaped = false;
  for (;;) {
    SkipPlain();
    if (at_ == end_) return Fail();
    const auto c = static_cast<unsigned char>(*at_);
    if (c == '"') break;
    if (c == '\\') {
      if (!escaped) key_.clear();
      escaped = true;
      key_.append(run, at_);
      ++at_;
      if (!Escape(key_)) return false;
      run = at_;
      continue;
    }
    if (c < 0x20) return Fail();
    const auto [cp, size] = DecodeUtf8(std::string_view(at_, static_cast<std::size_t>(end_ - at_)));
    if (cp == kInvalidCodePoint) return Fail();
    at_ += size;
  }
  if (escaped) key_.append(run, at_);
  if (view != nullptr)
    *view = escaped ? std::string_view(key_)
                    : std::string_view(run, static_cast<std::size_t>(at_ - run));
  ++at_;
  first_ = false;
  return true;
}

bool JsonReader::String(std::string& out) {
  if (Peek() != Kind::kString) return Fail();
  std::string_view view;
  if (!ScanString(&view)) return false;
  out.assign(view);
  return true;
}

bool JsonReader::Open() {
  if (++depth_ > kMaxJsonDepth) {
    too_deep_ = true;
    return Fail();
  }
  ++at_;
  first_ = true;
  return true;
}

bool JsonReader::Close(char bracket) {
  SkipSpace();
  if (at_ == end_) return Fail();
  if (*at_ == bracket) {
    ++at_;
    --depth_;
    first_ = false;
    return false;
  }
  if (first_) return true;
  if (*at_ != ',') return Fail();
  ++at_;
  SkipSpace();
  if (at_ < end_ && *at_ == bracket) return Fail();  // a trailing comma
  return true;
}

bool JsonReader::BeginObject() {
  return Peek() == Kind::kObject ? Open() : Fail();
}

bool JsonReader::NextKey(std::string_view& key) {
  if (failed_ || !Close('}')) return false;
  SkipSpace();
  if (at_ == end_ || *at_ != '"') return Fail();
  if (!ScanString(&key)) return false;
  SkipSpace();
  if (at_ == end_ || *at_ != ':') return Fail();
  ++at_;
  return true;
}

bool JsonReader::BeginArray() {
  return Peek() == Kind::kArray ? Open() : Fail();
}

bool JsonReader::NextElement() {
  return !failed_ && Close(']');
}

bool JsonReader::Skip() {
  switch (Peek()) {
    case Kind::kNull:
      return Literal("null");
    case Kind::kBool: {
      bool ignored = false;
      return Bool(ignored);
    }
    case Kind::kNumber: {
      Number ignored;
      return ReadNumber(ignored);
    }
    case Kind::kString:
      return ScanString(nullptr);
    case Kind::kArray:
      if (!BeginArray()) return false;
      while (NextElement())
        if (!Skip()) return false;
      return !failed_;
    case Kind::kObject: {
      if (!BeginObject()) return false;
      std::string_view key;
      while (NextKey(key))
        if (!Skip()) return false;
      return !failed_;
    }
    case Kind::kInvalid:
      break;
  }
  return false;
}

bool JsonReader::Skip(std::string_view& raw) {
  SkipSpace();
  const char* start = at_;
  if (!Skip()) return false;
  raw = std::string_view(start, static_cast<std::size_t>(at_ - start));
  return true;
}

std::size_t JsonReader::Offset() {
  SkipSpace();
  return static_cast<std::size_t>(at_ - begin_);
}

bool JsonReader::Finish() {
  if (failed_) return false;
  SkipSpace();
  return at_ == end_ || Fail();
}

}  // namespace base
