// Compile: lexing, parsing, then one pass over the tree that infers types, checks operands whose
// types are known, binds built-ins, compiles literal patterns and folds constant lists and maps.
#include <algorithm>

#include "platform/expr/ast.h"
#include "platform/expr/builtins.h"
#include "platform/expr/expr.h"
#include "platform/expr/lexer.h"
#include "platform/expr/parser.h"

namespace platform::expr {

namespace {

using Tag = Type::Tag;

// Carries a type error from any depth of the tree up to CompileOrThrow. It does not derive from
// std::exception, so the handlers in Compile would not catch it.
struct CheckError {
  Position pos;
  std::string message;
};

[[noreturn]] void FailAt(Position pos, std::string message) {
  throw CheckError{pos, std::move(message)};
}

// Null gets its own tag, which lets Member and Index reject a fetch from a literal nil at compile
// time.
Type TypeOfConst(const Value& v) {
  return v.is_null() ? Type::Of(Tag::kNull) : TypeOf(v);
}

// The type shared by all of `types`, `any` when they differ.
Type Common(std::span<const Type> types) {
  // Only tags are compared, so two lists or two maps give any: their element types may differ. A
  // single type is returned whole, with its element details. Thus int and int give int, while int
  // and float give any.
  if (types.empty()) return Type::Any();
  for (const Type& t : types)
    if (t.tag != types[0].tag || t.tag == Tag::kRecord || t.tag == Tag::kList || t.tag == Tag::kMap)
      return types.size() == 1 ? types[0] : Type::Any();
  return types[0];
}

// Infers types from the leaves up and rewrites the tree as it goes. An unknown type passes every
// operand test and is left for the run to decide. The options are held by reference and must
// outlive the checker.
class Checker {
 public:
  explicit Checker(const CompileOptions& options) : options_(options) {}

  // Children must be visited through this method, not Infer directly, so that their type is
  // stored. The node may come back folded to a kConst.
  Type Check(Node& n) {
    n.type = Infer(n);
    return n.type;
  }

 private:
  // A null result means that no environment was declared, so names cannot be checked at all.
  const Declarations* Env() const {
    return options_.environment ? &*options_.environment : nullptr;
  }

  [[noreturn]] static void BadOperands(const Node& n, const Type& a, const Type& b) {
    FailAt(n.pos, "operator " + std::string(OpText(n.op)) + " not defined on " + a.Name() +
                      " and " + b.Name());
  }

  Type Infer(Node& n) {
    switch (n.op) {
      case Op::kConst:
        return TypeOfConst(n.constant);
      case Op::kName:
        return Name(n);
      case Op::kList:
        return ListLiteral(n);
      case Op::kMap:
        return MapLiteral(n);
      case Op::kMember:
        return Member(n);
      case Op::kIndex:
        return Index(n);
      case Op::kCall:
        return Call(n);
      case Op::kNot: {
        Type t = Check(*n.kids[0]);
        if (t.known() && !t.is(Tag::kBool)) FailAt(n.pos, "operator ! not defined on " + t.Name());
        return Type::Of(Tag::kBool);
      }
      case Op::kNeg:
      case Op::kPlus: {
        Type t = Check(*n.kids[0]);
        if (t.known() && !t.numeric())
          FailAt(n.pos, "operator " + std::string(OpText(n.op)) + " not defined on " + t.Name());
        return t;
      }
      case Op::kCond: {
        Type c = Check(*n.kids[0]);
        if (c.known() && !c.is(Tag::kBool))
          FailAt(StartOf(*n.kids[0]), "condition must be bool, got " + c.Name());
        // Braces evaluate in order, so an error in the first branch is reported before one in the
        // second. Both are checked even when the condition is a constant.
        Type branches[] = {Check(*n.kids[1]), Check(*n.kids[2])};
        return Common(branches);
      }
      default:
        return Binary(n);
    }
  }

