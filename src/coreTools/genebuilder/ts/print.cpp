/*
 * Writes a syntax tree back as TypeScript text by appending to one string on the way down the
 * tree. ASTToSource makes a fresh Printer, hands it the node, takes the string and settles the
 * line feeds at its end. Statements, types and expressions are dispatched on the node's kind and
 * call one another for their children, with the nesting depth as the only other state. Raw
 * statements bypass this layout: their text is copied, with the usable literal ranges spliced in.
 */
#include "coreTools/genebuilder/ts/print.h"

#include <string_view>

#include "base/text.h"

namespace genebuilder::ts {
namespace {

// Takes carriage returns off the end only; one inside the line stays. The result still points into
// the caller's text, which has to outlive it.
std::string_view TrimCarriageReturns(std::string_view s) {
  while (!s.empty() && s.back() == '\r')
    s.remove_suffix(1);
  return s;
}

// Falls back to a single quote for a value that is neither quote character, such as 0, so a string
// literal still gets a matching pair around it.
char QuoteOf(unsigned char quote) {
  return quote == '"' || quote == '\'' ? static_cast<char>(quote) : '\'';
}

// The content of a literal whose text an edit replaced with a plain value.
std::string EscapeForQuote(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size());
  // Only the enclosing quote gets a backslash: inside single quotes, it's "x" becomes it\'s "x". A
  // backslash in the value is doubled, so that it reads back as itself and not as the start of an
  // escape.
  for (const char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c == quote) out += '\\';
        out += c;
    }
  }
  return out;
}

// An untouched literal still carries the escapes of its source, and escaping it again would double
// its backslashes. Only a dirty one holds a plain value that has to be escaped.
std::string LiteralContent(const std::string& text, unsigned char quote, bool dirty) {
  return dirty ? EscapeForQuote(text, QuoteOf(quote)) : text;
}

// The raw text with each usable edited range put in; ranges out of order, overlapping or
// outside the text are left as the text has them.
std::string ApplyRangedStringLiteralEdits(const RawStatementWithLiterals& raw) {
  const std::string& text = raw.text;
  if (raw.literals.empty()) return text;
  const auto size = static_cast<std::int64_t>(text.size());
  std::string out;
  out.reserve(text.size());
  std::int64_t pos = 0;
  for (const auto& lit : raw.literals) {
    // A range is half-open and covers the content between the quotes, as none are added here. In
    // f('a', "b", 'c'); the first range is 3 to 4, so pos becomes 4 and a second range starting at
    // 2 is skipped. A skip leaves pos alone, so the next append copies the skipped stretch from
    // the original text.
    if (!lit || lit->start < 0 || lit->end < lit->start || lit->end > size || lit->start < pos) {
      continue;
    }
    out.append(text, static_cast<std::size_t>(pos), static_cast<std::size_t>(lit->start - pos));
    out += LiteralContent(lit->text, lit->quote, lit->dirty);
    pos = lit->end;
  }
  // Each range used ends within the text, so pos is at most its size; at exactly that size the
  // append adds nothing instead of throwing.
  out.append(text, static_cast<std::size_t>(pos));
  return out;
}

class Printer {
 public:
  // Moves the text out, so call it once, after printing is done.
  std::string Take() { return std::move(out_); }

  // Accepts a whole file, a namespace body or a single expression. Any node that matches none of
  // the three tests adds nothing, and ASTToSource then returns a lone line feed.
  void PrintNode(const Node& node) {
    if (const auto* file = As<SourceFile>(&node)) {
      PrintStatements(file->statements);
      out_ += '\n';
    } else if (const auto* block = As<ModuleBlock>(&node)) {
      PrintStatements(block->statements);
    } else if (const auto* expr = dynamic_cast<const Expr*>(&node)) {
      PrintExpr(expr);
    }
  }

 private:
  void Indent() { out_.append(static_cast<std::size_t>(depth_), '\t'); }

