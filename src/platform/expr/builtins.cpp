/*
 * Implements the expression language's built-in functions as a table that pairs each name with a
 * static check and a run-time body. The compiler finds an entry with FindBuiltin and runs its
 * check on the argument types; the body later works on real values and tests their kinds again,
 * because arguments of unknown type pass the check. Bodies read their arguments by index and rely
 * on the table's arity having been enforced. A failure leaves a body as a thrown RunError, and
 * work and memory are charged to the run's shared Budget.
 */
#include "platform/expr/builtins.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/expr/expr.h"

namespace platform::expr {

using Tag = Type::Tag;

void Fail(std::string message) {
  throw RunError{std::move(message)};
}

void Budget::Build(std::size_t bytes, std::string_view what) {
  if (bytes > kMaxBuiltBytes)
    Fail(std::string(what) + " would be longer than " + std::to_string(kMaxBuiltBytes) + " bytes");
  // The comparison has to precede the subtraction: bytes_left_ is unsigned and would wrap round to
  // a huge allowance.
  if (bytes > bytes_left_)
    Fail("evaluation would build more than " + std::to_string(kMaxRunBytes) + " bytes of values");
  bytes_left_ -= bytes;
  // Building costs steps as well as bytes, at least one even for an empty value.
  Walk(bytes);
}

std::string Budget::StepsExceeded() {
  return "evaluation takes more than " + std::to_string(kMaxRunSteps) + " steps";
}

// Counts one level only: a nested list or a string inside a list counts as one Value slot. A map
// with the keys "a" and "bcd" counts 2 * kMapEntryBytes + 4.
std::size_t ShallowBytes(const Value& v) {
  switch (v.kind()) {
    case Kind::kString:
      return v.as_string().size();
    case Kind::kList:
      return v.as_list().size() * sizeof(Value);
    case Kind::kMap: {
      std::size_t bytes = v.as_map().size() * kMapEntryBytes;
      for (const auto& [key, value] : v.as_map())
        bytes += key.size();
      return bytes;
    }
    default:
      return 0;
  }
}

namespace {

// Gives each tag its own bit, so a set of accepted types is one unsigned. Tag values must stay
// below the number of bits in it.
constexpr unsigned Bit(Tag t) {
  return 1u << static_cast<unsigned>(t);
}
constexpr unsigned kStr = Bit(Tag::kString);
constexpr unsigned kNum = Bit(Tag::kInt) | Bit(Tag::kFloat);
constexpr unsigned kAll = ~0u;

// The argument at `i` has a known type outside `mask`.
bool Wrong(std::span<const Type> args, std::size_t i, unsigned mask) {
  return i < args.size() && args[i].known() && (Bit(args[i].tag) & mask) == 0;
}

// Takes one mask per parameter, and the last mask also covers any further arguments, which is how
// variadic functions are checked. For split with a known non-string second argument, i is 1, the
// second mask rejects it and the message names argument 2. Unknown types pass and are left to the
// body.
template <unsigned... Masks>
Type Checked(std::span<const Type> args, std::string& error, Type result) {
  constexpr std::array<unsigned, sizeof...(Masks)> masks = {Masks...};
  for (std::size_t i = 0; i < args.size(); ++i) {
    unsigned mask = masks[std::min(i, masks.size() - 1)];
    if (Wrong(args, i, mask)) {
      error = "argument " + std::to_string(i + 1) + " cannot be " + args[i].Name();
      return Type::Any();
    }
  }
  return result;
}

[[noreturn]] void BadArg(std::size_t i, const Value& v) {
  Fail("argument " + std::to_string(i + 1) + " cannot be " + std::string(TypeName(v)));
}

// The reference points into the argument, so it is valid only while the arguments are.
const std::string& Str(std::span<const Value> args, std::size_t i) {
  if (args[i].kind() != Kind::kString) BadArg(i, args[i]);
  return args[i].as_string();
}

Value Len(std::span<const Value> a, Budget&) {
  switch (a[0].kind()) {
    case Kind::kString:
      // Strings are measured in bytes, so a character that takes two bytes in UTF-8 counts as 2.
      return static_cast<std::int64_t>(a[0].as_string().size());
    case Kind::kList:
      return static_cast<std::int64_t>(a[0].as_list().size());
    case Kind::kMap:
      return static_cast<std::int64_t>(a[0].as_map().size());
    default:
      BadArg(0, a[0]);
  }
}

// One body serves both case functions, with the byte mapping as a template parameter. The budget
// is charged before the copy is made. Bytes of multi-byte UTF-8 characters lie outside the ASCII
// letters and pass through unchanged.
template <char (*F)(char)>
Value MapBytes(std::span<const Value> a, Budget& budget) {
  budget.Build(Str(a, 0).size(), "string");
  std::string s = Str(a, 0);
  for (char& c : s)
    c = F(c);
  return s;
}
char LowerAscii(char c) {
  // ASCII cases lie 32 apart: 'A' is 65 and 'a' is 97.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

Value Trim(std::span<const Value> a, Budget& budget) {
  std::string_view trimmed = base::TrimSpace(Str(a, 0));
  budget.Build(trimmed.size(), "string");
  return std::string(trimmed);
}

// Calls `part` for each piece of `s` cut at `sep`; an empty `sep` cuts between characters (a
// byte that starts no valid character stands alone).
template <typename F>
void ForEachPart(std::string_view s, std::string_view sep, F&& part) {
  if (sep.empty()) {
    while (!s.empty()) {
      // At least one byte is taken, so the loop advances even when the decoder reports a length of
      // 0.
      std::size_t n = std::max<std::size_t>(base::DecodeUtf8(s).second, 1);
      part(s.substr(0, n));
      s.remove_prefix(n);
    }
    return;
  }
  for (;;) {
    std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    part(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
  // What follows the last separator is a part even when empty: "a,b," cut at "," gives "a", "b"
  // and "". An empty text gives one empty part here, but none when the separator is empty too.
  part(s);
}

Value Split(std::span<const Value> a, Budget& budget) {
  const std::string& s = Str(a, 0);
  const std::string& sep = Str(a, 1);
  // Counted first, so that a split too large fails before anything is built.
  budget.Walk(s.size());
  std::size_t count = 0;
  ForEachPart(s, sep, [&](std::string_view) { ++count; });
  budget.Steps(static_cast<std::int64_t>(count));
  // An upper bound, since s.size() includes the separators: "a,b" is charged two slots and 3
  // bytes.
  budget.Build(count * sizeof(Value) + s.size(), "list");
  List out;
  out.reserve(count);
  ForEachPart(s, sep, [&](std::string_view part) { out.emplace_back(std::string(part)); });
  return out;
}

Value Join(std::span<const Value> a, Budget& budget) {
  if (a[0].kind() != Kind::kList) BadArg(0, a[0]);
  const std::string& sep = Str(a, 1);
  const List& items = a[0].as_list();
  // Sized first, so that a join too large fails before anything is built.
  budget.Steps(static_cast<std::int64_t>(items.size()));
  std::size_t size = 0;
  for (const Value& item : items) {
    if (item.kind() != Kind::kString)
      Fail("join: items must be strings, got " + std::string(TypeName(item)));
    // The first item is recognized by its address, because size is still 0 after an empty first
    // item. With ", " as separator, "a", "" and "b" add up to 1, then 3, then 6.
    size += (size == 0 && &item == &items.front() ? 0 : sep.size()) + item.as_string().size();
    // Summing stops once the limit is passed; the Build below then fails the run.
    if (size > kMaxBuiltBytes) break;
  }
  budget.Build(size, "string");
  std::string out;
  out.reserve(size);
  bool first = true;
  for (const Value& item : items) {
    if (!first) out += sep;
    first = false;
    out += item.as_string();
  }
  return out;
}

Value String(std::span<const Value> a, Budget& budget) {
  auto text = TextForm(a[0]);
  if (!text.ok()) Fail(text.error().message());
  budget.Build(text->size(), "string");
  return std::move(text).value();
}

// A quoted start of a text that is not a number, for the error message.
std::string Excerpt(std::string_view s) {
  constexpr std::size_t kShown = 40;
  return base::Quote(s.substr(0, kShown)) + (s.size() > kShown ? "..." : "");
}

// Accepts surrounding space and a leading '+', which from_chars does not take itself. The number
// must use up the whole text, so "1.5x" gives nullopt.
std::optional<double> ParseFloat(std::string_view s) {
  s = base::TrimSpace(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return d;
}

std::int64_t Truncate(double d) {
  // The test is negated so that NaN fails too. The upper bound is exclusive because 2^63 is one
  // past the largest int64. Casting a value outside this range would be undefined; inside it the
  // cast drops the fraction, so -2.7 becomes -2.
  if (!(d >= -0x1p63 && d < 0x1p63)) Fail("int: " + FormatFloat(d) + " does not fit an int");
  return static_cast<std::int64_t>(d);
}

Value Int(std::span<const Value> a, Budget&) {
  switch (a[0].kind()) {
    case Kind::kInt:
      return a[0];
    case Kind::kFloat:
      return Truncate(a[0].as_float());
    case Kind::kString: {
      std::string_view s = base::TrimSpace(a[0].as_string());
      std::string_view digits = !s.empty() && s.front() == '+' ? s.substr(1) : s;
      std::int64_t i = 0;
      // An integer parse comes first, because going through a double would lose digits above 2^53.
      // Text it cannot take whole is tried as a float: "2.9" gives 2, while "9223372036854775808"
      // overflows here, parses as 2^63 and fails in Truncate.
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), i);
      if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size()) return i;
      if (auto d = ParseFloat(s)) return Truncate(*d);
      Fail("int: " + Excerpt(a[0].as_string()) + " is not a number");
    }
    default:
      BadArg(0, a[0]);
  }
}

Value Float(std::span<const Value> a, Budget&) {
  switch (a[0].kind()) {
    case Kind::kInt:
    case Kind::kFloat:
      return a[0].as_number();
    case Kind::kString:
      if (auto d = ParseFloat(a[0].as_string())) return *d;
      Fail("float: " + Excerpt(a[0].as_string()) + " is not a number");
    default:
      BadArg(0, a[0]);
  }
}

Value Keys(std::span<const Value> a, Budget& budget) {
  List out;
  if (a[0].kind() == Kind::kMap) {
    budget.Build(a[0].as_map().size() * sizeof(Value) + ShallowBytes(a[0]), "list");
    for (const auto& [k, v] : a[0].as_map())
      out.emplace_back(k);
  } else if (a[0].kind() == Kind::kRecord) {
    for (std::string_view name : a[0].as_record().FieldNames())
      out.emplace_back(name);
    // Sorting makes the result independent of the order in which the record lists its fields.
    std::sort(out.begin(), out.end(),
              [](const Value& x, const Value& y) { return x.as_string() < y.as_string(); });
  } else {
    BadArg(0, a[0]);
  }
  return out;
}

Value Has(std::span<const Value> a, Budget&) {
  const std::string& key = Str(a, 1);
  // A key whose value is null still counts as present.
  if (a[0].kind() == Kind::kMap) return a[0].as_map().contains(key);
  if (a[0].kind() == Kind::kRecord) return a[0].as_record().Field(key).has_value();
  BadArg(0, a[0]);
}

Value Abs(std::span<const Value> a, Budget&) {
  if (a[0].kind() == Kind::kFloat) return std::fabs(a[0].as_float());
  if (a[0].kind() != Kind::kInt) BadArg(0, a[0]);
  std::int64_t i = a[0].as_int();
  // The smallest int64 has no positive counterpart, so negating it would overflow.
  if (i == std::numeric_limits<std::int64_t>::min()) Fail("abs: integer overflow");
  return i < 0 ? -i : i;
}

// Orders two numbers or two strings; fails for anything else.
bool Less(const Value& x, const Value& y, std::size_t i) {
  if (x.is_number() && y.is_number()) {
    // Two ints are compared as ints, since large neighbouring values can become equal once
    // converted to floating point.
    if (x.kind() == Kind::kInt && y.kind() == Kind::kInt) return x.as_int() < y.as_int();
    return x.as_number() < y.as_number();
  }
  if (x.kind() == Kind::kString && y.kind() == Kind::kString) return x.as_string() < y.as_string();
  BadArg(i, y.is_number() || y.kind() == Kind::kString ? x : y);
}

template <bool kMax>
Value Extreme(std::span<const Value> a, Budget& budget) {
  budget.Steps(static_cast<std::int64_t>(a.size()));
  // The loop starts at the second argument, so without this test a single argument of any kind
  // would be returned.
  if (!a[0].is_number() && a[0].kind() != Kind::kString) BadArg(0, a[0]);
  std::size_t best = 0;
  for (std::size_t i = 1; i < a.size(); ++i) {
    // Both comparisons are strict, so on a tie the earlier argument stays. For max(3, 7, 5), 3 < 7
    // moves best to index 1, 7 < 5 does not move it, and 7 is returned.
    bool better = kMax ? Less(a[best], a[i], i) : Less(a[i], a[best], i);
    if (better) best = i;
  }
  return a[best];
}

// Result types.
Type CheckLen(std::span<const Type> t, std::string& e) {
  return Checked<kStr | Bit(Tag::kList) | Bit(Tag::kMap)>(t, e, Type::Of(Tag::kInt));
}
Type CheckStrToStr(std::span<const Type> t, std::string& e) {
  return Checked<kStr>(t, e, Type::Of(Tag::kString));
}
Type CheckSplit(std::span<const Type> t, std::string& e) {
  return Checked<kStr, kStr>(t, e, Type::ListOf(Type::Of(Tag::kString)));
}
Type CheckJoin(std::span<const Type> t, std::string& e) {
  return Checked<Bit(Tag::kList), kStr>(t, e, Type::Of(Tag::kString));
}
Type CheckString(std::span<const Type> t, std::string& e) {
  return Checked<kAll>(t, e, Type::Of(Tag::kString));
}
Type CheckInt(std::span<const Type> t, std::string& e) {
  return Checked<kNum | kStr>(t, e, Type::Of(Tag::kInt));
}
Type CheckFloat(std::span<const Type> t, std::string& e) {
  return Checked<kNum | kStr>(t, e, Type::Of(Tag::kFloat));
}
Type CheckKeys(std::span<const Type> t, std::string& e) {
  return Checked<Bit(Tag::kMap) | Bit(Tag::kRecord)>(t, e, Type::ListOf(Type::Of(Tag::kString)));
}
Type CheckHas(std::span<const Type> t, std::string& e) {
  return Checked<Bit(Tag::kMap) | Bit(Tag::kRecord), kStr>(t, e, Type::Of(Tag::kBool));
}
Type CheckAbs(std::span<const Type> t, std::string& e) {
  // Reading t[0] needs at least one argument; BindBuiltin checks the arity before it calls this.
  return Checked<kNum>(t, e, t[0]);
}
Type CheckExtreme(std::span<const Type> t, std::string& e) {
  // The result is one of the arguments, so its type is known only when all tags agree: min(1, 2.5)
  // is typed any.
  bool same = std::all_of(t.begin(), t.end(), [&](const Type& x) { return x.tag == t[0].tag; });
  return Checked<kNum | kStr>(t, e, same ? t[0] : Type::Any());
}

// Columns are name, arity, variadic, check and body; variadic turns the arity into a minimum. A
// check must not reject a type its body accepts, or valid calls would fail to compile.
constexpr Builtin kBuiltins[] = {
    {"len", 1, false, CheckLen, Len},
    {"lower", 1, false, CheckStrToStr, MapBytes<LowerAscii>},
    {"upper", 1, false, CheckStrToStr, MapBytes<UpperAscii>},
    {"trim", 1, false, CheckStrToStr, Trim},
    {"split", 2, false, CheckSplit, Split},
    {"join", 2, false, CheckJoin, Join},
    {"string", 1, false, CheckString, String},
    {"int", 1, false, CheckInt, Int},
    {"float", 1, false, CheckFloat, Float},
    {"keys", 1, false, CheckKeys, Keys},
    {"has", 2, false, CheckHas, Has},
    {"abs", 1, false, CheckAbs, Abs},
    {"min", 1, true, CheckExtreme, Extreme<false>},
    {"max", 1, true, CheckExtreme, Extreme<true>},
};

}  // namespace

// The pointer leads into the constant table, so syntax tree nodes may keep it without owning it.
const Builtin* FindBuiltin(std::string_view name) {
  for (const Builtin& b : kBuiltins)
    if (b.name == name) return &b;
  return nullptr;
}

}  // namespace platform::expr