  Type Name(Node& n) {
    // The option is copied to the node because the run needs it too: a declared name can still be
    // absent from the environment of a particular run.
    n.missing_is_null = options_.allow_undefined;
    const Declarations* env = Env();
    if (!env) return Type::Any();
    if (auto it = env->find(n.name); it != env->end()) return it->second;
    if (!options_.allow_undefined) FailAt(n.pos, "unknown name " + n.name);
    return Type::Any();
  }

  Type ListLiteral(Node& n) {
    std::vector<Type> types;
    for (auto& k : n.kids)
      types.push_back(Check(*k));
    Type t = Type::ListOf(Common(types));
    // The children have been checked by now, so inner literals are already folded: in [[1, 2], 3]
    // the inner list is a constant and the outer one folds as well. An empty list also passes this
    // test and folds.
    if (std::all_of(n.kids.begin(), n.kids.end(), [](auto& k) { return k->op == Op::kConst; })) {
      List items;
      for (auto& k : n.kids)
        items.push_back(k->constant);
      Fold(n, Value(std::move(items)));
    }
    return t;
  }

  Type MapLiteral(Node& n) {
    std::vector<Type> types;
    for (std::size_t i = 0; i < n.kids.size(); i += 2) {
      Type key = Check(*n.kids[i]);
      if (key.known() && !key.is(Tag::kString))
        FailAt(StartOf(*n.kids[i]), "map key must be string, got " + key.Name());
      types.push_back(Check(*n.kids[i + 1]));
    }
    Type t = Type::MapOf(Common(types));
    if (std::all_of(n.kids.begin(), n.kids.end(), [](auto& k) { return k->op == Op::kConst; })) {
      Map items;
      // A repeated key keeps its last value, so {"a": 1, "a": 2} becomes {"a": 2}. Reading the key
      // as a string relies on the key check above.
      for (std::size_t i = 0; i < n.kids.size(); i += 2)
        items.insert_or_assign(n.kids[i]->constant.as_string(), n.kids[i + 1]->constant);
      Fold(n, Value(std::move(items)));
    }
    return t;
  }

  static void Fold(Node& n, Value v) {
    // Turns the node into a constant in place, keeping its position. The children are destroyed,
    // so callers copy the values and work out the type first.
    n.op = Op::kConst;
    n.constant = std::move(v);
    n.kids.clear();
  }

  Type Member(Node& n) {
    Type t = Check(*n.kids[0]);
    switch (t.tag) {
      case Tag::kAny:
        return Type::Any();
      case Tag::kNull:
        if (n.optional) return Type::Of(Tag::kNull);
        // FailAt does not return, so control cannot run on into the map case.
        FailAt(n.pos, "cannot fetch " + n.name + " from nil");
      case Tag::kMap:
        // Whether the key exists is not known until the run, so the element type is the best
        // answer here.
        return t.element();
      case Tag::kRecord: {
        // A record type without a description cannot have its fields checked.
        if (!t.record) return Type::Any();
        if (const Type* field = t.record->Field(n.name)) return *field;
        FailAt(n.pos, "type " + t.record->name + " has no field " + n.name);
      }
      default:
        FailAt(n.pos, "cannot fetch " + n.name + " from " + t.Name());
    }
  }

  Type Index(Node& n) {
    Type t = Check(*n.kids[0]);
    Type i = Check(*n.kids[1]);
    Position at = StartOf(*n.kids[1]);
    // Reports an index of the wrong type at the index expression itself rather than at the
    // operator; an unknown type passes.
    auto want = [&](Tag tag) {
      if (i.known() && !i.is(tag)) FailAt(at, "cannot index " + t.Name() + " with " + i.Name());
    };
    switch (t.tag) {
      case Tag::kAny:
        return Type::Any();
      case Tag::kNull:
        if (n.optional) return Type::Of(Tag::kNull);
        FailAt(n.pos, "cannot index nil");
      case Tag::kList:
        want(Tag::kInt);
        return t.element();
      case Tag::kMap:
        want(Tag::kString);
        return t.element();
      case Tag::kString:
        want(Tag::kInt);
        return Type::Of(Tag::kString);
      case Tag::kRecord: {
        want(Tag::kString);
        const Node& key = *n.kids[1];
        // Only a literal key can be matched to a field now, which gives r["x"] the same type as
        // r.x. A computed key falls through to any.
        if (t.record && key.op == Op::kConst && key.constant.kind() == Kind::kString) {
          if (const Type* field = t.record->Field(key.constant.as_string())) return *field;
          FailAt(at, "type " + t.record->name + " has no field " + key.constant.as_string());
        }
        return Type::Any();
      }
      default:
        FailAt(n.pos, "cannot index " + t.Name());
    }
  }