  void PrintStatements(const List<Stmt>& statements) {
    bool first = true;
    for (const auto& stmt : statements) {
      // The separator goes before each statement but the first, so a list ends without a line feed
      // and the caller has to add the one it needs. No indentation is written here, because raw
      // statements must not get any.
      if (!first) out_ += "\n\n";
      first = false;
      PrintStmt(stmt.get());
    }
  }

  // A comment of several lines is a block, unless a line would close the block early; then
  // it is a run of line comments. Each line loses what reading it back would strip (the
  // blanks and stars that begin a block's line, the spaces after "//"), so a printed file
  // reads back to the same comment.
  void PrintLeadingComment(std::string_view comment) {
    std::string text(base::TrimASCII(comment));
    const bool as_block = text.find("*/") == std::string::npos;
    // A single line is not stripped, so a star that begins it is kept. Stripping can leave
    // nothing, or only one line, which is why both are tested afterwards: "a\n*" shrinks to "a"
    // and is printed as a line comment.
    if (text.find('\n') != std::string::npos) text = StripLines(text, as_block ? " \t*" : " ");
    if (text.empty()) return;
    if (text.find('\n') == std::string::npos) {
      Indent();
      out_ += "// ";
      out_ += text;
      out_ += '\n';
      return;
    }
    if (as_block) {
      Indent();
      out_ += "/**\n";
    }
    // Writes one line per turn and stops once no line feed is left. For "Two\nlines" the first
    // turn finds the feed at 3 and writes "Two", and the second starts at 4 and writes the rest.
    for (std::size_t pos = 0; pos != std::string::npos;) {
      const std::size_t end = text.find('\n', pos);
      Indent();
      out_ += as_block ? " * " : "// ";
      out_.append(text, pos, end == std::string::npos ? end : end - pos);
      out_ += '\n';
      pos = end == std::string::npos ? end : end + 1;
    }
    if (as_block) {
      Indent();
      out_ += " */\n";
    }
  }

  // A trailing comment stays on its member's line: one that spans lines becomes a block,
  // or, when it holds a block's end, one line.
  void PrintTrailingComment(std::string_view comment) {
    std::string text(base::TrimASCII(comment));
    if (text.find("*/") != std::string::npos) {
      for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    } else if (text.find('\n') != std::string::npos) {
      text = StripLines(text, " \t*");
    }
    if (text.empty()) return;
    // Tested again because stripping may have left a single line, which then takes the shorter
    // "//" form. The caller must end the line after it, or the comment would swallow what follows.
    if (text.find('\n') == std::string::npos) {
      out_ += " // ";
      out_ += text;
    } else {
      out_ += " /* ";
      out_ += text;
      out_ += " */";
    }
  }

  // The lines of `text` without the carriage returns that end them and the `strip`
  // characters that begin them, trimmed as a whole.
  static std::string StripLines(std::string_view text, std::string_view strip) {
    std::string out;
    for (std::size_t pos = 0; pos != std::string_view::npos;) {
      const std::size_t end = text.find('\n', pos);
      std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
      // A line made up only of `strip` characters has no beginning to find and becomes empty, but
      // its line feed is kept, so blank lines inside a comment survive. With blanks, tabs and
      // stars to strip, "Two\r\n * lines" gives "Two\nlines".
      const std::size_t begin = line.find_first_not_of(strip);
      if (pos != 0) out += '\n';
      out += TrimCarriageReturns(begin == std::string_view::npos ? std::string_view()
                                                                 : line.substr(begin));
      pos = end == std::string_view::npos ? end : end + 1;
    }
    return std::string(base::TrimASCII(out));
  }

  void PrintName(const Identifier* name) {
    if (name) out_ += name->text;
  }

