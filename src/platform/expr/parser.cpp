/*
 * Builds the syntax tree from tokens by precedence climbing. Program reads one whole expression:
 * Expr joins operands by binding level, Unary takes prefixes, Postfix takes members, indexes and
 * calls, and Primary takes literals, names and bracketed forms, which lead back into Expr. They
 * share one cursor that stops at the kEnd token, so the token list must end with one. Make creates
 * the nodes and caps the tree's depth, while Enter caps the recursion. A failure throws
 * ParseError, which Parse turns into an error result.
 */
#include "platform/expr/parser.h"

#include <algorithm>
#include <limits>

namespace platform::expr {

namespace {

// Binding powers, lowest first; binary operators at a level take operands of the next one.
enum Level : int {
  // The conditional binds loosest. It has three operands and no entry in InfixOf, so Expr handles
  // it directly.
  kCondLevel = 1,
  kCoalesceLevel,
  kOrLevel,
  kAndLevel,
  kEqualityLevel,
  kRelationLevel,
  kSumLevel,
  kProductLevel,
};

struct Infix {
  Op op;
  int level;
};

// Texts for error messages. Numbers, names and strings give only their class; Unexpected adds the
// source text for numbers and names.
std::string_view TokText(Tok kind) {
  switch (kind) {
    case Tok::kEnd:
      return "end of expression";
    case Tok::kInt:
      return "number";
    case Tok::kFloat:
      return "number";
    case Tok::kString:
      return "string";
    case Tok::kIdent:
      return "name";
    case Tok::kTrue:
      return "true";
    case Tok::kFalse:
      return "false";
    case Tok::kNil:
      return "nil";
    case Tok::kAnd:
      return "and";
    case Tok::kOr:
      return "or";
    case Tok::kNot:
      return "not";
    case Tok::kIn:
      return "in";
    case Tok::kContains:
      return "contains";
    case Tok::kStartsWith:
      return "startsWith";
    case Tok::kEndsWith:
      return "endsWith";
    case Tok::kMatches:
      return "matches";
    case Tok::kLParen:
      return "(";
    case Tok::kRParen:
      return ")";
    case Tok::kLBracket:
      return "[";
    case Tok::kRBracket:
      return "]";
    case Tok::kLBrace:
      return "{";
    case Tok::kRBrace:
      return "}";
    case Tok::kComma:
      return ",";
    case Tok::kColon:
      return ":";
    case Tok::kDot:
      return ".";
    case Tok::kQuestionDot:
      return "?.";
    case Tok::kQuestion:
      return "?";
    case Tok::kQuestionQuestion:
      return "??";
    case Tok::kPlus:
      return "+";
    case Tok::kMinus:
      return "-";
    case Tok::kStar:
      return "*";
    case Tok::kSlash:
      return "/";
    case Tok::kPercent:
      return "%";
    case Tok::kBang:
      return "!";
    case Tok::kEq:
      return "==";
    case Tok::kNe:
      return "!=";
    case Tok::kLt:
      return "<";
    case Tok::kLe:
      return "<=";
    case Tok::kGt:
      return ">";
    case Tok::kGe:
      return ">=";
    case Tok::kAndAnd:
      return "&&";
    case Tok::kOrOr:
      return "||";
  }
  return "token";
}

// Word and symbol spellings give the same operator here, so the tree does not tell "and" from
// "&&".
std::optional<Infix> InfixOf(Tok kind) {
  switch (kind) {
    case Tok::kQuestionQuestion:
      return Infix{Op::kCoalesce, kCoalesceLevel};
    case Tok::kOrOr:
    case Tok::kOr:
      return Infix{Op::kOr, kOrLevel};
    case Tok::kAndAnd:
    case Tok::kAnd:
      return Infix{Op::kAnd, kAndLevel};
    case Tok::kEq:
      return Infix{Op::kEq, kEqualityLevel};
    case Tok::kNe:
      return Infix{Op::kNe, kEqualityLevel};
    case Tok::kLt:
      return Infix{Op::kLt, kRelationLevel};
    case Tok::kLe:
      return Infix{Op::kLe, kRelationLevel};
    case Tok::kGt:
      return Infix{Op::kGt, kRelationLevel};
    case Tok::kGe:
      return Infix{Op::kGe, kRelationLevel};
    case Tok::kIn:
      return Infix{Op::kIn, kRelationLevel};
    case Tok::kNot:
      // After an operand "not" can only begin "not in"; Expr checks that "in" follows.
      return Infix{Op::kNotIn, kRelationLevel};  // "not in"
    case Tok::kContains:
      return Infix{Op::kContains, kRelationLevel};
    case Tok::kStartsWith:
      return Infix{Op::kStartsWith, kRelationLevel};
    case Tok::kEndsWith:
      return Infix{Op::kEndsWith, kRelationLevel};
    case Tok::kMatches:
      return Infix{Op::kMatches, kRelationLevel};
    case Tok::kPlus:
      return Infix{Op::kAdd, kSumLevel};
    case Tok::kMinus:
      return Infix{Op::kSub, kSumLevel};
    case Tok::kStar:
      return Infix{Op::kMul, kProductLevel};
    case Tok::kSlash:
      return Infix{Op::kDiv, kProductLevel};
    case Tok::kPercent:
      return Infix{Op::kMod, kProductLevel};
    default:
      return std::nullopt;
  }
}

// Errors leave the parser as this exception and become a value at Parse.
struct ParseError {
  base::Error error;
};

class Parser {
 public:
  explicit Parser(const std::vector<Token>& toks) : toks_(toks) {}

