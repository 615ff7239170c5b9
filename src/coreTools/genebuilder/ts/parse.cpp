// A recursive-descent parser with one token of look-ahead and no backtracking. A give-up
// throws GiveUp, which Parse catches to build the raw form; the reason texts help whoever
// debugs the parser and are shown to no one.
#include "coreTools/genebuilder/ts/parse.h"

#include <algorithm>
#include <string>
#include <utility>

#include "coreTools/genebuilder/ts/lexer.h"

namespace genebuilder::ts {
namespace {

// Thrown from any depth of the recursion; unwinding frees the nodes built so far, since each is
// owned by a Ptr.
struct GiveUp {
  std::string reason;
};

template <class T>
Ptr<T> Make() {
  return std::make_unique<T>();
}

Ptr<Identifier> MakeIdentifier(std::string text) {
  auto id = Make<Identifier>();
  id->text = std::move(text);
  return id;
}

Ptr<StringLiteral> MakeString(Token t) {
  auto s = Make<StringLiteral>();
  s->text = std::move(t.text);
  s->quote = t.quote;
  return s;
}

// Each parsing function expects current_ on the token its construct starts with and returns with
// current_ on the first token after the construct. A caller can therefore decide what comes next
// by looking at current_ alone. One Parser serves one source, whose text must outlive it because
// the lexer holds a view.
class Parser {
 public:
  explicit Parser(std::string_view source) : lex_(source) {}

  Ptr<SourceFile> ParseSourceFile() {
    // Loads the first token, so the loop below has something to test; comments at the top of the
    // source land in their slots here.
    Advance();
    auto file = Make<SourceFile>();
    while (current_.kind != Kind::Eof)
      file->statements.push_back(ParseStatement());
    return file;
  }

 private:
  // Counts one level of a construct that can nest, for the lifetime of the guard.
  class Nesting {
   public:
    explicit Nesting(Parser& p) : p_(p) {
      // With a limit of 256 the 257th open level gives up. The destructor does not run when its
      // constructor throws, so depth_ stays one too high, which has no effect because the same
      // throw discards the Parser.
      if (++p_.depth_ > kMaxNesting) p_.Fail("nesting deeper than " + std::to_string(kMaxNesting));
    }
    ~Nesting() { --p_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Parser& p_;
  };

  [[noreturn]] void Fail(std::string reason) { throw GiveUp{std::move(reason)}; }
  [[noreturn]] void Unexpected() { Fail("unexpected token " + String(current_.kind)); }

  // Comments only fill the two slots, so `current_` is never one. A run of standalone
  // comments is kept whole, so printing the tree again loses none of them.
  void Advance() {
    for (;;) {
      current_ = lex_.Next();
      if (current_.kind == Kind::Comment) {
        // Text waits here until a node takes it. Each further comment is joined with a line feed,
        // even an empty one, which then shows as an empty line.
        leading_ = leading_.empty() ? std::move(current_.text) : leading_ + "\n" + current_.text;
      } else if (current_.kind == Kind::LineComment) {
        // There is room for one trailing comment: a later one replaces an earlier one that no
        // member has taken.
        trailing_ = std::move(current_.text);
      } else {
        return;
      }
    }
  }

  Token Eat(Kind kind) {
    if (current_.kind != kind) {
      Fail("expected kind " + String(kind) + ", got " + String(current_.kind));
    }
    // The token is moved out first because Advance overwrites current_. Advance also reads up to
    // the next token, so comments that follow the eaten token are already in their slots when Eat
    // returns.
    Token t = std::move(current_);
    Advance();
    return t;
  }

  Ptr<Identifier> EatIdentifier() { return MakeIdentifier(Eat(Kind::Ident).text); }

  // To the lexer a keyword is an ordinary identifier. It counts as a keyword only where a caller
  // asks for it, so "const type = from;" parses with both words as names.
  bool IsKeyword(std::string_view keyword) const {
    return current_.kind == Kind::Ident && current_.text == keyword;
  }