  // The casts below are unchecked, so node_type must agree with the node's real class. A null
  // statement or a kind without a case adds nothing.
  void PrintStmt(const Stmt* stmt) {
    if (stmt == nullptr) return;
    switch (stmt->node_type) {
      case NodeType::RawStatement:
        // Raw text brings its own layout, so neither Start nor Indent is called for it.
        out_ += static_cast<const RawStatement*>(stmt)->text;
        return;
      case NodeType::RawStatementWithLiterals:
        out_ += ApplyRangedStringLiteralEdits(*static_cast<const RawStatementWithLiterals*>(stmt));
        return;
      case NodeType::ImportDeclaration: {
        const auto* n = static_cast<const ImportDeclaration*>(stmt);
        Start(n->leading_comment);
        out_ += "import ";
        // Without a clause the import names nothing, and "from" has to go too: import 'x'; is the
        // whole statement.
        if (n->clause) {
          PrintImportClause(*n->clause);
          out_ += " from ";
        }
        PrintExpr(n->module_specifier.get());
        out_ += ';';
        return;
      }
      case NodeType::ExportAllDeclaration: {
        const auto* n = static_cast<const ExportAllDeclaration*>(stmt);
        Start(n->leading_comment);
        out_ += "export * from ";
        PrintExpr(n->module_specifier.get());
        out_ += ';';
        return;
      }
      case NodeType::VariableStatement: {
        const auto* n = static_cast<const VariableStatement*>(stmt);
        Start(n->leading_comment);
        out_ += "export const ";
        if (n->declaration_list) PrintVarDeclList(*n->declaration_list);
        out_ += ';';
        return;
      }
      case NodeType::TypeAliasDeclaration: {
        const auto* n = static_cast<const TypeAliasDeclaration*>(stmt);
        Start(n->leading_comment);
        out_ += "export type ";
        PrintName(n->name.get());
        out_ += " = ";
        PrintType(n->type.get());
        out_ += ';';
        return;
      }
      case NodeType::EnumDeclaration:
        return PrintEnum(*static_cast<const EnumDeclaration*>(stmt));
      case NodeType::InterfaceDeclaration:
        return PrintInterface(*static_cast<const InterfaceDeclaration*>(stmt));
      case NodeType::ModuleDeclaration:
        return PrintNamespace(*static_cast<const ModuleDeclaration*>(stmt));
      default:
        return;
    }
  }

  // Begins a declaration or member. The comment indents its own lines and ends with a line feed,
  // so the indentation written after it belongs to the declaration. An empty comment leaves just
  // the indentation.
  void Start(std::string_view leading_comment) {
    PrintLeadingComment(leading_comment);
    Indent();
  }

  void PrintEnum(const EnumDeclaration& n) {
    Start(n.leading_comment);
    out_ += "export enum ";
    PrintName(n.name.get());
    out_ += " {\n";
    ++depth_;
    bool first = true;
    for (const auto& member : n.members) {
      // Skipped before the separator is written, so a null member leaves no stray comma.
      if (!member) continue;
      // The comma closes the previous member's line before this member's comment begins, and the
      // last member gets none. Members A = 1 and B give "\tA = 1,\n\tB".
      if (!first) out_ += ",\n";
      first = false;
      PrintLeadingComment(member->leading_comment);
      Indent();
      PrintName(member->name.get());
      if (member->initializer) {
        out_ += " = ";
        PrintExpr(member->initializer.get());
      }
    }
    --depth_;
    // Ends the last member's line. With no members it gives an empty line between the braces.
    out_ += '\n';
    Indent();
    out_ += '}';
  }

  void PrintInterface(const InterfaceDeclaration& n) {
    Start(n.leading_comment);
    out_ += "export interface ";
    PrintName(n.name.get());
    if (!n.type_parameters.empty()) {
      out_ += '<';
      bool first = true;
      for (const auto& p : n.type_parameters) {
        if (!first) out_ += ", ";
        first = false;
        if (p) PrintName(p->name.get());
      }
      out_ += '>';
    }
    if (!n.heritage_clauses.empty()) {
      // TypeScript allows one "extends" per interface, so the types of several clauses are joined
      // into a single list: a clause with A and one with B print as "extends A, B".
      out_ += " extends ";
      bool first = true;
      for (const auto& clause : n.heritage_clauses) {
        if (!first) out_ += ", ";
        first = false;
        if (clause) PrintHeritageClause(*clause);
      }
    }
    out_ += " {\n";
    // Each member ends its own line, so no line feed is added before the brace, and an empty
    // interface closes on the very next line, unlike an enum or a namespace.
    PrintMembers(n.members);
    Indent();
    out_ += '}';
  }

