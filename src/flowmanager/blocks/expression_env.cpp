/*
 * Builds the set of variables for one evaluation from the working message. Texts go in as pointers
 * that share ownership of the message, while labels, sizes and token counts are copied in. Message
 * and each extraction become records that pair such a pointer with a static table of field
 * readers. Everything that points into the message relies on its text and extraction list staying
 * as they are until the evaluation ends.
 */
#include "flowmanager/blocks/expression_env.h"

#include "flowmanager/blocks/expression_values.h"
#include "flowmanager/flow.h"

namespace flowmanager::blocks {
namespace expr = platform::expr;

namespace {

using MessageRef = std::shared_ptr<const LLMFlowMessage>;
using ExtractionRef = std::shared_ptr<const Extraction>;

// The pointer addresses the text but shares ownership of the whole message, so the text lives as
// long as any value made from it, and nothing is copied.
expr::Value TextOf(const MessageRef& m) {
  return std::shared_ptr<const std::string>(m, &m->llm_payload.message);
}

// Counts bytes, not characters: a text of one "ü" in UTF-8 has size 2.
expr::Value SizeOf(const MessageRef& m) {
  return static_cast<std::int64_t>(m->llm_payload.message.size());
}

// Names and readers belong together by position: "Size" is third, and so is SizeOf. A new field
// needs an entry at the same place in both lists.
const expr::FieldTable<LLMFlowMessage>& MessageFields() {
  static const expr::FieldTable<LLMFlowMessage> table{
      .type_name = "ExpMessage",
      .names = {"ContentType", "Text", "Size"},
      .readers = {[](const MessageRef&) { return expr::Value("text/plain"); }, TextOf, SizeOf}};
  return table;
}

// Paired by position as in MessageFields. Class and Text point into the extraction, while
// Attributes is converted anew at each read.
const expr::FieldTable<Extraction>& ExtractionFields() {
  static const expr::FieldTable<Extraction> table{
      .type_name = "Extraction",
      .names = {"Class", "Text", "Offset", "Length", "Attributes"},
      .readers = {
          [](const ExtractionRef& e) {
            return expr::Value(std::shared_ptr<const std::string>(e, &e->class_name));
          },
          [](const ExtractionRef& e) {
            return expr::Value(std::shared_ptr<const std::string>(e, &e->text));
          },
          [](const ExtractionRef& e) { return expr::Value(e->offset); },
          [](const ExtractionRef& e) { return expr::Value(e->length); },
          [](const ExtractionRef& e) { return ExprFromValue(e->attributes); },
      }};
  return table;
}

expr::Value UsageRecord(const schemas::TokenUsage& usage) {
  return expr::MakeRecord("TokenUsage", {{"PromptTokens", usage.prompt_tokens},
                                         {"ResponseTokens", usage.response_tokens},
                                         {"TotalTokens", usage.total_tokens}});
}

}  // namespace

expr::Environment ExpressionEnvironment(const std::shared_ptr<LLMFlowMessage>& working) {
  const MessageRef message = working;
  expr::Environment env;

  expr::Map labels;
  for (const auto& [key, value] : message->labels)
    labels.emplace(key, value);
  env.Set("Label", std::move(labels));

  expr::List extractions;
  extractions.reserve(message->extractions.size());
  for (const Extraction& e : message->extractions) {
    // Points at an element inside the message's vector. Adding or removing extractions could move
    // the elements and leave this pointer dangling.
    extractions.push_back(expr::MakeRecord(ExtractionRef(message, &e), ExtractionFields()));
  }
  env.Set("Extractions", std::move(extractions));

  env.Set("TokenUsage", UsageRecord(message->usage));
  // A message outside a flow has no totals, so the record is filled with zeros and the expression
  // needs no null check.
  const FlowPtr flow = message->GetFlow();
  env.Set("TotalTokenUsage",
          UsageRecord(flow ? flow->GetTotalTokenUsage() : schemas::TokenUsage{}));
  env.Set("messageText", TextOf(message));
  env.Set("messageSize", SizeOf(message));
  env.Set("Message", expr::MakeRecord(message, MessageFields()));
  return env;
}

}  // namespace flowmanager::blocks
