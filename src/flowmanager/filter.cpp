// Connection filters: an expression per edge, compiled once, run against a
// small environment made from the message for each decision.
#include <memory>

#include "flowmanager/flow.h"

namespace flowmanager {
namespace expr = platform::expr;

namespace {

struct FilterMessage {
  std::string text;
};

// Names and readers pair up by position, so a new field must take the same place in both lists.
const expr::FieldTable<FilterMessage>& MessageFields() {
  static const expr::FieldTable<FilterMessage> table{
      .type_name = "ExpMessage",
      .names = {"ContentType", "Text", "Size"},
      .readers = {
          [](const std::shared_ptr<const FilterMessage>&) { return expr::Value("text/plain"); },
          [](const std::shared_ptr<const FilterMessage>& m) {
            // The aliasing constructor points at the text but shares ownership of the whole
            // FilterMessage, so the text is not copied here and cannot be freed while this pointer
            // lives.
            return expr::Value(std::shared_ptr<const std::string>(m, &m->text));
          },
          [](const std::shared_ptr<const FilterMessage>& m) {
            return expr::Value(static_cast<std::int64_t>(m->text.size()));
          },
      }};
  return table;
}

// The form that expressions read; UsageSnapshot gives the same three numbers as a plain map for
// the verdict, so a field added to one belongs in the other too.
expr::Value UsageRecord(const schemas::TokenUsage& usage) {
  return expr::MakeRecord("TokenUsage", {{"PromptTokens", usage.prompt_tokens},
                                         {"ResponseTokens", usage.response_tokens},
                                         {"TotalTokens", usage.total_tokens}});
}

Value UsageSnapshot(const schemas::TokenUsage& usage) {
  return ValueMap{{"PromptTokens", usage.prompt_tokens},
                  {"ResponseTokens", usage.response_tokens},
                  {"TotalTokens", usage.total_tokens}};
}

// The text a filter sees: an LLM message's text, otherwise the payload's
// default text form.
std::string MessageText(const FlowMessageType& message) {
  // A null LLM payload and a null value both give an empty text, so the filter still gets a text
  // to work on.
  const PayloadView payload = message.GetPayload();
  if (const auto* llm = std::get_if<const LLMFlowMessagePayload*>(&payload)) {
    return *llm != nullptr ? (*llm)->message : "";
  }
  const Value* value = std::get<const Value*>(payload);
  return value != nullptr ? FormatValue(*value) : "";
}

// Takes one argument and gives an empty text without printing anything. The argument count and
// result type here must agree with the declaration in GetFilter.
const expr::Value& DebugPrint() {
  static const expr::Value fn = expr::MakeFunction(
      1, false,
      [](std::span<const expr::Value>) -> base::Result<expr::Value> { return expr::Value(""); });
  return fn;
}

// An expression of 60 bytes shows its first 40; one of 40 or fewer shows whole.
std::string Short(const std::string& expression) {
  return expression.substr(0, 40);
}

}  // namespace

// Compiles under a once flag kept in the edge, so threads that reach the same edge together share
// one compilation and a bad expression is not tried again. The pointer given back leads into
// filter_ and is good only while the Connection lives.
const expr::Program* Connection::GetFilter(std::string* error) const {
  if (filter_expression_.empty()) return nullptr;
  std::call_once(filter_once_, [this] {
    expr::CompileOptions options;
    expr::Declarations declarations;
    declarations.emplace("debugPrint",
                         expr::Type::Func(1, false, expr::Type::Of(expr::Type::Tag::kString)));
    options.environment = std::move(declarations);
    // Only debugPrint is declared; names such as Label or messageText are let through here and get
    // their values from the environment that FilterConnection fills for each message.
    options.allow_undefined = true;
    options.expect = expr::Type::Tag::kBool;
    auto compiled = expr::Compile(filter_expression_, options);
    if (compiled.ok()) {
      filter_ = std::move(*compiled);
    } else {
      filter_error_ = compiled.error().message();
    }
  });
  // Reading filter_error_ needs no lock: it is written only inside the once call, which has
  // finished by now.
  if (error != nullptr) *error = filter_error_;
  return filter_ ? &*filter_ : nullptr;
}

FilterVerdict Flow::FilterConnection(std::int64_t thread_id, const BlockType& block,
                                     const MessagePtr& message, const Connection& connection) {
  const std::string from = block.GetName();
  const std::string to = connection.GetToBlock();
  const std::string between = "connection from block " + from + " to block " + to;
  const std::string thread = "Thread " + std::to_string(thread_id);

  std::string compile_error;
  const expr::Program* filter = connection.GetFilter(&compile_error);
  if (filter == nullptr) {
    // The edge still lets everything through (flow files rely on that), but a
    // filter that never compiled must not pass unnoticed.
    if (!compile_error.empty()) {
      Trace("ExecuteThread/filterConnection",
            "Filter on " + between + " in flow " + name_ +
                " does not compile and is ignored: " + compile_error);
    }
    return {.result = "allowed_no_filter",
            .reason = "no filter expression",
            .decision = "No filter, allowing connection"};
  }

  // A dynamic_cast of a null pointer gives null, so a missing message is named unknown here and
  // goes on with an empty text and no labels.
  const char* kind = "unknown FlowMessageType";
  if (dynamic_cast<const LLMFlowMessage*>(message.get()) != nullptr) {
    kind = "LLMFlowMessage";
  } else if (dynamic_cast<const DefaultFlowMessage*>(message.get()) != nullptr) {
    kind = "DefaultFlowMessage";
  }
  Trace(from,
        std::string("Evaluating filter on ") + kind + " for " + between + " in flow " + name_);

  auto text = std::make_shared<FilterMessage>();
  TextMap labels;
  schemas::TokenUsage usage;
  if (message != nullptr) {
    text->text = MessageText(*message);
    labels = message->GetLabels();
    usage = message->GetTokenUsage();
  }
  // The totals of the run this message travels in.
  const RunScopePtr run = message != nullptr ? message->GetRun() : nullptr;
  const schemas::TokenUsage totals = run != nullptr ? run->TokenUsage() : GetTotalTokenUsage();
  // Counts bytes, not characters: "né" in UTF-8 has size 3, the same number that Message.Size
  // gives.
  const auto size = static_cast<std::int64_t>(text->text.size());

  expr::Map label_map;
  for (const auto& [key, value] : labels)
    label_map.emplace(key, value);
  expr::Environment env;
  env.Set("Label", std::move(label_map));
  env.Set("TokenUsage", UsageRecord(usage));
  env.Set("TotalTokenUsage", UsageRecord(totals));
  env.Set("messageText", text->text);
  env.Set("messageSize", size);
  env.Set("Message", expr::MakeRecord<FilterMessage>(text, MessageFields()));
  env.Set("debugPrint", DebugPrint());

  // The text stands twice in the trace: both places share one copy.
  const Value shared_text(base::OrderedJson(text->text));
  // Mirrors the environment above, apart from debugPrint, so that the verdict shows the values the
  // filter saw; a name added to one belongs in the other.
  ValueMap snapshot{
      {"Label", labels},
      {"TokenUsage", UsageSnapshot(usage)},
      {"TotalTokenUsage", UsageSnapshot(totals)},
      {"Message", ValueMap{{"ContentType", "text/plain"}, {"Text", shared_text}, {"Size", size}}},
      {"messageText", shared_text},
      {"messageSize", size}};

  // A failure while running closes the edge, the opposite of a failure to compile, which leaves it
  // open above.
  auto outcome = filter->Run(env);
  if (!outcome.ok()) {
    const std::string error = outcome.error().message();
    return {.denied = true,
            .result = "denied_filter_error",
            .reason = "filter expression error: " + error,
            .env = std::move(snapshot),
            .decision = "Skipping due to filter",
            .trace = thread + " error evaluating filter on " + between + " in flow " + name_ +
                     ": " + error};
  }
  const std::string cut = Short(connection.GetFilterExpression());
  // The kind is tested before as_bool is called, since names not declared at compile time can
  // leave the result's type open until now.
  if (outcome->kind() == expr::Kind::kBool && outcome->as_bool()) {
    return {.result = "allowed",
            .reason = "filter evaluated to true: " + cut,
            .env = std::move(snapshot),
            .decision = "Allowing connection from filter evaluation: " + cut};
  }
  if (outcome->kind() == expr::Kind::kBool) {
    return {
        .denied = true,
        .result = "denied_filter_false",
        .reason = "filter evaluated to false: " + cut,
        .env = std::move(snapshot),
        .decision = "Denying connection from filter evaluation: " + cut,
        .trace = thread + " filter on " + between + " in flow " + name_ + " evaluated to false"};
  }
  return {.denied = true,
          .result = "denied_filter_non_bool",
          .reason = "filter returned non-bool result: " + cut,
          .env = std::move(snapshot),
          .decision = "Denying connection from filter evaluation (non-bool result): " + cut,
          .trace = thread + " filter on " + between + " in flow " + name_ +
                   " returned a non-bool result"};
}

}  // namespace flowmanager