  void PrintHeritageClause(const HeritageClause& clause) {
    bool first = true;
    for (const auto& t : clause.types) {
      if (!first) out_ += ", ";
      first = false;
      if (t) PrintName(t->expression.get());
    }
  }

  void PrintNamespace(const ModuleDeclaration& n) {
    Start(n.leading_comment);
    out_ += "export namespace ";
    PrintName(n.name.get());
    out_ += " {\n";
    ++depth_;
    // The body is printed one level deeper and stops right after its last statement, so the line
    // feed that follows is needed before the closing brace.
    if (n.body) PrintStatements(n.body->statements);
    --depth_;
    out_ += '\n';
    Indent();
    out_ += '}';
  }

  // Members of an interface or a type literal, one level deeper, each ending its line.
  void PrintMembers(const List<Signature>& members) {
    // Raised here and not by the callers, so nested type literals indent by themselves: each
    // literal inside a property's type goes one level further, and its caller writes the closing
    // brace at the restored depth.
    ++depth_;
    for (const auto& m : members) {
      if (const auto* p = As<PropertySignature>(m.get())) {
        Start(p->leading_comment);
        PrintName(p->name.get());
        if (p->question_token) out_ += '?';
        out_ += ": ";
        PrintType(p->type.get());
        out_ += ';';
        // Comes after the semicolon and before the line feed, because a "//" comment would
        // otherwise take either the semicolon or the next member with it.
        PrintTrailingComment(p->trailing_comment);
        out_ += '\n';
      } else if (const auto* s = As<IndexSignature>(m.get())) {
        Start(s->leading_comment);
        out_ += '[';
        bool first = true;
        for (const auto& param : s->parameters) {
          if (!first) out_ += ", ";
          first = false;
          if (param) PrintParameter(*param);
        }
        out_ += "]: ";
        PrintType(s->type.get());
        out_ += ";\n";
      }
    }
    --depth_;
  }

  void PrintParameter(const Parameter& p) {
    PrintName(p.name.get());
    out_ += ": ";
    PrintType(p.type.get());
  }

  void PrintImportClause(const ImportClause& clause) {
    if (clause.name) {
      out_ += clause.name->text;
      // The comma is needed only between a default name and what follows it, as in "d, * as n".
      if (clause.named_bindings) out_ += ", ";
    }
    if (const auto* named = As<NamedImports>(clause.named_bindings.get())) {
      out_ += '{';
      bool first = true;
      for (const auto& spec : named->elements) {
        if (!spec) continue;
        if (!first) out_ += ", ";
        first = false;
        // property_name is the name in the other module and name the local one, so this order
        // gives "b as c". It is unset when the import is not renamed.
        if (spec->property_name) {
          out_ += spec->property_name->text;
          out_ += " as ";
        }
        PrintName(spec->name.get());
      }
      out_ += '}';
    } else if (const auto* ns = As<NamespaceImport>(clause.named_bindings.get())) {
      out_ += "* as ";
      PrintName(ns->name.get());
    }
  }

  void PrintVarDeclList(const VariableDeclarationList& list) {
    bool first = true;
    for (const auto& decl : list.declarations) {
      if (!first) out_ += ", ";
      first = false;
      if (!decl) continue;
      PrintName(decl->name.get());
      if (decl->type) {
        out_ += ": ";
        PrintType(decl->type.get());
      }
      if (decl->initializer) {
        out_ += " = ";
        PrintExpr(decl->initializer.get());
      }
    }
  }

  // A template because unions and tuples may keep lists of different element types; each element
  // only has to convert to a Node pointer.
  template <class T>
  void PrintTypes(const List<T>& types, std::string_view separator) {
    bool first = true;
    for (const auto& t : types) {
      if (!first) out_ += separator;
      first = false;
      PrintType(t.get());
    }
  }

