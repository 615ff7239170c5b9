/*
 * Turns a run-time value into text. TextForm answers scalars, strings and functions itself and
 * hands lists, maps and records to a JsonWriter, which walks them recursively and appends JSON to
 * one buffer. Breaking the depth or size limit throws TextError, which unwinds the whole recursion
 * and which TextForm turns into an error result. Both routes print finite floats through
 * FormatFloat, so a number reads the same alone or inside a list.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"
#include "platform/expr/expr.h"

namespace platform::expr {

namespace {

// Host values may nest without bound; the text form stops here instead of exhausting the stack.
constexpr int kMaxTextDepth = 1000;

struct TextError {
  std::string message;
};

class JsonWriter {
 public:
  // TextForm starts at depth 0 and each container adds one, so depth 1000 is still written and
  // 1001 throws. Null and functions both become `null` here, unlike at the top level, where
  // TextForm gives empty text and `func`.
  void Write(const Value& v, int depth) {
    if (depth > kMaxTextDepth) throw TextError{"value nests too deep for its text form"};
    switch (v.kind()) {
      case Kind::kNull:
      case Kind::kFunc:
        out_ += "null";
        break;
      case Kind::kBool:
        out_ += v.as_bool() ? "true" : "false";
        break;
      case Kind::kInt:
        out_ += std::to_string(v.as_int());
        break;
      case Kind::kFloat:
        // JSON has no NaN or infinity, and the words FormatFloat returns for them would make the
        // output invalid.
        out_ += std::isfinite(v.as_float()) ? FormatFloat(v.as_float()) : "null";
        break;
      case Kind::kString:
        String(v.as_string());
        break;
      case Kind::kList: {
        out_ += '[';
        bool first = true;
        for (const Value& item : v.as_list()) {
          if (!first) out_ += ',';
          first = false;
          Write(item, depth + 1);
          // Numbers, literals and brackets are appended unchecked, so this test after each item is
          // what stops a long list of them.
          Check();
        }
        out_ += ']';
        break;
      }
      case Kind::kMap: {
        out_ += '{';
        bool first = true;
        for (const auto& [key, item] : v.as_map()) {
          if (!first) out_ += ',';
          first = false;
          String(key);
          out_ += ':';
          Write(item, depth + 1);
          Check();
        }
        out_ += '}';
        break;
      }
      case Kind::kRecord: {
        const Record& r = v.as_record();
        // Sorting makes the output independent of the order the record lists its fields in:
        // ContentType, Text, Size is written as ContentType, Size, Text.
        std::vector<std::string_view> names(r.FieldNames().begin(), r.FieldNames().end());
        std::sort(names.begin(), names.end());
        out_ += '{';
        bool first = true;
        for (std::string_view name : names) {
          if (!first) out_ += ',';
          first = false;
          String(name);
          out_ += ':';
          Write(r.Field(name).value_or(Value()), depth + 1);
          Check();
        }
        out_ += '}';
        break;
      }
    }
  }

  // Moves the buffer out, so call it once, after Write has returned.
  std::string Take() { return std::move(out_); }

 private:
  void Check() const { Check(out_.size()); }
  static void Check(std::size_t size) {
    if (size > kMaxBuiltBytes)
      throw TextError{"text form is longer than " + std::to_string(kMaxBuiltBytes) + " bytes"};
  }

  void String(std::string_view s) {
    // Escaping only grows a text, so one too long fails before it is copied.
    Check(out_.size() + s.size() + 2);
    // Declared outside the branch because `s` may end up viewing it until the function returns.
    std::string repaired;
    if (!base::IsValidUtf8(s)) {
      repaired = base::ToValidUtf8(s);
      s = repaired;
    }
    out_ += '"';
    std::size_t plain = 0;  // start of the run of bytes that need no escape
    // Copies whole runs between escapes. For a"b the quote at index 1 flushes `a`, sets `plain` to
    // 2 and writes \"; the `b` is appended after the loop.
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Unsigned, so that bytes of multi-byte characters compare above 0x20 and pass through
      // unescaped even where char is signed.
      auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s.substr(plain, i - plain));
      plain = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        default: {
          static constexpr char kHex[] = "0123456789abcdef";
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xf];
        }
      }
    }
    out_.append(s.substr(plain));
    out_ += '"';
    Check();
  }

  std::string out_;
};

}  // namespace

std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  // The shortest digits that read back to d, then laid out as script engines print numbers:
  // plain decimals from 1e-6 up to 1e21, exponent form beyond.
  char buf[64];
  // The shortest scientific form of a double fits well within the buffer, so the error code needs
  // no test. No terminator is written; `res.ptr` marks the end.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  // The exponent comes with a sign and at least two digits, such as +03 or -07; atoi reads both
  // and needs the terminated copy.
  int exp = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  if (exp < -6 || exp >= 21) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exp));
  } else if (exp >= 0) {
    auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      // 1500 has digits 15 and exponent 3, so four integer places are filled with two zeros.
      out += digits + std::string(int_len - digits.size(), '0');
    } else {
      // 12.5 has digits 125 and exponent 1, so the point goes after two digits.
      out += digits.substr(0, int_len) + "." + digits.substr(int_len);
    }
  } else {
    // 0.0015 has digits 15 and exponent -3, so two zeros follow the point.
    out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  return out;
}

base::Result<std::string> TextForm(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      return std::string();
    // A string on its own comes back as it is, without quotes or escapes; only strings inside
    // containers are written as JSON.
    case Kind::kString:
      return v.as_string();
    case Kind::kBool:
      return std::string(v.as_bool() ? "true" : "false");
    case Kind::kInt:
      return std::to_string(v.as_int());
    case Kind::kFloat:
      return FormatFloat(v.as_float());
    case Kind::kFunc:
      return std::string("func");
    default:
      break;
  }
  try {
    JsonWriter w;
    w.Write(v, 0);
    return w.Take();
  } catch (const TextError& e) {
    return base::Error(e.message);
  } catch (const std::bad_alloc&) {
    return base::Error("out of memory");
  }
}

}  // namespace platform::expr
