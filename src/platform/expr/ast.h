// The compiled form of a program: an immutable tree, shared by every evaluation.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/expr/expr.h"
#include "platform/expr/regex.h"

namespace platform::expr {

struct Builtin;

enum class Op : std::uint8_t {
  kConst,
  kName,
  kList,
  kMap,  // kids alternate key, value
  kMember,
  kIndex,
  kCall,  // kids[0] the callee, then the arguments
  kNot,
  kNeg,
  kPlus,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kMod,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kIn,
  kNotIn,
  kContains,
  kStartsWith,
  kEndsWith,
  kMatches,
  kAnd,
  kOr,
  kCoalesce,
  kCond,
};

struct Node {
  Op op = Op::kConst;
  Position pos;
  // kConst: the value (literals, and list and map literals made only of constants).
  Value constant;
  // kName: the name; kMember: the field; kCall on a name: the function's name.
  std::string name;
  // kName and kMember: the name resolved when the program was compiled.
  std::optional<Name> symbol;
  // `?.` member or index: null instead of an error when the object is null.
  bool optional = false;
  // kName: a name the run's environment lacks evaluates to null instead of failing.
  bool missing_is_null = false;
  // kCall: the built-in called when the environment has no function of that name.
  const Builtin* builtin = nullptr;
  // kMatches: the pattern when it is a literal, compiled once.
  std::shared_ptr<const Regex> regex;
  Type type;
  int depth = 1;
  std::vector<std::unique_ptr<Node>> kids;
};

std::string_view OpText(Op op);

Program MakeProgram(std::string_view source, std::unique_ptr<Node> root, Type type);

// Where the expression of `n` starts, for errors about an operand as a whole.
Position StartOf(const Node& n);

}  // namespace platform::expr