  void SkipSemicolon() {
    if (current_.kind == Kind::Semicolon) Advance();
  }

  // Taking a comment empties its slot, so no second node can receive the same text.
  std::string TakeLeading() { return std::exchange(leading_, {}); }
  std::string TakeTrailing() { return std::exchange(trailing_, {}); }

  Ptr<Stmt> ParseStatement() {
    // The kinds are known to differ, so this Eat always throws, with the expected kind in its
    // reason.
    if (current_.kind != Kind::Ident) Eat(Kind::Ident);
    // Repeated "export" words are accepted. After them only "*" or a word that starts a
    // declaration can follow, so "export { a };" gives up.
    while (IsKeyword("export")) {
      Advance();
      if (current_.kind == Kind::Star) return ParseExportAllDeclaration();
      if (current_.kind != Kind::Ident) Eat(Kind::Ident);
    }
    // This refers to the live token, so no Advance may come before the comparisons. Each branch
    // returns at once, and the declaration function then moves past the word itself.
    const std::string& word = current_.text;
    if (word == "import") return ParseImportDeclaration();
    if (word == "const") return ParseVariableStatement();
    if (word == "type") return ParseTypeAliasDeclaration();
    if (word == "enum") return ParseEnumDeclaration();
    if (word == "interface") return ParseInterfaceDeclaration();
    if (word == "namespace") return ParseModuleDeclaration();
    Unexpected();
  }

  Ptr<Stmt> ParseExportAllDeclaration() {
    Advance();  // "*"
    if (!IsKeyword("from")) Fail("expected 'from' after export '*', got " + String(current_.kind));
    Advance();
    auto decl = Make<ExportAllDeclaration>();
    decl->leading_comment = TakeLeading();
    decl->module_specifier = MakeString(Eat(Kind::String));
    SkipSemicolon();
    return decl;
  }

  Ptr<Stmt> ParseImportDeclaration() {
    Advance();  // "import"
    auto decl = Make<ImportDeclaration>();
    // Taken right after the keyword, while leading_ holds the comments above the statement. Left
    // until later, standalone comments from inside the statement would be joined to them. The
    // other declarations follow the same order.
    decl->leading_comment = TakeLeading();
    // A string straight after the keyword means an import without bindings, as in "import 'x'",
    // and leaves clause null.
    if (current_.kind != Kind::String) {
      decl->clause = ParseImportClause();
      if (!IsKeyword("from")) Fail("expected 'from', got " + String(current_.kind));
      Advance();
    }
    decl->module_specifier = MakeString(Eat(Kind::String));
    SkipSemicolon();
    return decl;
  }

  Ptr<ImportClause> ParseImportClause() {
    auto clause = Make<ImportClause>();
    if (current_.kind == Kind::Star) {
      clause->named_bindings = ParseNamespaceImport();
    } else if (current_.kind == Kind::LeftBrace) {
      clause->named_bindings = ParseNamedImports();
    } else {
      clause->name = EatIdentifier();
      // A default import may be followed by one further binding form, either "* as ns" or a list
      // in braces, never both.
      if (current_.kind == Kind::Comma) {
        Advance();
        if (current_.kind == Kind::Star) {
          clause->named_bindings = ParseNamespaceImport();
        } else if (current_.kind == Kind::LeftBrace) {
          clause->named_bindings = ParseNamedImports();
        } else {
          Fail("unexpected token after default import: " + String(current_.kind));
        }
      }
    }
    return clause;
  }

  Ptr<NamespaceImport> ParseNamespaceImport() {
    Advance();  // "*"
    if (!IsKeyword("as")) Fail("expected 'as' after '*', got " + String(current_.kind));
    Advance();
    auto ns = Make<NamespaceImport>();
    ns->name = EatIdentifier();
    return ns;
  }