  // Adds no parentheses by precedence, so the tree must hold a ParenthesizedType where grouping
  // matters. (A | B)[] is an array of a parenthesized union; without that node it would print as A
  // | B[], which is another type.
  void PrintType(const Node* type) {
    if (type == nullptr) return;
    switch (type->node_type) {
      case NodeType::TypeReference:
        return PrintExpr(static_cast<const TypeReference*>(type)->type_name.get());
      case NodeType::LiteralType:
        return PrintExpr(static_cast<const LiteralType*>(type)->literal.get());
      case NodeType::ArrayType:
        PrintType(static_cast<const ArrayType*>(type)->element_type.get());
        out_ += "[]";
        return;
      case NodeType::UnionType:
        return PrintTypes(static_cast<const UnionType*>(type)->types, " | ");
      case NodeType::TupleType:
        out_ += '[';
        PrintTypes(static_cast<const TupleType*>(type)->elements, ", ");
        out_ += ']';
        return;
      case NodeType::ParenthesizedType:
        out_ += '(';
        PrintType(static_cast<const ParenthesizedType*>(type)->type.get());
        out_ += ')';
        return;
      case NodeType::TypeLiteral: {
        const auto& members = static_cast<const TypeLiteral*>(type)->members;
        // Handled apart because the general path would put the closing brace on a line of its own.
        if (members.empty()) {
          out_ += "{}";
          return;
        }
        out_ += "{\n";
        PrintMembers(members);
        Indent();
        out_ += '}';
        return;
      }
      default:
        return;
    }
  }

  void PrintExpr(const Node* expr) {
    if (expr == nullptr) return;
    switch (expr->node_type) {
      case NodeType::Identifier:
        out_ += static_cast<const Identifier*>(expr)->text;
        return;
      case NodeType::QualifiedName: {
        const auto* q = static_cast<const QualifiedName*>(expr);
        PrintName(q->left.get());
        out_ += '.';
        PrintName(q->right.get());
        return;
      }
      case NodeType::NumericLiteral:
        out_ += static_cast<const NumericLiteral*>(expr)->text;
        return;
      case NodeType::StringLiteral: {
        const auto* s = static_cast<const StringLiteral*>(expr);
        // The same fallback is applied to the delimiters and, inside LiteralContent, to the
        // escaping, so the two agree on which quote needs a backslash.
        const char quote = QuoteOf(s->quote);
        out_ += quote;
        out_ += LiteralContent(s->text, s->quote, s->dirty);
        out_ += quote;
        return;
      }
      case NodeType::PrefixUnaryExpression: {
        const auto* p = static_cast<const PrefixUnaryExpression*>(expr);
        if (p->op == Kind::Minus) out_ += '-';
        return PrintExpr(p->operand.get());
      }
      case NodeType::ArrayLiteralExpression:
        out_ += '[';
        PrintArrayElements(static_cast<const ArrayLiteralExpression*>(expr)->elements);
        out_ += ']';
        return;
      // PrintType hands the reference's type_name back to this method. Each round goes down to a
      // child, so the two calls end at an identifier or a qualified name.
      case NodeType::TypeReference:
        return PrintType(expr);
      default:
        return;
    }
  }

  void PrintArrayElements(const List<Expr>& elements) {
    bool first = true;
    for (const auto& e : elements) {
      if (!first) out_ += ", ";
      first = false;
      PrintExpr(e.get());
    }
  }

  std::string out_;
  // Tabs written by Indent. Each increase is paired with a decrease in the same method, so it is
  // back at 0 after a top-level statement.
  int depth_ = 0;
};

}  // namespace

std::string ASTToSource(const Node& node) {
  Printer p;
  p.PrintNode(node);
  std::string out = p.Take();
  // Raw text may end with no line feed or with several, so all are dropped and one is added; an
  // empty tree gives "\n". A carriage return stops the loop, which keeps a final "\r\n" whole.
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  out += '\n';
  return out;
}

}  // namespace genebuilder::ts
