// PDF objects at the level of their bytes, for the passes that mend a file
// before poppler parses it: each writes the objects it changes again in an
// update appended to the file, as an editor saves one, so every offset of the
// original still holds.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace docreader::pdf {

bool IsSpace(char c);
bool IsDigit(char c);
// Whether `c` ends a PDF name (white space or a delimiter).
bool EndsName(char c);
std::size_t SkipSpace(std::string_view s, std::size_t at);
std::size_t SkipDigits(std::string_view s, std::size_t at);

// Past the ">>" that closes the dictionary opened at `open`, stepping over
// strings, whose brackets do not count; npos when it never closes.
std::size_t DictEnd(std::string_view data, std::size_t open);
// Where the key `key` of `dict` starts; npos when the dictionary has none.
std::size_t FindKey(std::string_view dict, std::string_view key);
// Past the value that starts at `at`: a name, a number or reference, an array or a dictionary.
std::size_t ValueEnd(std::string_view dict, std::size_t at);
// The value of `key` in `dict` as written ("/Name", "12 0 R", "[ ... ]"); empty when none.
std::string_view Value(std::string_view dict, std::string_view key);
// The dictionary with the value of `key` (an integer, or a reference
// "n g R") set to `value`, or the key added when it has none.
std::string SetInteger(std::string dict, std::string_view key, std::size_t value);
// The dictionary without `key` and its value.
std::string RemoveKey(std::string dict, std::string_view key);

struct Stream {
  std::size_t object;      // the "n g obj" that holds the stream
  std::string number;      // "n g"
  std::size_t dict_begin;  // "<<" of the stream's dictionary
  std::size_t dict_end;    // past its ">>"
  std::size_t data_begin;  // after the line end that follows "stream"
  std::size_t data_end;    // at the line end before "endstream"
  std::size_t next;        // past "endstream"
};

// The stream whose dictionary holds `at`: the dictionary is the one that the
// "stream" keyword after `at` follows, inside an "n g obj".
bool FindStream(std::string_view data, std::size_t at, Stream& s);

// The "n g" of the object whose dictionary opens at `dict_begin`; none for a
// dictionary inside another object.
std::optional<std::string> ObjectNumber(std::string_view data, std::size_t dict_begin);

// Where the body of each object starts, past its "n g obj", found in one
// pass over the file; an object written again is found at its last copy, as
// the newest update wins. An object kept in an object stream has no "n g obj"
// of its own and is not found.
class ObjectIndex {
 public:
  explicit ObjectIndex(std::string_view data);
  std::optional<std::size_t> Find(std::string_view number) const;  // "n g"

 private:
  std::map<std::string, std::size_t, std::less<>> bodies_;
};

// The dictionary of the newest cross-reference section, which the file's
// last "startxref" points at: a table's trailer or a stream's own dictionary.
std::optional<std::string_view> NewestTrailer(std::string_view data, std::size_t& section);

// `plain` as a zlib stream of stored blocks: what the Flate filter reads,
// written at the speed of a copy.
std::optional<std::string> Stored(const std::string& plain);
// A zlib stream inflated, or none when it does not inflate within `limit`
// bytes; with `head`, its first `limit` bytes (all of it when shorter).
std::optional<std::string> Inflate(std::string_view packed, std::size_t limit, bool head = false);

// Appends to `out` a cross-reference section for the objects written again
// or added (their "n g" and where in `out` each now starts) and its trailer:
// the newest one of the file, pointing back at the section at `prev`, with
// /Size set to `size` when objects were added.
void AppendCrossReference(std::string& out, std::string_view newest_trailer, std::size_t prev,
                          const std::map<std::string, std::size_t>& copies, std::size_t size = 0);

}  // namespace docreader::pdf