  Ptr<NamedImports> ParseNamedImports() {
    Eat(Kind::LeftBrace);
    auto named = Make<NamedImports>();
    while (current_.kind != Kind::RightBrace) {
      auto spec = Make<ImportSpecifier>();
      spec->name = EatIdentifier();
      if (IsKeyword("as")) {
        Advance();
        // For "{a as b}" name first holds a. EatIdentifier reads b, exchange stores it in name and
        // hands back a, so property_name is the exported name and name the local one.
        spec->property_name = std::exchange(spec->name, EatIdentifier());
      }
      named->elements.push_back(std::move(spec));
      // Without a comma the list must close here. After a comma the loop condition is tested
      // again, which is what admits a trailing comma.
      if (current_.kind == Kind::RightBrace) break;
      if (current_.kind != Kind::Comma) {
        Fail("unexpected token in named imports: " + String(current_.kind));
      }
      Advance();
    }
    Eat(Kind::RightBrace);
    return named;
  }

  Ptr<Stmt> ParseVariableStatement() {
    Advance();  // "const"
    auto stmt = Make<VariableStatement>();
    stmt->leading_comment = TakeLeading();
    stmt->declaration_list = Make<VariableDeclarationList>();
    for (;;) {
      stmt->declaration_list->declarations.push_back(ParseVariableDeclaration());
      if (current_.kind != Kind::Comma) break;
      Advance();
    }
    // Required here, while imports, type aliases and signatures may leave it out: "const a = 1" at
    // the end of a source ends in the raw form.
    Eat(Kind::Semicolon);
    return stmt;
  }

  Ptr<VariableDeclaration> ParseVariableDeclaration() {
    auto decl = Make<VariableDeclaration>();
    decl->name = EatIdentifier();
    if (current_.kind == Kind::Colon) {
      Advance();
      decl->type = ParseType();
    }
    // Type and initialiser are both optional, so the c in "const a_1b = 1, c;" is a declaration
    // with a name only.
    if (current_.kind == Kind::Equals) {
      Advance();
      decl->initializer = ParseInitializer();
    }
    return decl;
  }

  Ptr<Stmt> ParseTypeAliasDeclaration() {
    Advance();  // "type"
    auto decl = Make<TypeAliasDeclaration>();
    decl->leading_comment = TakeLeading();
    decl->name = EatIdentifier();
    Eat(Kind::Equals);
    decl->type = ParseType();
    SkipSemicolon();
    return decl;
  }

  Ptr<Stmt> ParseEnumDeclaration() {
    Advance();  // "enum"
    auto decl = Make<EnumDeclaration>();
    decl->leading_comment = TakeLeading();
    decl->name = EatIdentifier();
    Eat(Kind::LeftBrace);
    while (current_.kind != Kind::RightBrace) {
      auto member = Make<EnumMember>();
      member->name = EatIdentifier();
      // The comments above the member were read when its name became current_. Taking them after
      // the name adds standalone comments that stand between the name and the token after it.
      member->leading_comment = TakeLeading();
      if (current_.kind == Kind::Equals) {
        Advance();
        member->initializer = ParseInitializer();
      }
      decl->members.push_back(std::move(member));
      if (current_.kind == Kind::RightBrace) break;
      if (current_.kind != Kind::Comma) Unexpected();
      Advance();
    }
    Eat(Kind::RightBrace);
    return decl;
  }

