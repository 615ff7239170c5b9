/*
 * Evaluates the expression stored in a block against an incoming LLM message and sends the result
 * on as text. The expression is compiled when the block is built, so a syntax error shows up
 * before any run, and Execute just runs the finished program. Each run works on a deep copy that
 * the expression's functions may change; the output is a second copy, made afterwards, with its
 * text replaced. An empty expression gives a block that can be built and saved but fails when run.
 */
#include "flowmanager/blocks/expression_block.h"

#include <exception>
#include <memory>
#include <set>

#include "base/text.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/expression_env.h"
#include "flowmanager/blocks/expression_functions.h"
#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/llm_run.h"
#include "flowmanager/blocks/redaction.h"
#include "flowmanager/flow.h"
#include "flowmanager/preview.h"

namespace flowmanager::blocks {
namespace expr = platform::expr;

namespace {

// Built on the first call and then shared. The block and its palette entry both read this set, so
// the editor and the engine offer the same connections; the same holds for the outputs.
const std::set<TypeConnection>& AllowedInputs() {
  static const std::set<TypeConnection> kinds = {
      ConnectionTypeDefault,        ConnectionTypeLLMMessage,
      ConnectionTypeLLMComplete,    ConnectionTypeErrorLLMContentFilter,
      ConnectionTypeErrorRateLimit, ConnectionTypeErrorInsufficientQuota,
  };
  return kinds;
}

const std::set<TypeConnection>& AllowedOutputs() {
  static const std::set<TypeConnection> kinds = {
      ConnectionTypeDefault,
      ConnectionTypeLLMMessage,
      ConnectionTypeLLMComplete,
      ConnectionTypeErrorLLMMaxTokens,
      ConnectionTypeErrorLLMContentFilter,
      ConnectionTypeErrorLLMGeneric,
      ConnectionTypeErrorRateLimit,
      ConnectionTypeErrorTimeout,
      ConnectionTypeErrorLLMWrongMessageType,
  };
  return kinds;
}

}  // namespace

// Does not check that the program belongs to the text, so both must come from the same expression,
// as NewBlockExpression ensures. The program is empty when the text is.
BlockExpression::BlockExpression(std::string name, std::string description, ParamsPtr parameters,
                                 std::string expression, std::optional<expr::Program> program)
    : BlockBase(std::move(name), std::move(description), BlockTypeExpression, std::move(parameters),
                kExpressionIcon),
      expression_(std::move(expression)),
      program_(std::move(program)) {}

base::Result<std::string> BlockExpression::Evaluate(
    const std::shared_ptr<LLMFlowMessage>& working) const {
  // The case of an empty expression, for which nothing was compiled.
  if (!program_) return base::Error("program is nil");
  expr::Environment env = ExpressionEnvironment(working);
  // Holds the message by shared pointer, so it lives as long as a function keeps the callback; the
  // block is held by a plain pointer and must outlive the callback.
  const auto report = [this, working](const BlockEvent& event) { Report(working, event); };
  // The functions get the same working message as the environment, so labels or values they change
  // are there when Execute copies it.
  for (auto& [name, function] : ExpressionFunctions(report, working))
    env.Set(std::move(name), std::move(function));
  // The evaluator turns what a host function throws into its error; anything
  // that still escapes is this block's fault and ends this run only.
  try {
    // A failed run leaves Evaluate here with the evaluator's error. Any other result is turned
    // into text, whatever its type, which is why the compile-time check need not catch every
    // non-text expression.
    const expr::Value output = TRY(program_->Run(env));
    return expr::TextForm(output);
  } catch (const std::exception& e) {
    return base::Error(std::string("expression panic: ") + e.what());
  }
}

// Cancelled, a run returns its input untouched and reports nothing. A failed run returns no
// message, with the reason in the status. Otherwise the result is a new message, and the input
// stays as it was.
ExecuteResult BlockExpression::Execute(const MessagePtr& message) {
  if (ShouldStopForCanceledFlow(message)) return {message, ConnectionTypeDefault, base::Ok()};
  Report(message, BlockStarted{"EXPRESSION"});
  // The cast also gives null for a null message, which is why the error text has to handle both
  // cases.
  if (dynamic_cast<const LLMFlowMessage*>(message.get()) == nullptr) {
    return {nullptr, ConnectionTypeDefault,
            base::Error("invalid message type for LLM Expression block: " +
                        (message != nullptr ? TypeNameOf(*message) : "<nil>"))};
  }
  // The static cast relies on the type check above and on DeepCopy keeping the type.
  auto working = std::static_pointer_cast<LLMFlowMessage>(message->DeepCopy());

  auto result = Evaluate(working);
  if (!result.ok()) {
    // The event carries the bare error, while the returned one is wrapped with the block's name.
    // Report comes first because the wrapping moves the error out of the result.
    Report(message, BlockFailed{result.error()});
    return {nullptr, ConnectionTypeDefault,
            base::Error::Wrap("error executing expression in block " + GetName(),
                              std::move(result).error())};
  }
  // Refers into `result`, which must therefore stay unmoved until the end of the run.
  const std::string& text = *result;
  // Copied after the evaluation, not before, so that what the functions changed is carried along.
  auto output = std::static_pointer_cast<LLMFlowMessage>(working->DeepCopy());
  output->llm_payload.message = text;
  output->llm_payload.reason = "Expression Evaluated";
  output->SetLabels(working->labels);
  // With no map on the working message this stores an empty Value under the key instead of leaving
  // the key out.
  output->KVSet(std::string(kRedactionMapKey),
                working->KVGet(std::string(kRedactionMapKey)).value_or(Value()));
  Report(output, ExpressionEvaluated{text});
  // The history gets the working copy as the expression left it, with its text still in place, not
  // the message that came in.
  output->AddHistory(working);

  EmitFinish(*this, output, ConnectionTypeLLMComplete);
  return {output, ConnectionTypeDefault, base::Ok()};
}

std::vector<TypeConnection> BlockExpression::GetAllowedInputConnections() const {
  return OrderedConnectionsFromMap(AllowedInputs());
}

std::vector<TypeConnection> BlockExpression::GetAllowedOutputConnections() const {
  return OrderedConnectionsFromMap(AllowedOutputs());
}

// Writes the expression even when it is empty. The compiled program is not saved; it is made anew
// from the text when the block is loaded.
base::Result<std::string> BlockExpression::Serialize() const {
  base::OrderedJson out = RecordJson();
  out["expression"] = expression_;
  out["avatar"] = GetAvatar();
  return base::ToJsonText(out);
}

namespace {

// Nothing when the expression is empty.
base::Result<std::optional<expr::Program>> CompileExpression(const std::string& expression) {
  // Stays empty for an empty expression, which counts as success here so that an unfinished block
  // can still be saved.
  std::optional<expr::Program> program;
  if (!expression.empty()) {
    // Nothing is declared: every name's type is known only at run time, so
    // only a result fixed at compile time (a comparison, a number) can fail
    // the text check here.
    expr::CompileOptions options;
    options.allow_undefined = true;
    options.expect = expr::Type::Tag::kString;
    auto compiled = expr::Compile(expression, options);
    if (!compiled.ok()) {
      return base::Error::Wrap("failed to compile expression", std::move(compiled).error());
    }
    program = std::move(compiled).value();
  }
  return program;
}

// A missing entry or one that is not text gives the empty text, and so a block without a program.
std::string ExpressionText(const ValueMap* parameters) {
  const Value* source = Find(parameters, "expression");
  const std::string* text = source != nullptr ? source->get_if<std::string>() : nullptr;
  return text != nullptr ? *text : "";
}

}  // namespace

base::Result<std::shared_ptr<BlockExpression>> NewBlockExpression(const std::string& name,
                                                                  const std::string& description,
                                                                  const std::string& expression,
                                                                  ParamsPtr parameters) {
  // Compiled before the block exists, so a bad expression returns its error and no half-built
  // block.
  auto program = TRY(CompileExpression(expression));
  return std::make_shared<BlockExpression>(name, description, std::move(parameters), expression,
                                           std::move(program));
}

base::Result<ExpressionSettings> ExpressionSettings::FromJson(const base::OrderedJson& parameters) {
  ExpressionSettings settings;
  // Using end() for anything but an object lets one test below cover both a wrong kind and a
  // missing member.
  const auto source = parameters.is_object() ? parameters.find("expression") : parameters.end();
  if (source != parameters.end() && source->is_string()) {
    settings.expression = source->get<std::string>();
  }
  // Compiles just to check the text and drops the program; building the block compiles it again.
  TRY(CompileExpression(settings.expression));
  return settings;
}

base::Result<BlockPtr> NewExpressionBlockFromParams(const std::string& name,
                                                    const std::string& description,
                                                    ParamsPtr parameters) {
  // Taken as a copy, because the parameters are moved into the block in the next statement.
  const std::string expression = ExpressionText(parameters.get());
  return BlockPtr(TRY(NewBlockExpression(name, description, expression, std::move(parameters))));
}

StudioBlockDefinition ExpressionPaletteEntry() {
  StudioBlockDefinition entry;
  entry.type = "expression";
  entry.label = "Expression";
  entry.description = "Expression node";
  // The field named "expression" must keep that name: it is the key ExpressionText and FromJson
  // look up.
  entry.node_template = StudioBlockTemplate{
      .class_name = "expression-node",
      .header = "Expression Block",
      .fields =
          {
              EditableField("name", "Name", "input", "Block name", 0),
              EditableField("description", "Description", "textarea",
                            "Short description shown on the canvas", 3),
              EditableField("expression", "Expression", "textarea", "Enter expression here", 0),
          },
  };
  entry.allowed_input_connections =
      NewStudioBlockConnectorsFromSlice(OrderedConnectionsFromMap(AllowedInputs()));
  entry.allowed_output_connections =
      NewStudioBlockConnectorsFromSlice(OrderedConnectionsFromMap(AllowedOutputs()));
  return entry;
}

}  // namespace flowmanager::blocks
