// The Expression block: evaluates one expression of the flow expression
// language against the incoming text message and passes on a copy whose text
// is the result. The expression sees the message's text, labels, extractions
// and token counts, and may call tools, redact and restore personal data,
// convert JSON, read the clock and wait (expression_functions.h).
#pragma once

#include <optional>
#include <string>

#include "flowmanager/blocks/block_base.h"
#include "flowmanager/palette.h"
#include "platform/expr/expr.h"

namespace flowmanager::blocks {

class BlockExpression : public BlockBase {
 public:
  // `program` is none for an empty expression.
  BlockExpression(std::string name, std::string description, ParamsPtr parameters,
                  std::string expression, std::optional<platform::expr::Program> program);

  // Always continues on a Default connection, with the error of a failed
  // evaluation and no message.
  ExecuteResult Execute(const MessagePtr& message) override;
  std::vector<TypeConnection> GetAllowedInputConnections() const override;
  std::vector<TypeConnection> GetAllowedOutputConnections() const override;
  bool IsTriggerBlock() const override { return false; }
  base::Result<std::string> Serialize() const override;
  bool ValidInputConnection(TypeConnection) const override { return true; }
  bool ValidOutputConnection(TypeConnection) const override { return true; }

  const std::string& Expression() const { return expression_; }

 private:
  base::Result<std::string> Evaluate(const std::shared_ptr<LLMFlowMessage>& working) const;

  std::string expression_;
  // Compiled once, shared by every execution (and thread).
  std::optional<platform::expr::Program> program_;
};

// Compiles the expression at once: names nothing defines evaluate to null, and
// a result known to be other than text fails ("failed to compile expression:
// %w"). An empty expression compiles nothing and fails each evaluation.
base::Result<std::shared_ptr<BlockExpression>> NewBlockExpression(const std::string& name,
                                                                  const std::string& description,
                                                                  const std::string& expression,
                                                                  ParamsPtr parameters = nullptr);

// What an Expression block reads of its stored parameters.
struct ExpressionSettings {
  std::string expression;  // "expression"; a value that is no text counts as empty

  // Refused as NewBlockExpression refuses an expression that does not compile.
  static base::Result<ExpressionSettings> FromJson(const base::OrderedJson& parameters);
};

// "expression" from the table (any other kind counts as empty).
base::Result<BlockPtr> NewExpressionBlockFromParams(const std::string& name,
                                                    const std::string& description,
                                                    ParamsPtr parameters);

StudioBlockDefinition ExpressionPaletteEntry();

}  // namespace flowmanager::blocks