  Ptr<Stmt> ParseInterfaceDeclaration() {
    Advance();  // "interface"
    auto decl = Make<InterfaceDeclaration>();
    decl->leading_comment = TakeLeading();
    decl->name = EatIdentifier();
    // Type parameters are bare names. In "I<T extends U>" the word "extends" is neither a comma
    // nor ">", so the Eat below gives up.
    if (current_.kind == Kind::Less) {
      Advance();
      for (;;) {
        auto param = Make<TypeParameter>();
        param->name = EatIdentifier();
        decl->type_parameters.push_back(std::move(param));
        if (current_.kind != Kind::Comma) break;
        Advance();
      }
      Eat(Kind::Greater);
    }
    if (IsKeyword("extends")) {
      Advance();
      for (;;) {
        auto base = Make<ExpressionWithTypeArguments>();
        base->expression = EatIdentifier();
        // Each base gets a clause of its own: "extends A, B" gives two clauses with one type each,
        // not one clause with two.
        auto clause = Make<HeritageClause>();
        clause->types.push_back(std::move(base));
        decl->heritage_clauses.push_back(std::move(clause));
        if (current_.kind != Kind::Comma) break;
        Advance();
      }
    }
    Eat(Kind::LeftBrace);
    // The loop needs no test for the end of the source: there ParseSignature meets Eof and throws,
    // so an unclosed body cannot loop forever.
    while (current_.kind != Kind::RightBrace)
      decl->members.push_back(ParseSignature());
    Eat(Kind::RightBrace);
    return decl;
  }

  Ptr<Stmt> ParseModuleDeclaration() {
    // Namespaces, types and initialisers share depth_, so a type inside three namespaces starts at
    // level four.
    const Nesting nesting(*this);
    Advance();  // "namespace"
    auto decl = Make<ModuleDeclaration>();
    decl->leading_comment = TakeLeading();
    decl->name = EatIdentifier();
    Eat(Kind::LeftBrace);
    decl->body = Make<ModuleBlock>();
    while (current_.kind != Kind::RightBrace)
      decl->body->statements.push_back(ParseStatement());
    Eat(Kind::RightBrace);
    return decl;
  }

  Ptr<Signature> ParseSignature() {
    if (current_.kind == Kind::Ident) return ParsePropertySignature();
    if (current_.kind == Kind::LeftBracket) return ParseIndexSignature();
    Unexpected();
  }

  Ptr<Signature> ParsePropertySignature() {
    auto prop = Make<PropertySignature>();
    prop->leading_comment = TakeLeading();
    // The tree has no place for the modifier: dropping it would change what the file
    // means once printed again, so such a source stays raw.
    if (IsKeyword("readonly")) Fail("readonly members are kept in raw form");
    prop->name = EatIdentifier();
    if (current_.kind == Kind::Question) {
      Advance();
      prop->question_token = true;
    }
    Eat(Kind::Colon);
    prop->type = ParseType();
    SkipSemicolon();
    // The step over the semicolon, or over the last token of the type when there is none, has
    // already read the rest of the line. For "a: string; // trail" the slot holds "trail" by now.
    // Taken any earlier, it would miss that comment.
    prop->trailing_comment = TakeTrailing();
    return prop;
  }

  Ptr<Signature> ParseIndexSignature() {
    auto sig = Make<IndexSignature>();
    sig->leading_comment = TakeLeading();
    Eat(Kind::LeftBracket);
    while (current_.kind != Kind::RightBracket) {
      auto param = Make<Parameter>();
      param->name = EatIdentifier();
      Eat(Kind::Colon);
      param->type = ParseType();
      sig->parameters.push_back(std::move(param));
    }
    // A trailing comment read up to the closing bracket is dropped, or a later property would take
    // it as its own.
    trailing_.clear();
    Eat(Kind::RightBracket);
    Eat(Kind::Colon);
    sig->type = ParseType();
    SkipSemicolon();
    return sig;
  }

  // One element, or two or more joined by "|".
  Ptr<Type> ParseType() {
    const Nesting nesting(*this);
    Ptr<Type> first = ParseTypeCheckArray();
    // A single element is returned as it is, so a UnionType has at least two parts. "A | B | C"
    // becomes one flat node with three, which costs no extra nesting.
    if (current_.kind != Kind::Pipe) return first;
    auto u = Make<UnionType>();
    u->types.push_back(std::move(first));
    while (current_.kind == Kind::Pipe) {
      Advance();
      u->types.push_back(ParseTypeCheckArray());
    }
    return u;
  }

