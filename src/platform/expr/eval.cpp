// The evaluator: a walk over the compiled tree. The tree's depth is bounded at compile time, so
// the walk's recursion is too; run-time failures travel as RunError and become values in Run.
#include <cmath>
#include <limits>

#include "platform/expr/ast.h"
#include "platform/expr/builtins.h"
#include "platform/expr/expr.h"
#include "platform/expr/lexer.h"

namespace platform::expr {

namespace {

// Computes the value of a compiled expression against one environment of named values.
// Program::Run makes an Evaluator for the call, and EvalNode picks the work by operator and
// recurses into the child nodes; EvalRef is the second way in, for operands that can be read where
// they already live. One Budget is shared by the whole run and charged for what is built or
// scanned. Budget and built-ins throw RunError, which has no position; the evaluator rethrows it
// as RunErrorAt with the node's position, and Run turns that into an error result. Environment's
// lookup and MakeProgram, which supply the names and the tree, follow at the end.
struct RunErrorAt {
  Position pos;
  std::string message;
};

// Orders numbers exactly (an int is never rounded to a double); nothing for NaN.
std::optional<int> CompareNumbers(const Value& a, const Value& b) {
  // Both arguments must be numbers, which Order checks first. Two ints compare directly and never
  // pass through a double.
  if (a.kind() == Kind::kInt && b.kind() == Kind::kInt)
    return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
  if (a.kind() == Kind::kFloat && b.kind() == Kind::kFloat) {
    double x = a.as_float();
    double y = b.as_float();
    // NaN has no place in an order, so there is no answer to give and Order makes the comparison
    // false.
    if (std::isnan(x) || std::isnan(y)) return std::nullopt;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // One int and one float remain. The code below always compares the int with the float; when the
  // float came first, the result is negated at the end.
  bool flip = a.kind() == Kind::kFloat;
  std::int64_t i = flip ? b.as_int() : a.as_int();
  double d = flip ? a.as_float() : b.as_float();
  int r;
  if (std::isnan(d)) return std::nullopt;
  // 0x1p63 is one more than the largest int, so a float from there up, infinity included, exceeds
  // every int. Casting it to int64 would be undefined, so it is settled before the cast.
  if (d >= 0x1p63) {
    r = -1;
  } else if (d < -0x1p63) {
    // The least int is exactly -0x1p63 and can be cast, which is why this bound is strict and the
    // upper one is not.
    r = 1;
  } else {
    // Whole parts decide first, and the fraction matters only when they are equal. For 2 and 2.5,
    // w is 2 and 2.5 lies above it, so the int is smaller; for -2 and -2.5, truncation gives -2
    // and the float lies below, so the int is larger. Rounding the int instead would make
    // 9007199254740993 equal to 9007199254740992.0.
    double whole = std::trunc(d);
    auto w = static_cast<std::int64_t>(whole);
    if (i != w) {
      r = i < w ? -1 : 1;
    } else {
      r = d > whole ? -1 : d < whole ? 1 : 0;
    }
  }
  return flip ? -r : r;
}

// Lives for one run. The Fail helpers never return, so a case that ends in one of them does not
// fall through into the next.
class Evaluator {
 public:
  explicit Evaluator(const Environment& env) : env_(env) {}

  Value Eval(const Node& n) { return EvalNode(n); }

  // The value of `n` without copying it where it already lives (a constant, an environment
  // entry, an element of either): copies of strings, lists and maps touch shared reference
  // counts, which is most of a small filter's cost. Anything computed lands in `scratch`.
  const Value& EvalRef(const Node& n, Value& scratch) {
    switch (n.op) {
      case Op::kConst:
        return n.constant;
      // A name that is not found goes on to EvalNode, which decides between null and an error.
      case Op::kName:
        if (const Value* v = env_.Find(*n.symbol)) return *v;
        break;
      case Op::kMember: {
        Value obj_scratch;
        // The returned reference is either obj_scratch itself or something held by the tree or the
        // environment. The address test below relies on that to tell a temporary map from a
        // lasting one.
        const Value& obj = EvalRef(*n.kids[0], obj_scratch);
        if (obj.kind() != Kind::kMap) break;
        const Map& m = obj.as_map();
        auto it = m.find(n.name);
        // A missing key reads as null and is not an error.
        if (it == m.end()) return scratch = Value();
        // An element of a computed map dies with `obj_scratch`.
        if (&obj == &obj_scratch) return scratch = it->second;
        return it->second;
      }
      case Op::kIndex:
        return IndexRef(n, scratch);
      default:
        break;
    }
    return scratch = EvalNode(n);
  }

 private:
  [[noreturn]] static void FailAt(const Node& n, std::string message) {
    throw RunErrorAt{n.pos, std::move(message)};
  }
  // For complaints about an operand as a whole, such as a map key, a condition, an index key or a
  // pattern; FailAt reports the node's own position.
  [[noreturn]] static void FailAtStart(const Node& n, std::string message) {
    throw RunErrorAt{StartOf(n), std::move(message)};
  }
  [[noreturn]] static void BadOperands(const Node& n, const Value& a, const Value& b) {
    FailAt(n, "operator " + std::string(OpText(n.op)) + " not defined on " +
                  std::string(TypeName(a)) + " and " + std::string(TypeName(b)));
  }

  // Evaluates operand, while op supplies only the operator text and the position of the error.
  // Null and numbers are not converted: anything but a bool fails.
  bool Bool(const Node& op, const Node& operand) {
    Value scratch;
    const Value& v = EvalRef(operand, scratch);
    if (v.kind() != Kind::kBool)
      FailAt(op, "operator " + std::string(OpText(op.op)) + " needs bool, got " +
                     std::string(TypeName(v)));
    return v.as_bool();
  }

  // Charges the budget for work at `n`, failing there when it runs out.
  template <typename F>
  void Charge(const Node& n, F&& charge) {
    // RunError knows no position, so it is caught here and thrown again with the position of the
    // node that was being worked on.
    try {
      charge(budget_);
    } catch (RunError& e) {
      FailAt(n, std::move(e.message));
    }
  }

  Value EvalNode(const Node& n) {
    switch (n.op) {
      case Op::kConst:
        return n.constant;
      case Op::kName: {
        if (const Value* v = env_.Find(*n.symbol)) return *v;
        // Whether an absent name is tolerated is recorded in the node, so the evaluator needs no
        // settings of its own.
        if (n.missing_is_null) return {};
        FailAt(n, "unknown name " + n.name);
      }
      case Op::kList: {
        // Charged before the reserve, so a list over budget fails without being allocated. Only
        // the slots are counted here; the elements charge for themselves as they are evaluated.
        Charge(n, [&](Budget& b) { b.Build(n.kids.size() * sizeof(Value), "list"); });
        List items;
        items.reserve(n.kids.size());
        for (const auto& k : n.kids)
          items.push_back(Eval(*k));
        return items;
      }
      case Op::kMap: {
        Map items;
        // Children alternate key, value, key, value, hence the step of two.
        for (std::size_t i = 0; i < n.kids.size(); i += 2) {
          Value key = Eval(*n.kids[i]);
          // A computed key may have a type unknown until now, so it is checked at run time as
          // well.
          if (key.kind() != Kind::kString)
            FailAtStart(*n.kids[i], "map key must be string, got " + std::string(TypeName(key)));
          Charge(n, [&](Budget& b) { b.Build(kMapEntryBytes + key.as_string().size(), "map"); });
          // With a repeated key the last value wins: {a: 1, a: 2} holds 2. Both entries are
          // evaluated and charged.
          items.insert_or_assign(key.as_string(), Eval(*n.kids[i + 1]));
        }
        return items;
      }
      case Op::kMember: {
        Value scratch;
        // Member returns a Value of its own, so the result outlives scratch.
        return Member(n, EvalRef(*n.kids[0], scratch));
      }
      case Op::kIndex:
        return Index(n);
      case Op::kCall:
        return Call(n);
      case Op::kNot:
        return !Bool(n, *n.kids[0]);
      case Op::kNeg:
      case Op::kPlus: {
        Value v = Eval(*n.kids[0]);
        if (!v.is_number())
          FailAt(n, "operator " + std::string(OpText(n.op)) + " not defined on " +
                        std::string(TypeName(v)));
        if (n.op == Op::kPlus) return v;
        if (v.kind() == Kind::kFloat) return -v.as_float();
        // The least int has no positive counterpart in 64 bits, and negating it would be
        // undefined.
        if (v.as_int() == std::numeric_limits<std::int64_t>::min()) FailAt(n, "integer overflow");
        return -v.as_int();
      }
      case Op::kAnd:
        // The right side is evaluated only after a true left side, so its errors and its type do
        // not matter when the left is false. The case below does the same with a true left side.
        return Bool(n, *n.kids[0]) ? Bool(n, *n.kids[1]) : false;
      case Op::kOr:
        return Bool(n, *n.kids[0]) ? true : Bool(n, *n.kids[1]);
      case Op::kCoalesce: {
        Value scratch;
        const Value& v = EvalRef(*n.kids[0], scratch);
        // Only null gives way to the right side; false and 0 are kept. The right side is not
        // evaluated otherwise, and an error on the left still fails the run.
        return v.is_null() ? Eval(*n.kids[1]) : v;
      }
      case Op::kCond: {
        Value c = Eval(*n.kids[0]);
        if (c.kind() != Kind::kBool)
          FailAtStart(*n.kids[0], "condition must be bool, got " + std::string(TypeName(c)));
        // Children are condition, then, else; only the chosen branch is evaluated.
        return Eval(*n.kids[c.as_bool() ? 1 : 2]);
      }
      default: {
        Value a_scratch;
        Value b_scratch;
        // Kept as a separate statement so that the left operand is evaluated first: if both sides
        // fail, the left error is the one reported. The two scratch values must live until Binary
        // is done with the references.
        const Value& a = EvalRef(*n.kids[0], a_scratch);
        return Binary(n, a, EvalRef(*n.kids[1], b_scratch));
      }
    }
  }

  Value Member(const Node& n, const Value& obj) {
    switch (obj.kind()) {
      case Kind::kMap: {
        const Map& m = obj.as_map();
        auto it = m.find(n.name);
        return it == m.end() ? Value() : it->second;
      }
      case Kind::kRecord: {
        // A record has a fixed set of fields, so an unknown one is an error, while a map answers
        // null.
        if (auto v = obj.as_record().Field(*n.symbol)) return std::move(*v);
        FailAt(n, "type " + std::string(obj.as_record().TypeName()) + " has no field " + n.name);
      }
      case Kind::kNull:
        // The optional form forgives null and nothing else; other types without members still
        // fail. If m has no key a, m.a is null and m.a.b fails, but m.a?.b is null.
        if (n.optional) return {};
        FailAt(n, "cannot fetch " + n.name + " from nil");
      default:
        FailAt(n, "cannot fetch " + n.name + " from " + std::string(TypeName(obj)));
    }
  }

  Value Index(const Node& n) {
    Value scratch;
    // The return type is a value, so the copy is made before scratch is destroyed.
    return IndexRef(n, scratch);
  }

  const Value& IndexRef(const Node& n, Value& scratch) {
    Value obj_scratch;
    Value key_scratch;
    const Value& obj = EvalRef(*n.kids[0], obj_scratch);
    // Returns before the key is evaluated, so an error inside the key cannot surface when the
    // object is null.
    if (obj.is_null() && n.optional) return scratch = Value();
    const Value& key = EvalRef(*n.kids[1], key_scratch);
    if (obj.kind() == Kind::kMap && key.kind() == Kind::kString) {
      const Map& m = obj.as_map();
      auto it = m.find(key.as_string());
      if (it == m.end()) return scratch = Value();
      // An element of a map that exists only in obj_scratch must be copied out before this method
      // returns; an element of a lasting map is handed on by reference.
      if (&obj == &obj_scratch) return scratch = it->second;
      return it->second;
    }
    return scratch = IndexOf(n, obj, key);
  }

  Value IndexOf(const Node& n, const Value& obj, const Value& key) {
    // Turns an index key into an offset. Negative keys count from the end: with length 3, -1 gives
    // 2 and -3 gives 0, while -4 and 3 are out of range, and the message shows the key as written.
    // An empty list or string refuses every key, and a float such as 1.0 is refused as a type.
    auto position = [&](std::size_t size) {
      if (key.kind() != Kind::kInt)
        FailAtStart(*n.kids[1], "cannot index " + std::string(TypeName(obj)) + " with " +
                                    std::string(TypeName(key)));
      std::int64_t i = key.as_int();
      auto count = static_cast<std::int64_t>(size);
      std::int64_t at = i < 0 ? i + count : i;
      if (at < 0 || at >= count)
        FailAt(n, "index " + std::to_string(i) + " out of range (length " + std::to_string(size) +
                      ")");
      return static_cast<std::size_t>(at);
    };
    switch (obj.kind()) {
      case Kind::kList:
        return obj.as_list()[position(obj.as_list().size())];
      case Kind::kString:
        // Offsets count bytes, so the result is a string of one byte.
        return std::string(1, obj.as_string()[position(obj.as_string().size())]);
      case Kind::kMap:
      case Kind::kRecord: {
        if (key.kind() != Kind::kString)
          FailAtStart(*n.kids[1], "cannot index " + std::string(TypeName(obj)) + " with " +
                                      std::string(TypeName(key)));
        if (obj.kind() == Kind::kRecord) {
          if (auto v = obj.as_record().Field(key.as_string())) return std::move(*v);
          FailAtStart(*n.kids[1], "type " + std::string(obj.as_record().TypeName()) +
                                      " has no field " + key.as_string());
        }
        const Map& m = obj.as_map();
        auto it = m.find(key.as_string());
        return it == m.end() ? Value() : it->second;
      }
      default:
        FailAt(n, "cannot index " + std::string(TypeName(obj)));
    }
  }

  Value Call(const Node& n) {
    const Node& callee = *n.kids[0];
    Value f;
    if (callee.op == Op::kName) {
      const Value* found = env_.Find(*callee.symbol);
      // The environment is asked first, so a value set there under a built-in's name takes that
      // name over.
      if (!found && n.builtin) return CallBuiltin(n, *n.builtin);
      // A tolerated missing name leaves f null, and the call then fails as not a function.
      if (!found && !callee.missing_is_null) FailAt(callee, "unknown name " + callee.name);
      if (found) f = *found;
    } else {
      f = Eval(callee);
    }
    std::string_view name = callee.op == Op::kName ? std::string_view(callee.name) : "function";
    if (f.kind() != Kind::kFunc)
      FailAt(n, std::string(name) + " is not a function (" + std::string(TypeName(f)) + ")");
    const Function& fn = f.as_func();
    // The first child is the callee, not an argument.
    int got = static_cast<int>(n.kids.size()) - 1;
    // For a variadic function arity is the minimum. The count is checked before the arguments are
    // evaluated, so a wrong call does none of their work.
    if (fn.variadic ? got < fn.arity : got != fn.arity)
      FailAt(n, std::string(name) + " takes " + (fn.variadic ? "at least " : "") +
                    std::to_string(fn.arity) + (fn.arity == 1 ? " argument" : " arguments") +
                    ", got " + std::to_string(got));
    List args = Arguments(n);
    // The starting error only gives r a value outside the try block: each path either assigns the
    // body's result or throws.
    base::Result<Value> r = base::Error("");
    try {
      if (!fn.body) FailAt(n, std::string(name) + " has no body");
      r = fn.body(args);
    } catch (const RunErrorAt&) {
      // RunErrorAt is no std::exception, so without this clause the last handler would catch it
      // and replace its message and position.
      throw;
    } catch (const std::exception& e) {
      FailAt(n, std::string(name) + " failed: " + e.what());
    } catch (...) {
      FailAt(n, std::string(name) + " failed");
    }
    // An error returned by the function passes on with its own text, without the function's name
    // in front; a thrown one gets the name.
    if (!r.ok()) FailAt(n, r.error().message());
    // What a host function builds (parsed JSON, a tool's answer) counts as built by the run.
    Charge(n, [&](Budget& b) { b.Build(ShallowBytes(*r), TypeName(*r)); });
    return std::move(r).value();
  }

  List Arguments(const Node& n) {
    List args;
    args.reserve(n.kids.size() - 1);
    for (std::size_t i = 1; i < n.kids.size(); ++i)
      args.push_back(Eval(*n.kids[i]));
    return args;
  }

  Value CallBuiltin(const Node& n, const Builtin& b) {
    // No argument count is checked here; the compiler already refuses calls such as len(). The
    // built-in receives the run's own budget, so its work counts towards the same limits.
    List args = Arguments(n);
    try {
      return b.call(args, budget_);
    } catch (RunError& e) {
      FailAt(n, std::string(b.name) + ": " + e.message);
    }
  }

  static std::int64_t IntOp(const Node& n, std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    bool overflow = false;
    switch (n.op) {
      case Op::kAdd:
        // Signed overflow is undefined in C++, so the checked builtins report it through a flag
        // instead of letting it happen.
        overflow = __builtin_add_overflow(a, b, &r);
        break;
      case Op::kSub:
        overflow = __builtin_sub_overflow(a, b, &r);
        break;
      case Op::kMul:
        overflow = __builtin_mul_overflow(a, b, &r);
        break;
      case Op::kDiv:
      case Op::kMod:
        if (b == 0)
          FailAt(n, n.op == Op::kDiv ? "integer division by zero" : "integer modulo by zero");
        if (b == -1) {
          // The least int divided by -1 does not fit; its remainder is 0.
          if (n.op == Op::kMod) return 0;
          // Multiplying by -1 equals dividing by it, but lets the overflow be detected: 5 gives
          // -5, and only the least int sets the flag.
          overflow = __builtin_mul_overflow(a, -1, &r);
        } else {
          // C++ truncates towards zero, so -7 / 2 is -3 and -7 % 2 is -1.
          r = n.op == Op::kDiv ? a / b : a % b;
        }
        break;
      default:
        break;
    }
    if (overflow) FailAt(n, "integer overflow");
    return r;
  }

  static Value Arithmetic(const Node& n, const Value& a, const Value& b) {
    if (!a.is_number() || !b.is_number()) BadOperands(n, a, b);
    // Two ints stay ints, so 7 / 2 is 3; with one float both become doubles, and 7 / 2.0 is 3.5.
    if (a.kind() == Kind::kInt && b.kind() == Kind::kInt) return IntOp(n, a.as_int(), b.as_int());
    if (n.op == Op::kMod) BadOperands(n, a, b);
    double x = a.as_number();
    double y = b.as_number();
    switch (n.op) {
      case Op::kAdd:
        return x + y;
      case Op::kSub:
        return x - y;
      case Op::kMul:
        return x * y;
      default:
        // Float division by zero is no error here: it follows IEEE 754 and gives an infinity or
        // NaN, unlike the int case.
        return x / y;
    }
  }

  Value Add(const Node& n, const Value& a, const Value& b) {
    if (a.kind() == Kind::kString && b.kind() == Kind::kString) {
      // Charged for the joined length before anything is reserved, so a string over budget is
      // never built. The list case below follows the same order.
      CheckSize(n, a.as_string().size() + b.as_string().size(), "string");
      std::string s;
      s.reserve(a.as_string().size() + b.as_string().size());
      s += a.as_string();
      s += b.as_string();
      return s;
    }
    if (a.kind() == Kind::kList && b.kind() == Kind::kList) {
      CheckSize(n, (a.as_list().size() + b.as_list().size()) * sizeof(Value), "list");
      List l;
      l.reserve(a.as_list().size() + b.as_list().size());
      l.insert(l.end(), a.as_list().begin(), a.as_list().end());
      l.insert(l.end(), b.as_list().begin(), b.as_list().end());
      return l;
    }
    // Mixed kinds such as a string and an int end up here too and are refused as bad operands.
    return Arithmetic(n, a, b);
  }

  void CheckSize(const Node& n, std::size_t bytes, std::string_view what) {
    Charge(n, [&](Budget& b) { b.Build(bytes, what); });
  }

  bool Order(const Node& n, const Value& a, const Value& b) {
    int c;
    if (a.is_number() && b.is_number()) {
      auto r = CompareNumbers(a, b);
      // Must return before the switch: with NaN all four orderings are false, >= and <= included.
      if (!r) return false;
      c = *r;
    } else if (a.kind() == Kind::kString && b.kind() == Kind::kString) {
      Walk(n, std::min(a.as_string().size(), b.as_string().size()));
      // Compares byte by byte, not by numeric value: "10" comes before "9".
      c = a.as_string().compare(b.as_string());
    } else {
      BadOperands(n, a, b);
    }
    switch (n.op) {
      case Op::kLt:
        return c < 0;
      case Op::kLe:
        return c <= 0;
      case Op::kGt:
        return c > 0;
      default:
        return c >= 0;
    }
  }

  bool In(const Node& n, const Value& a, const Value& b) {
    switch (b.kind()) {
      case Kind::kList:
        // One step per element is charged up front, even if the first one matches; the cost of
        // comparing contents is added per element in the loop.
        Steps(n, static_cast<std::int64_t>(b.as_list().size()));
        for (const Value& item : b.as_list()) {
          Compared(n, a, item);
          if (Equal(a, item)) return true;
        }
        return false;
      case Kind::kMap:
        if (a.kind() != Kind::kString) BadOperands(n, a, b);
        // Looks at keys only, so a key whose value is null still counts as present.
        return b.as_map().contains(a.as_string());
      case Kind::kString:
        if (a.kind() != Kind::kString) BadOperands(n, a, b);
        Walk(n, b.as_string().size());
        return b.as_string().find(a.as_string()) != std::string::npos;
      default:
        BadOperands(n, a, b);
    }
  }

  // Steps are charged inline: every comparison and scan takes some.
  void Steps(const Node& n, std::int64_t steps) {
    if (!budget_.Spend(steps)) FailAt(n, Budget::StepsExceeded());
  }
  void Walk(const Node& n, std::size_t bytes) {
    // The extra step makes even a walk over zero bytes cost something, so many tiny comparisons
    // still use up the budget.
    Steps(n, static_cast<std::int64_t>(bytes / kStepBytes) + 1);
  }

  // Equality walks what the two values hold at their top level.
  void Compared(const Node& n, const Value& a, const Value& b) {
    // Values of different kinds have no contents to walk side by side, so nothing is charged.
    if (a.kind() != b.kind()) return;
    switch (a.kind()) {
      case Kind::kString:
        Walk(n, std::min(a.as_string().size(), b.as_string().size()));
        return;
      case Kind::kList:
        Steps(n, static_cast<std::int64_t>(std::min(a.as_list().size(), b.as_list().size())));
        return;
      case Kind::kMap:
        Steps(n, static_cast<std::int64_t>(std::min(a.as_map().size(), b.as_map().size())));
        return;
      default:
        return;
    }
  }

  Value Binary(const Node& n, const Value& a, const Value& b) {
    switch (n.op) {
      case Op::kEq:
        Compared(n, a, b);
        return Equal(a, b);
      case Op::kNe:
        Compared(n, a, b);
        return !Equal(a, b);
      case Op::kAdd:
        return Add(n, a, b);
      case Op::kSub:
      case Op::kMul:
      case Op::kDiv:
      case Op::kMod:
        return Arithmetic(n, a, b);
      case Op::kLt:
      case Op::kLe:
      case Op::kGt:
      case Op::kGe:
        return Order(n, a, b);
      case Op::kIn:
        return In(n, a, b);
      case Op::kNotIn:
        return !In(n, a, b);
      default:
        break;
    }
    // Only the four text operators get this far, and each needs two strings.
    if (a.kind() != Kind::kString || b.kind() != Kind::kString) BadOperands(n, a, b);
    const std::string& s = a.as_string();
    const std::string& t = b.as_string();
    Walk(n, s.size());
    switch (n.op) {
      case Op::kContains:
        return s.find(t) != std::string::npos;
      case Op::kStartsWith:
        return s.starts_with(t);
      case Op::kEndsWith:
        return s.ends_with(t);
      case Op::kMatches: {
        // A regex already held by the node is used directly. Otherwise the pattern is known only
        // now, so it is fetched through the cache and a bad one fails at the pattern's position.
        if (n.regex) return Search(*n.regex, s);
        auto re = CachedRegex(t);
        if (!re.ok()) FailAtStart(*n.kids[1], "invalid pattern: " + re.error().message());
        return Search(**re, s);
      }
      default:
        FailAt(n, "unknown operator");
    }
  }

  // Held by reference, so the environment must outlive the evaluator and stay unchanged while
  // references from EvalRef are in use.
  const Environment& env_;
  Budget budget_;
};

}  // namespace

void Environment::Set(Name name, Value value) {
  // A name that is already set is overwritten in place and keeps its slot, so the bits and the
  // index stay valid. The const_cast only undoes the const that Find adds; Set itself is not
  // const.
  if (Value* v = const_cast<Value*>(Find(name))) {
    *v = std::move(value);
    return;
  }
  // May move the entries, so a pointer obtained from Find does not survive the adding of a new
  // name.
  values_.emplace_back(name, std::move(value));
  bits_ |= name.bit();
  // Up to kScanned entries there is no index. The entry that exceeds this size causes all of them
  // to be indexed, and each later one adds itself. The index holds offsets and not pointers, so
  // growth of the vector does not upset it.
  if (values_.size() == kScanned + 1) {
    for (std::size_t i = 0; i < values_.size(); ++i)
      index_.emplace(values_[i].first.id(), i);
  } else if (values_.size() > kScanned + 1) {
    index_.emplace(name.id(), values_.size() - 1);
  }
}

const Value* Environment::Find(Name name) const {
  // A clear bit proves that the name was never set; a set bit may come from another name, so the
  // search below still decides.
  if ((bits_ & name.bit()) == 0) return nullptr;
  // Must use the same threshold as Set, which fills the index only beyond kScanned entries.
  if (values_.size() > kScanned) {
    auto it = index_.find(name.id());
    return it == index_.end() ? nullptr : &values_[it->second].second;
  }
  for (const auto& [key, value] : values_)
    if (key == name) return &value;
  return nullptr;
}

const Value* Environment::Find(std::string_view name) const {
  // Keys are interned names, so a text that has no Name cannot be in the environment.
  const std::optional<Name> interned = Name::Lookup(name);
  return interned ? Find(*interned) : nullptr;
}

Program MakeProgram(std::string_view source, std::unique_ptr<Node> root, Type type) {
  Program p;
  p.source_ = std::make_shared<const std::string>(source);
  // The tree becomes shared and const, so copies of a Program use one tree and a run cannot alter
  // it.
  p.root_ = std::shared_ptr<const Node>(std::move(root));
  p.type_ = std::move(type);
  return p;
}

base::Result<Value> Program::Run(const Environment& env) const {
  // A Program that did not come from MakeProgram may have no tree; it yields an error instead of a
  // null dereference.
  if (!root_) return base::Error("program is nil");
  try {
    // The evaluator is a temporary, so each run starts with a fresh budget.
    return Evaluator(env).Eval(*root_);
  } catch (const RunErrorAt& e) {
    return ErrorAt(e.pos, e.message);
  } catch (const RunError& e) {
    return ErrorAt(root_->pos, e.message);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to come before the general one.
    // Like the other errors without a position, it is reported at the root node.
    return ErrorAt(root_->pos, "out of memory");
  } catch (const std::exception& e) {
    return ErrorAt(root_->pos, std::string("internal error: ") + e.what());
  }
}

}  // namespace platform::expr