  static std::string Arguments(int n) {
    return std::to_string(n) + (n == 1 ? " argument" : " arguments");
  }

  static void CheckArity(const Node& n, const std::string& name, int arity, bool variadic) {
    // The first child is the callee: f(a, b) has three children and two arguments.
    int got = static_cast<int>(n.kids.size()) - 1;
    if (variadic ? got < arity : got != arity)
      FailAt(n.pos, name + " takes " + (variadic ? "at least " : "") + Arguments(arity) + ", got " +
                        std::to_string(got));
  }

  Type Call(Node& n) {
    // Arguments are checked before the callee, so an error inside one is reported ahead of an
    // unknown function name.
    std::vector<Type> args;
    for (std::size_t i = 1; i < n.kids.size(); ++i)
      args.push_back(Check(*n.kids[i]));
    Node& callee = *n.kids[0];
    Type f;
    if (callee.op == Op::kName) {
      const Declarations* env = Env();
      // A declared name wins over a built-in of the same name.
      bool declared = env && env->contains(callee.name);
      if (!declared) {
        if (const Builtin* b = FindBuiltin(callee.name)) return BindBuiltin(n, *b, args);
      }
      f = Check(callee);
    } else {
      f = Check(callee);
    }
    // Without a known function type there is no arity to compare, so the call is left to the run.
    if (!f.known()) return Type::Any();
    std::string name = callee.op == Op::kName ? callee.name : "function";
    if (!f.is(Tag::kFunc)) FailAt(n.pos, name + " is not a function (" + f.Name() + ")");
    CheckArity(n, name, f.arity, f.variadic);
    return f.result ? *f.result : Type::Any();
  }

  Type BindBuiltin(Node& n, const Builtin& b, std::span<const Type> args) {
    n.builtin = &b;
    // The callee skips Name, which would refuse an undeclared "len". The flag is set here instead,
    // so that looking for a function of that name in the run's environment gives null rather than
    // an error.
    n.kids[0]->missing_is_null = true;
    // This must precede the type check, as some checks read the first argument type without
    // testing that there is one.
    CheckArity(n, std::string(b.name), b.arity, b.variadic);
    std::string error;
    Type result = b.check(args, error);
    if (!error.empty()) FailAt(n.pos, std::string(b.name) + ": " + error);
    return result;
  }