  Ptr<Type> ParseTypeCheckArray() {
    Ptr<Type> primary = ParseTypeInner();
    // One "[]" pair at most: "string[][]" leaves the second "[" to the caller, while
    // "(string[])[]" works through the parentheses. A "[" after a plain type is always read as an
    // array, so an index signature that follows "b: i32" needs a semicolon before it.
    if (current_.kind != Kind::LeftBracket) return primary;
    Advance();
    Eat(Kind::RightBracket);
    auto array = Make<ArrayType>();
    array->element_type = std::move(primary);
    return array;
  }

  Ptr<Type> ParseTypeInner() {
    switch (current_.kind) {
      case Kind::Ident:
        return ParseTypeReference();
      case Kind::Number: {
        auto lit = Make<LiteralType>();
        auto num = Make<NumericLiteral>();
        num->text = Eat(Kind::Number).text;
        lit->literal = std::move(num);
        return lit;
      }
      case Kind::String: {
        auto lit = Make<LiteralType>();
        lit->literal = MakeString(Eat(Kind::String));
        return lit;
      }
      case Kind::LeftParen: {
        Advance();
        // Parentheses stay in the tree as a node, which keeps "(A | B)[]" distinct from "A | B[]".
        auto paren = Make<ParenthesizedType>();
        paren->type = ParseType();
        Eat(Kind::RightParen);
        return paren;
      }
      case Kind::LeftBracket: {
        Advance();
        auto tuple = Make<TupleType>();
        // The first element is read without a test and one more after each comma, so "[]" and
        // "[A,]" both end in Unexpected.
        tuple->elements.push_back(ParseType());
        while (current_.kind == Kind::Comma) {
          Advance();
          tuple->elements.push_back(ParseType());
        }
        Eat(Kind::RightBracket);
        return tuple;
      }
      case Kind::LeftBrace: {
        Advance();
        auto lit = Make<TypeLiteral>();
        // Each member's type comes back through ParseType, so literals nested in literals are
        // counted there.
        while (current_.kind != Kind::RightBrace)
          lit->members.push_back(ParseSignature());
        Eat(Kind::RightBrace);
        return lit;
      }
      default:
        Unexpected();
    }
  }

  Ptr<Type> ParseTypeReference() {
    auto ref = Make<TypeReference>();
    auto left = EatIdentifier();
    // One dot at most. In "A.B.C" the second dot is left as current_, and no caller accepts it
    // after a type.
    if (current_.kind != Kind::Dot) {
      ref->type_name = std::move(left);
      return ref;
    }
    Advance();
    auto q = Make<QualifiedName>();
    q->left = std::move(left);
    q->right = EatIdentifier();
    ref->type_name = std::move(q);
    return ref;
  }

  Ptr<Expr> ParseInitializer() {
    const Nesting nesting(*this);
    switch (current_.kind) {
      case Kind::Ident: {
        // A bare name used as a value is stored as a TypeReference. For "b.c" or "f()" only the
        // first name is read, and the caller gives up on the "." or "(" that follows.
        auto ref = Make<TypeReference>();
        ref->type_name = EatIdentifier();
        return ref;
      }
      case Kind::Number: {
        auto num = Make<NumericLiteral>();
        num->text = Eat(Kind::Number).text;
        return num;
      }
      case Kind::String:
        return MakeString(Eat(Kind::String));
      case Kind::Minus: {
        Advance();
        auto neg = Make<PrefixUnaryExpression>();
        neg->op = Kind::Minus;
        // The operand is a whole initialiser, so "- -5" nests two prefix nodes. Each sign is one
        // more level, and a long run of them reaches the nesting limit.
        neg->operand = ParseInitializer();
        return neg;
      }
      case Kind::LeftBracket: {
        Advance();
        auto array = Make<ArrayLiteralExpression>();
        while (current_.kind != Kind::RightBracket) {
          array->elements.push_back(ParseInitializer());
          // The comma is optional: "[1 'b' c]" and "[1, 2,]" both parse. A comma with no element
          // before it gives up, because ParseInitializer meets it first.
          if (current_.kind == Kind::Comma) Advance();
        }
        Eat(Kind::RightBracket);
        return array;
      }
      default:
        Unexpected();
    }
  }

