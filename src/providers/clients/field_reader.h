// Decoding an event of a streamed answer straight from its text into the dialect's records, read
// as the tree readers read them: a member's key names a field exactly or else ignoring case, the
// exact one winning; the last of two equal keys wins.
//
// Two ways of reading a value. Strict, as a record's JSON form reads it: null leaves the field
// empty and a value of another kind is a decoding error, "cannot decode number into field
// \"content\"" (the first such error is kept, the text is still read to its end so that a
// malformed text fails as malformed). Lenient, as a dialect reads its own events: a value of
// another kind counts as absent.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/text.h"

namespace clients {

// Which of a record's field names a key names. One per object read.
template <std::size_t N>
class FieldKeys {
 public:
  // `names`: a static table, which the keys refer to.
  explicit constexpr FieldKeys(const std::array<std::string_view, N>& names) : names_(names) {}

  // The field's index; -1 for a key of no field, and for one that names a field only ignoring
  // case once the field was named exactly.
  int Match(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
      if (names_[i] == key) {
        exact_ |= 1u << i;
        return static_cast<int>(i);
      }
    for (std::size_t i = 0; i < N; ++i)
      if (base::EqualFoldASCII(names_[i], key))
        return exact_ & (1u << i) ? -1 : static_cast<int>(i);
    return -1;
  }

 private:
  static_assert(N <= 32);
  const std::array<std::string_view, N>& names_;
  std::uint32_t exact_ = 0;
};

class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : json_(text) {}

  base::JsonReader& json() { return json_; }
  base::JsonReader::Kind Peek() { return json_.Peek(); }

  // Strict reads; `key` is the field's name for the error text.
  void Text(std::string_view key, std::string& out);
  // The same for a text field nothing keeps.
  void CheckText(std::string_view key);
  void Int(std::string_view key, std::int64_t& out);
  // A record (a field's, or a list's element) to read member by member: true to go on with
  // BeginObject; false when it was null or of another kind ("cannot decode string into a
  // record"), which is skipped.
  bool Record();
  // The same for a list field, read with BeginArray.
  bool List(std::string_view key);

  // Lenient reads.
  std::string TextOr();
  // The same into `out`, keeping its buffer.
  void TextOr(std::string& out);
  // A whole number; 0 for anything else.
  std::int64_t IntOr();
  // Whether the value is an object, to read with BeginObject; anything else is skipped.
  bool IsObject();
  bool IsList();

  // Reads the members of the object the reader is at, handing each field's index, and whether
  // its key named it exactly, to `field`, which reads the value; members of no field are skipped.
  // `names`: a static table.
  template <std::size_t N, typename F>
  void Members(const std::array<std::string_view, N>& names, F&& field);
  // Strict: each element of the list field `key`, as a record read by `read`.
  template <typename T, typename F>
  void Records(std::string_view key, std::vector<T>& out, F&& read);

  // Notes a decoding error unless one came before.
  void Mismatch(base::JsonReader::Kind kind, std::string_view key);
  const std::string& decode_error() const { return decode_error_; }
  // The text was read to its end and is well-formed.
  bool Finish() { return json_.Finish(); }

 private:
  base::JsonReader json_;
  std::string decode_error_;
};

template <std::size_t N, typename F>
void FieldReader::Members(const std::array<std::string_view, N>& names, F&& field) {
  if (!json_.BeginObject()) return;
  FieldKeys<N> keys(names);
  std::string_view key;
  while (json_.NextKey(key)) {
    if (const int at = keys.Match(key); at >= 0) {
      field(at, key == names[static_cast<std::size_t>(at)]);
    } else {
      json_.Skip();
    }
  }
}

template <typename T, typename F>
void FieldReader::Records(std::string_view key, std::vector<T>& out, F&& read) {
  out.clear();
  if (!List(key) || !json_.BeginArray()) return;
  while (json_.NextElement()) {
    T& item = out.emplace_back();
    if (Record()) read(item);
  }
}

}  // namespace clients
