// A pull reader over one JSON text, for decoders that fill their records straight from the text
// instead of building a tree first (each event of a streamed answer, say). It accepts exactly what
// ParseJson accepts: RFC 8259 JSON, strings of valid UTF-8, a leading byte-order mark, nesting at
// most kMaxJsonDepth deep; on anything else it fails with the same texts ("invalid JSON", or the
// nesting one) and stays failed. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Texts from outside may nest arrays and objects at most this deep: every operation on a
// value (copy, print, compare) recurses once per level, so a deeper text could end the
// process on a stack overflow. No format of the system comes near it. ParseJson holds to it too.
inline constexpr std::size_t kMaxJsonDepth = 256;

class JsonReader {
 public:
  enum class Kind : std::uint8_t { kInvalid, kNull, kBool, kNumber, kString, kArray, kObject };

  struct Number {
    enum class Type : std::uint8_t { kInt, kUint, kFloat } type = Type::kInt;
    std::int64_t i = 0;   // kInt: negative or within int64
    std::uint64_t u = 0;  // kUint: beyond int64
    double d = 0;         // kFloat
    bool integer() const { return type != Type::kFloat; }
    // The number as a whole int64, as a tree's get<int64_t>() reads it: fractions cut off,
    // unsigned values wrapped; floats beyond the range saturate.
    std::int64_t AsInt64() const;
  };

  explicit JsonReader(std::string_view text);

  // The kind of the next value; kInvalid where no value can start (and the reader fails).
  Kind Peek();
  // Each reads the next value, which must be of its kind; otherwise the reader fails.
  bool Null();
  bool Bool(bool& out);
  bool ReadNumber(Number& out);
  // The string, unescaped, in place of what `out` held.
  bool String(std::string& out);
  // Any value. `raw` gets its text as it stands.
  bool Skip();
  bool Skip(std::string_view& raw);

  // An object: BeginObject, then NextKey until it returns false, reading or skipping the value
  // after each key. The key stays valid until the next call. false at the closing brace and on
  // failure; failed() tells them apart. Arrays the same with BeginArray and NextElement.
  bool BeginObject();
  bool NextKey(std::string_view& key);
  bool BeginArray();
  bool NextElement();

  // Nothing but white space follows the value read.
  bool Finish();

  // Where the next value starts (or the last one ended), as an offset into the text: a decoder
  // that reads a value member by member can still take its text whole.
  std::size_t Offset();

  bool failed() const { return failed_; }
  // "invalid JSON", or "invalid JSON: nesting deeper than 256 levels".
  std::string error() const;
  // The kind's name as a tree's type_name() prints it ("object", "number", ...).
  static const char* KindName(Kind kind);

 private:
  bool Fail();
  void SkipSpace();
  void SkipPlain();
  bool Literal(std::string_view word);
  bool ScanString(std::string_view* view);
  bool Escape(std::string& out);
  bool Open();
  bool Close(char bracket);

  const char* begin_;
  const char* at_;
  const char* end_;
  std::size_t depth_ = 0;
  // Right after an opening bracket: every value read clears it, a closing bracket included, so
  // one flag serves every level.
  bool first_ = false;
  bool failed_ = false;
  bool too_deep_ = false;
  // Strings with escapes, decoded.
  std::string key_;
};

}  // namespace base