  Lexer lex_;
  // The look-ahead token. It may be Illegal, which does no harm until a function tests it and
  // finds no match.
  Token current_;
  // Standalone comments read but not yet taken, joined by line feeds.
  std::string leading_;
  std::string trailing_;
  // Open Nesting guards; back at zero whenever ParseStatement is called from ParseSourceFile.
  int depth_ = 0;
};

// The end of the literal whose opening quote is at `open`, or npos when the line or the
// source ends first.
std::size_t ClosingQuote(std::string_view s, std::size_t open) {
  const char quote = s[open];
  std::size_t q = open + 1;
  while (q < s.size()) {
    const char c = s[q];
    if (c == '\\') {
      // Skips the escaped byte, so in "a\"b" the inner quote does not close the literal. An
      // escaped line feed is skipped too, and a backslash as the last byte takes q past the end,
      // which gives npos.
      q += 2;
    } else if (c == quote) {
      return q;
    } else if (c == '\n' || c == '\r') {
      return std::string_view::npos;
    } else {
      ++q;
    }
  }
  return std::string_view::npos;
}

List<RangedStringLiteral> ExtractStringLiterals(std::string_view s) {
  // Quotes count only in Code. The other two states exist so that an apostrophe in a comment opens
  // no literal.
  enum class State { Code, LineComment, BlockComment };
  List<RangedStringLiteral> out;
  State state = State::Code;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const char next = i + 1 < s.size() ? s[i + 1] : '\0';
    if (state == State::LineComment) {
      if (c == '\n') state = State::Code;
      ++i;
    } else if (state == State::BlockComment) {
      if (c == '*' && next == '/') {
        state = State::Code;
        i += 2;
      } else {
        ++i;
      }
    } else if (c == '/' && (next == '/' || next == '*')) {
      state = next == '/' ? State::LineComment : State::BlockComment;
      i += 2;
    } else if (c == '"' || c == '\'') {
      const std::size_t close = ClosingQuote(s, i);
      if (close == std::string_view::npos) {
        // Only the quote itself is passed over. The scan resumes right behind it, so after the
        // apostrophe in "don't" later literals are still found.
        ++i;
        continue;
      }
      auto lit = Make<RangedStringLiteral>();
      lit->text = std::string(s.substr(i + 1, close - i - 1));
      // Start and end are byte offsets of the text without its quotes, end exclusive. In "x='a';"
      // the quotes stand at 2 and 4, so the range is 3 to 4.
      lit->start = static_cast<std::int64_t>(i + 1);
      lit->end = static_cast<std::int64_t>(close);
      lit->quote = static_cast<unsigned char>(c);
      out.push_back(std::move(lit));
      i = close + 1;
    } else {
      ++i;
    }
  }
  // The scan yields them in order already; the sort keeps the order an invariant.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a->start < b->start; });
  return out;
}

}  // namespace

std::unique_ptr<SourceFile> RawSourceFile(std::string_view source) {
  auto raw = Make<RawStatementWithLiterals>();
  raw->text = std::string(source);
  // The scan runs over the same bytes that text holds, so each range can index raw->text directly.
  raw->literals = ExtractStringLiterals(source);
  auto file = Make<SourceFile>();
  file->statements.push_back(std::move(raw));
  return file;
}

std::unique_ptr<SourceFile> Parse(std::string_view source) {
  // A source of exactly kMaxParsedSize bytes is still parsed; one byte more is not.
  if (source.size() > kMaxParsedSize) return RawSourceFile(source);
  try {
    return Parser(source).ParseSourceFile();
  } catch (const GiveUp&) {
    // Starts again from the full source, so declarations parsed before the give-up appear in the
    // raw text and not as trees. Other exceptions, such as a failed allocation, pass through.
    return RawSourceFile(source);
  }
}

}  // namespace genebuilder::ts