  Type Binary(Node& n) {
    Type a = Check(*n.kids[0]);
    Type b = Check(*n.kids[1]);
    // Operand errors are raised only when both types are known; with one unknown, even a
    // mismatched known side passes here.
    bool known = a.known() && b.known();
    switch (n.op) {
      case Op::kEq:
      case Op::kNe:
        return Type::Of(Tag::kBool);
      case Op::kAnd:
      case Op::kOr:
        if (known && !(a.is(Tag::kBool) && b.is(Tag::kBool))) BadOperands(n, a, b);
        return Type::Of(Tag::kBool);
      case Op::kCoalesce:
        // A left side of a known kind may still be null at run time (a map's missing key).
        if (a.is(Tag::kNull)) return b;
        if (a.known() && a.tag == b.tag) return a;
        return Type::Any();
      case Op::kLt:
      case Op::kLe:
      case Op::kGt:
      case Op::kGe:
        // Int and float may be mixed, as in 1 < 2.5, but a string compares only with a string.
        if (known && !(a.numeric() && b.numeric()) && !(a.is(Tag::kString) && b.is(Tag::kString)))
          BadOperands(n, a, b);
        return Type::Of(Tag::kBool);
      case Op::kIn:
      case Op::kNotIn:
        if (known) {
          // A list may be searched for any type, while a map is searched by key and a string by
          // substring, so both need a string on the left.
          bool ok =
              b.is(Tag::kList) || ((b.is(Tag::kMap) || b.is(Tag::kString)) && a.is(Tag::kString));
          if (!ok) BadOperands(n, a, b);
        }
        return Type::Of(Tag::kBool);
      case Op::kContains:
      case Op::kStartsWith:
      case Op::kEndsWith:
      case Op::kMatches:
        if (known && !(a.is(Tag::kString) && b.is(Tag::kString))) BadOperands(n, a, b);
        if (n.op == Op::kMatches) Pattern(n);
        return Type::Of(Tag::kBool);
      case Op::kAdd:
        // Besides numbers, + joins two strings or two lists. The joined list is typed as a list of
        // any, since the two sides may hold different elements. Other operands go on to the
        // arithmetic rules.
        if (known && a.tag == b.tag && (a.is(Tag::kString) || a.is(Tag::kList)))
          return a.is(Tag::kList) ? Type::ListOf(Type::Any()) : a;
        [[fallthrough]];
      case Op::kSub:
      case Op::kMul:
      case Op::kDiv:
        if (!known) return Type::Any();
        if (!(a.numeric() && b.numeric())) BadOperands(n, a, b);
        // Two ints give int, for division too, so 7 / 2 is typed int; one float operand makes the
        // result float.
        return a.is(Tag::kInt) && b.is(Tag::kInt) ? a : Type::Of(Tag::kFloat);
      case Op::kMod:
        if (known && !(a.is(Tag::kInt) && b.is(Tag::kInt))) BadOperands(n, a, b);
        return known ? a : Type::Any();
      default:
        FailAt(n.pos, "unknown operator");
    }
  }

  // A literal pattern is compiled once, here; a bad one fails the compile.
  static void Pattern(Node& n) {
    const Node& p = *n.kids[1];
    // A computed pattern leaves n.regex empty, because its text is known only during the run.
    if (p.op != Op::kConst || p.constant.kind() != Kind::kString) return;
    auto re = CompileRegex(p.constant.as_string());
    if (!re.ok()) FailAt(p.pos, "invalid pattern: " + re.error().message());
    n.regex = std::move(re).value();
  }

  const CompileOptions& options_;
};

}  // namespace

namespace {

base::Result<Program> CompileOrThrow(std::string_view source, const CompileOptions& options) {
  auto tokens = TRY(Lex(source));
  auto root = TRY(Parse(tokens));
  Type type;
  try {
    type = Checker(options).Check(*root);
    // An expression typed any passes even when a type is expected, so success does not prove that
    // the run will yield that type.
    if (options.expect && type.known() && type.tag != *options.expect)
      FailAt(StartOf(*root),
             "expected " + std::string(TagName(*options.expect)) + ", but got " + type.Name());
  } catch (const CheckError& e) {
    return ErrorAt(e.pos, e.message);
  }
  return MakeProgram(source, std::move(root), std::move(type));
}

}  // namespace

// Turns standard exceptions into error values. bad_alloc derives from std::exception, so its
// handler has to come first. Neither carries a source position, hence the fixed 1, 1.
base::Result<Program> Compile(std::string_view source, const CompileOptions& options) {
  try {
    return CompileOrThrow(source, options);
  } catch (const std::bad_alloc&) {
    return ErrorAt({1, 1}, "out of memory");
  } catch (const std::exception& e) {
    return ErrorAt({1, 1}, std::string("internal error: ") + e.what());
  }
}

}  // namespace platform::expr
