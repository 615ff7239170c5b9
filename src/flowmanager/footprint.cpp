/*
 * Estimates how many bytes messages, values, content parts and trace events hold, by adding fixed
 * record sizes to the lengths of their texts. The small helpers cover texts, maps and snapshots,
 * and the Footprint overloads build on them, calling each other for nested values. Lengths are
 * used rather than reserved capacity, so the result is an account and not a measurement.
 */
#include "flowmanager/footprint.h"

#include <type_traits>
#include <variant>

namespace flowmanager {
namespace {

std::uint64_t Text(const std::string& text) {
  return sizeof(std::string) + text.size();
}

std::uint64_t Labels(const TextMap& map) {
  std::uint64_t n = 0;
  for (const auto& [key, value] : map)
    n += 32 + Text(key) + Text(value);
  return n;
}

// Calls Footprint, which comes back here for a nested map, so inner maps are counted at every
// depth. An entry "a" with a number adds 32 + Text("a") + sizeof(Value).
std::uint64_t Store(const ValueMap& map) {
  std::uint64_t n = 0;
  for (const auto& [key, value] : map)
    n += 32 + Text(key) + Footprint(value);
  return n;
}

// The texts and keys of written JSON; its shape is small beside them.
std::uint64_t Written(const base::OrderedJson& json) {
  // Numbers, booleans and null count as zero: {"ab": ["cde", 7]} gives 2 + 3 + 0 = 5.
  if (json.is_string()) return json.get_ref<const std::string&>().size();
  std::uint64_t n = 0;
  if (json.is_object()) {
    for (const auto& [key, value] : json.items())
      n += key.size() + Written(value);
  } else if (json.is_array()) {
    for (const auto& item : json)
      n += Written(item);
  }
  return n;
}

std::uint64_t Snapshot(const std::optional<MessageSnapshot>& snapshot) {
  if (!snapshot) return 0;
  std::uint64_t n =
      sizeof(MessageSnapshot) + snapshot->payload_preview.size() + Labels(snapshot->labels);
  for (const std::string& key : snapshot->kv_keys)
    n += Text(key);
  return n;
}

std::uint64_t Parts(const std::vector<schemas::ContentPart>& parts) {
  std::uint64_t n = 0;
  for (const auto& part : parts)
    n += Footprint(part);
  return n;
}

// What a message holds itself, without its trace and history.
std::uint64_t Content(FlowMessageType& message) {
  // The same base size is charged whatever the kind of message.
  std::uint64_t n = sizeof(LLMFlowMessage) + Labels(message.GetLabels());
  const PayloadView payload = message.GetPayload();
  if (const auto* llm = std::get_if<const LLMFlowMessagePayload*>(&payload)) {
    n += Text((*llm)->message) + Text((*llm)->reason) + Parts((*llm)->content_parts);
  } else if (const Value* value = std::get<const Value*>(payload)) {
    n += Footprint(*value);
  }
  if (const auto* base = dynamic_cast<const DefaultFlowMessage*>(&message)) {
    // Only the history's pointers are counted here; Footprint adds the messages behind them.
    n += Store(base->kv_store) + base->message_history.size() * sizeof(MessagePtr);
  }
  // A second test and not an else, so a message that passes both casts gets both shares.
  if (const auto* llm = dynamic_cast<const LLMFlowMessage*>(&message)) {
    for (const Extraction& e : llm->extractions)
      n += sizeof(Extraction) + e.class_name.size() + e.text.size() + Store(e.attributes);
  }
  return n;
}

}  // namespace

std::uint64_t Footprint(const Value& value) {
  std::uint64_t n = sizeof(Value);
  std::visit(
      [&n](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Types without a branch, such as plain numbers, add nothing beyond sizeof(Value).
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
          n += v.size();
        } else if constexpr (std::is_same_v<T, ValueList>) {
          for (const Value& item : v)
            n += Footprint(item);
        } else if constexpr (std::is_same_v<T, ValueMap>) {
          n += Store(v);
        } else if constexpr (std::is_same_v<T, TextList>) {
          for (const std::string& item : v)
            n += Text(item);
        } else if constexpr (std::is_same_v<T, TextMap>) {
          n += Labels(v);
        } else if constexpr (std::is_same_v<T, IntList>) {
          n += v.size() * sizeof(std::int64_t);
        } else if constexpr (std::is_same_v<T, Value::Written>) {
          // Shared, but counted wherever it stands: the account errs on the high side.
          if (v != nullptr) n += Written(*v);
        }
      },
      value.variant());
  return n;
}

std::uint64_t Footprint(const schemas::ContentPart& part) {
  std::uint64_t n = sizeof(schemas::ContentPart) + part.text.size();
  // sizeof covers the part's own record; what is added from here on is the length of the texts in
  // the pieces that are present.
  if (part.image) n += part.image->data.size() + part.image->url.size();
  if (part.audio) n += part.audio->data.size() + part.audio->transcript.size();
  if (part.video) n += part.video->data.size() + part.video->url.size();
  if (part.document) n += part.document->data.size();
  if (part.tool_use) n += part.tool_use->arguments.size();
  if (part.tool_result) n += part.tool_result->content.size();
  return n;
}

std::uint64_t Footprint(const std::vector<schemas::ChatMessage>& messages) {
  std::uint64_t n = 0;
  for (const schemas::ChatMessage& m : messages) {
    n += sizeof(schemas::ChatMessage) + m.content.size() + Parts(m.content_parts);
    if (m.function_call) n += m.function_call->arguments.size();
    for (const schemas::ToolCall& call : m.tool_calls)
      n += sizeof(schemas::ToolCall) + call.function.arguments.size();
  }
  return n;
}

std::uint64_t Footprint(const TraceEvent& event) {
  const TraceEventDetail& d = event.detail;
  return sizeof(TraceEvent) + Snapshot(d.input_snapshot) + Snapshot(d.output_snapshot) +
         d.error.size() + d.filter_expression.size() + Store(d.filter_env) +
         d.filter_result_reason.size() + d.info.size() + d.tool_call_arguments.size() +
         d.tool_call_result.size();
}

std::uint64_t Footprint(FlowMessageType& message) {
  std::uint64_t n = Content(message);
  for (const TraceEvent& event : message.GetTrace())
    n += Footprint(event);
  // History entries go through Content, not Footprint, so their own traces and histories are not
  // followed. Following them would count earlier messages again at each level. A null entry is
  // skipped.
  for (const MessagePtr& entry : message.GetHistory())
    if (entry != nullptr) n += Content(*entry);
  return n;
}

}  // namespace flowmanager