  std::unique_ptr<Node> Program() {
    auto root = Expr(kCondLevel);
    // Without this check "1 2" would parse as 1 and the rest would be dropped.
    if (Cur().kind != Tok::kEnd) Unexpected();
    return root;
  }

 private:
  const Token& Cur() const { return toks_[at_]; }
  // Clamped to the last token, so looking ahead from kEnd gives kEnd again.
  const Token& Next() const { return toks_[std::min(at_ + 1, toks_.size() - 1)]; }
  const Token& Take() {
    const Token& t = toks_[at_];
    // The cursor never passes kEnd, which keeps Cur in range however often a caller takes a token
    // at the end.
    if (t.kind != Tok::kEnd) ++at_;
    return t;
  }

  [[noreturn]] void Fail(Position pos, std::string message) {
    throw ParseError{ErrorAt(pos, message)};
  }
  [[noreturn]] void Unexpected() {
    const Token& t = Cur();
    if (t.kind == Tok::kEnd) Fail(t.pos, "unexpected end of expression");
    // Gives "unexpected name foo" or "unexpected number 12", but "unexpected ')'" for punctuation
    // and keywords.
    std::string what = t.kind == Tok::kIdent || t.kind == Tok::kInt || t.kind == Tok::kFloat
                           ? std::string(TokText(t.kind)) + " " + t.text
                           : "'" + std::string(TokText(t.kind)) + "'";
    if (t.kind == Tok::kString) what = "string";
    Fail(t.pos, "unexpected " + what);
  }
  void Expect(Tok kind) {
    // At the end of input the message names the missing token, as in "expected ')', got end of
    // expression"; otherwise it names the token found.
    if (Cur().kind != kind) {
      if (Cur().kind == Tok::kEnd)
        Fail(Cur().pos, "expected '" + std::string(TokText(kind)) + "', got end of expression");
      Unexpected();
    }
    Take();
  }

  std::unique_ptr<Node> Make(Op op, Position pos, std::vector<std::unique_ptr<Node>> kids = {}) {
    auto n = std::make_unique<Node>();
    n->op = op;
    n->pos = pos;
    // The depth must be taken before `kids` is moved away. Checking it here catches left-leaning
    // chains such as "a + b + c + ...", which the loop in Expr grows without recursing, so that
    // Enter does not see them. Recursive walks like StartOf, and the destruction of the tree, go
    // as deep as this limit allows.
    for (const auto& k : kids)
      n->depth = std::max(n->depth, k->depth + 1);
    if (n->depth > kMaxNesting)
      Fail(pos, "expression nests deeper than " + std::to_string(kMaxNesting) + " levels");
    n->kids = std::move(kids);
    return n;
  }
  template <typename... K>
  std::unique_ptr<Node> Make(Op op, Position pos, std::unique_ptr<Node> a, K... more) {
    // The vector is filled one by one because an initializer list cannot hold move-only pointers.
    // The order of the arguments becomes the order of the kids.
    std::vector<std::unique_ptr<Node>> kids;
    kids.push_back(std::move(a));
    (kids.push_back(std::move(more)), ...);
    return Make(op, pos, std::move(kids));
  }

  // Bounds the parser's own recursion, which parentheses and prefixes deepen without
  // adding tree levels.
  struct Enter {
    explicit Enter(Parser& p) : p(p) {
      // If this throws, the destructor does not run and the count stays raised, which does not
      // matter because the error abandons the whole parse.
      if (++p.recursion_ > kMaxNesting)
        p.Fail(p.Cur().pos,
               "expression nests deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    ~Enter() { --p.recursion_; }
    Parser& p;
  };

  // Reads an expression made of operators at `min_level` or tighter and leaves a looser one to the
  // caller. In "1 + 2 * 3" the right side of "+" is read from kProductLevel up, so it takes "2 *
  // 3" whole.
  std::unique_ptr<Node> Expr(int min_level) {
    Enter guard(*this);
    auto left = Unary();
    for (;;) {
      const Token& t = Cur();
      if (t.kind == Tok::kQuestion) {
        // An operand leaves "?" to the outermost call, so "a + b ? c : d" tests the sum and not
        // just b.
        if (min_level > kCondLevel) return left;
        Position pos = Take().pos;
        auto yes = Expr(kCondLevel);
        Expect(Tok::kColon);
        // Reading the last branch at the lowest level groups to the right: "a ? b : c ? d : e" is
        // "a ? b : (c ? d : e)".
        auto no = Expr(kCondLevel);
        return Make(Op::kCond, pos, std::move(left), std::move(yes), std::move(no));
      }
      auto infix = InfixOf(t.kind);
      if (!infix || infix->level < min_level) return left;
      Position pos = Take().pos;
      if (infix->op == Op::kNotIn) {
        if (Cur().kind != Tok::kIn) Unexpected();
        Take();
      }
      auto right = Expr(infix->level + 1);
      left = Make(infix->op, pos, std::move(left), std::move(right));
    }
  }

  // Prefixes bind tighter than every infix operator but looser than postfixes: "not a in b" is
  // "(not a) in b", and "-a.b" negates the member.
  std::unique_ptr<Node> Unary() {
    const Token& t = Cur();
    Op op;
    switch (t.kind) {
      case Tok::kBang:
      case Tok::kNot:
        op = Op::kNot;
        break;
      case Tok::kMinus:
        op = Op::kNeg;
        break;
      case Tok::kPlus:
        op = Op::kPlus;
        break;
      default:
        return Postfix(Primary());
    }
    Position pos = Take().pos;
    // The least int is written as a negated literal whose magnitude alone does not fit.
    if (op == Op::kNeg && Cur().kind == Tok::kInt && !IsPostfix(Next().kind)) {
      // A literal with a postfix is left to the general path, so the minus applies to the result
      // of the postfix. The magnitude 2^63 gets its own case because negating it as a signed int
      // would overflow.
      const Token& lit = Take();
      auto n = Make(Op::kConst, pos);
      n->constant = lit.int_value == std::uint64_t{1} << 63
                        ? Value(std::numeric_limits<std::int64_t>::min())
                        : Value(-static_cast<std::int64_t>(lit.int_value));
      return n;
    }
    // A run of prefixes such as "!!!!x" recurses here without passing through Expr, so it has to
    // be counted as well.
    Enter guard(*this);
    return Make(op, pos, Unary());
  }

  static bool IsPostfix(Tok kind) {
    return kind == Tok::kDot || kind == Tok::kQuestionDot || kind == Tok::kLBracket ||
           kind == Tok::kLParen;
  }

  std::unique_ptr<Node> Postfix(std::unique_ptr<Node> left) {
    for (;;) {
      const Token& t = Cur();
      if (t.kind == Tok::kDot || t.kind == Tok::kQuestionDot) {
        bool optional = t.kind == Tok::kQuestionDot;
        Take();
        if (optional && Cur().kind == Tok::kLBracket) {
          left = Index(std::move(left), true);
          continue;
        }
        // Keywords are accepted after the dot, so "a.contains" is a member and not an operator.
        if (!IsWord(Cur().kind)) Unexpected();
        const Token& field = Take();
        left = Make(Op::kMember, field.pos, std::move(left));
        left->name = field.text;
        left->symbol = Name(field.text);
        left->optional = optional;
      } else if (t.kind == Tok::kLBracket) {
        left = Index(std::move(left), false);
      } else if (t.kind == Tok::kLParen) {
        Position pos = Take().pos;
        std::vector<std::unique_ptr<Node>> kids;
        // The name and position must be read before `left` is moved into the kids. Only a call of
        // a plain name gets a name and the callee's position; "a.f(x)" has an empty name and the
        // position of its parenthesis. Kid 0 is the callee and the arguments follow.
        std::string name = left->op == Op::kName ? left->name : std::string();
        Position callee_pos = left->pos;
        kids.push_back(std::move(left));
        Items(Tok::kRParen, [&] { kids.push_back(Expr(kCondLevel)); });
        left = Make(Op::kCall, name.empty() ? pos : callee_pos, std::move(kids));
        left->name = std::move(name);
      } else {
        return left;
      }
    }
  }

  // The cursor must be on the "["; for "a?.[0]" Postfix has already taken the "?.".
  std::unique_ptr<Node> Index(std::unique_ptr<Node> left, bool optional) {
    Position pos = Take().pos;
    auto index = Expr(kCondLevel);
    Expect(Tok::kRBracket);
    auto n = Make(Op::kIndex, pos, std::move(left), std::move(index));
    n->optional = optional;
    return n;
  }

  // Comma-separated items up to `close`, a trailing comma allowed.
  template <typename F>
  void Items(Tok close, F&& item) {
    // `item` must take a token or throw, or this loop would not end. At the end of input it
    // throws, and so it does for a comma with no item before it.
    while (Cur().kind != close) {
      item();
      if (Cur().kind == Tok::kComma) {
        Take();
      } else if (Cur().kind != close) {
        Unexpected();
      }
    }
    Take();
  }

  std::unique_ptr<Node> Primary() {
    const Token& t = Cur();
    switch (t.kind) {
      case Tok::kInt: {
        Take();
        // Without a minus directly before it, 2^63 has no int value; 9223372036854775807 is the
        // largest accepted.
        if (t.int_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          Fail(t.pos, "integer literal " + t.text + " does not fit in 64 bits");
        auto n = Make(Op::kConst, t.pos);
        n->constant = Value(static_cast<std::int64_t>(t.int_value));
        return n;
      }
      case Tok::kFloat: {
        Take();
        auto n = Make(Op::kConst, t.pos);
        n->constant = Value(t.float_value);
        return n;
      }
      case Tok::kString: {
        Take();
        auto n = Make(Op::kConst, t.pos);
        n->constant = Value(t.text);
        return n;
      }
      case Tok::kTrue:
      case Tok::kFalse: {
        Take();
        auto n = Make(Op::kConst, t.pos);
        n->constant = Value(t.kind == Tok::kTrue);
        return n;
      }
      case Tok::kNil:
        // The constant is left as the new node has it, and that stands for nil.
        return Make(Op::kConst, Take().pos);
      case Tok::kIdent: {
        Take();
        auto n = Make(Op::kName, t.pos);
        n->name = t.text;
        n->symbol = Name(t.text);
        return n;
      }
      case Tok::kLParen: {
        Take();
        auto inner = Expr(kCondLevel);
        Expect(Tok::kRParen);
        // Parentheses leave no node behind: "(f)(x)" gives the same tree as "f(x)", and only the
        // recursion count sees them.
        return inner;
      }
      case Tok::kLBracket: {
        Position pos = Take().pos;
        std::vector<std::unique_ptr<Node>> kids;
        Items(Tok::kRBracket, [&] { kids.push_back(Expr(kCondLevel)); });
        return Make(Op::kList, pos, std::move(kids));
      }
      case Tok::kLBrace: {
        Position pos = Take().pos;
        std::vector<std::unique_ptr<Node>> kids;
        // The kids alternate key, value, key, value. A bare word is a text key, so {a: 1} has the
        // key "a", while {(a): 1} computes the key from the expression. Repeated keys are not
        // looked for here.
        Items(Tok::kRBrace, [&] {
          const Token& k = Cur();
          if (k.kind == Tok::kString || IsWord(k.kind)) {
            Take();
            auto key = Make(Op::kConst, k.pos);
            key->constant = Value(k.text);
            kids.push_back(std::move(key));
          } else if (k.kind == Tok::kLParen) {
            Take();
            kids.push_back(Expr(kCondLevel));
            Expect(Tok::kRParen);
          } else {
            Unexpected();
          }
          Expect(Tok::kColon);
          kids.push_back(Expr(kCondLevel));
        });
        return Make(Op::kMap, pos, std::move(kids));
      }
      default:
        Unexpected();
    }
  }

  // Held by reference, so the tokens must outlive the parser; references from Cur and Take stay
  // valid after the cursor moves.
  const std::vector<Token>& toks_;
  std::size_t at_ = 0;
  int recursion_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<Node>> Parse(const std::vector<Token>& tokens) {
  try {
    return Parser(tokens).Program();
  } catch (ParseError& e) {
    // The exception is caught by non-const reference so that its error can be moved out.
    return std::move(e.error);
  }
}

// Infix, member and index nodes carry a position inside their text, so the walk follows the first
// kid to the leftmost operand. For "a.b + c" it goes from "+" at column 5 over "b" at 3 to "a" at
// 1. Parentheses are not in the tree: "(a + b) * c" gives the position of a. The range test relies
// on the order of the Op values.
Position StartOf(const Node& n) {
  bool left_operand = (n.op >= Op::kAdd && n.op <= Op::kCond) || n.op == Op::kMember ||
                      n.op == Op::kIndex || n.op == Op::kCall;
  return left_operand ? StartOf(*n.kids[0]) : n.pos;
}

// Gives one spelling per operator, so "not" comes back as "!" and "or" as "||". Nodes that are not
// operators, such as constants and calls, give an empty text.
std::string_view OpText(Op op) {
  switch (op) {
    case Op::kNot:
      return "!";
    case Op::kNeg:
      return "-";
    case Op::kPlus:
      return "+";
    case Op::kAdd:
      return "+";
    case Op::kSub:
      return "-";
    case Op::kMul:
      return "*";
    case Op::kDiv:
      return "/";
    case Op::kMod:
      return "%";
    case Op::kEq:
      return "==";
    case Op::kNe:
      return "!=";
    case Op::kLt:
      return "<";
    case Op::kLe:
      return "<=";
    case Op::kGt:
      return ">";
    case Op::kGe:
      return ">=";
    case Op::kIn:
      return "in";
    case Op::kNotIn:
      return "not in";
    case Op::kContains:
      return "contains";
    case Op::kStartsWith:
      return "startsWith";
    case Op::kEndsWith:
      return "endsWith";
    case Op::kMatches:
      return "matches";
    case Op::kAnd:
      return "&&";
    case Op::kOr:
      return "||";
    case Op::kCoalesce:
      return "??";
    case Op::kCond:
      return "?:";
    default:
      return "";
  }
}

}  // namespace platform::expr
