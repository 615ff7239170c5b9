/*
 * Creates messages, limits what they pile up, copies them and renders them as JSON or text. The
 * LLM message reuses the base work: its DeepCopy and ToJson call CopyBaseInto and BaseJson, then
 * add the fields of their own. History and trace grow through the Add methods, which also trim
 * them, so code that writes through GetHistory or GetTrace bypasses those limits. SnapshotMessage
 * builds on FormatPayload, and its result reaches JSON as part of a trace event's detail.
 */
#include "flowmanager/message.h"

#include <algorithm>

#include "base/text.h"
#include "flowmanager/preview.h"
#include "schemas/json_fields.h"

namespace flowmanager {
namespace {

using schemas::json::PutOmitEmpty;

// Longer payload texts are cut in snapshots; the size still counts them whole.
constexpr std::size_t kSnapshotPreviewBytes = 200;

// An empty part list is left out here, whereas FormatPayload prints it as "[]"; the two forms are
// built separately for that reason.
base::OrderedJson PayloadJson(const LLMFlowMessagePayload& payload) {
  base::OrderedJson out = base::OrderedJson::object();
  out["message"] = payload.message;
  out["reason"] = payload.reason;
  PutOmitEmpty(out, "content_parts", payload.content_parts);
  return out;
}

Clock::time_point StampIfZero(Clock::time_point t) {
  return t == Clock::time_point{} ? Clock::now() : t;
}

// Drops the oldest events once there are twice as many as kept, so trimming
// costs little per event.
void TrimTrace(TraceList& trace) {
  // With 128 events kept, the trace grows to 256 and is then cut to the newest 128, so the next
  // cut comes 128 appends later.
  if (trace.size() >= 2 * kMaxTraceEvents) trace.KeepNewest(kMaxTraceEvents);
}

}  // namespace

// Depth is counted from the entry's own history_depth. An entry at 3 gives 4 and goes in as it is;
// an entry at 4 would give 5, so a copy without history goes in and counts as depth 1. A null
// entry also counts as 1 and is stored.
void DefaultFlowMessage::AddHistory(MessagePtr message) {
  int depth = 1;
  if (const auto* entry = dynamic_cast<const DefaultFlowMessage*>(message.get())) {
    depth = entry->history_depth + 1;
    if (depth > kMaxHistoryDepth) {
      // The chain is cut here, once every kMaxHistoryDepth steps of a chain.
      MessagePtr flat = message->DeepCopy();
      // The cut is made on a copy because other holders may share the entry and still need its
      // history. The cast holds because both DeepCopy overrides return a DefaultFlowMessage or a
      // class derived from it.
      auto& cut = static_cast<DefaultFlowMessage&>(*flat);
      cut.message_history.clear();
      cut.history_depth = 0;
      message = std::move(flat);
      depth = 1;
    }
  }
  message_history.push_back(std::move(message));
  // One entry is added per call, so dropping the single oldest one is enough to stay at the limit.
  if (message_history.size() > kMaxHistoryEntries) message_history.erase(message_history.begin());
  // This value does not fall when a deep entry is dropped above, so it is an upper bound and a
  // later cut may come earlier than strictly needed.
  history_depth = std::max(history_depth, depth);
}

void DefaultFlowMessage::AddTrace(std::string text) {
  TraceEvent event;
  event.timestamp = Clock::now();
  event.event_type = "block_activity";
  event.detail.info = std::move(text);
  trace.push_back(std::move(event));
  TrimTrace(trace);
}

// An event that brings its own time keeps it and is still appended at the end, so the trace is in
// order of arrival, not necessarily of timestamps.
void DefaultFlowMessage::AddTraceEvent(TraceEvent event) {
  event.timestamp = StampIfZero(event.timestamp);
  trace.push_back(std::move(event));
  TrimTrace(trace);
}

// Returns a copy of the value: changing it has no effect on the store until it is passed to KVSet.
// A key stored with a null value still yields a value, unlike an absent key.
std::optional<Value> DefaultFlowMessage::KVGet(const std::string& key) const {
  auto it = kv_store.find(key);
  if (it == kv_store.end()) return std::nullopt;
  return it->second;
}

void DefaultFlowMessage::KVSet(const std::string& key, Value value) {
  kv_store[key] = std::move(value);
}

void DefaultFlowMessage::SetLabels(const TextMap& new_labels) {
  for (const auto& [key, value] : new_labels)
    labels[key] = value;
}

// A new base field must be added here, or copies silently lose it. history_depth has to travel
// with message_history, otherwise AddHistory would count a copied chain as shorter than it is.
void DefaultFlowMessage::CopyBaseInto(DefaultFlowMessage& out) const {
  out.sender = sender;
  out.message_type = message_type;
  out.payload = payload;
  out.labels = labels;
  out.kv_store = kv_store;
  out.usage = usage;
  out.message_history = message_history;
  out.trace_start = trace_start;
  out.trace = trace;
  out.flow = flow;
  out.run = run;
  out.history_depth = history_depth;
}

MessagePtr DefaultFlowMessage::DeepCopy() const {
  auto out = std::make_shared<DefaultFlowMessage>();
  CopyBaseInto(*out);
  return out;
}

// Without this override, copying through the base handle would produce a plain DefaultFlowMessage
// and drop the text and extractions.
MessagePtr LLMFlowMessage::DeepCopy() const {
  auto out = std::make_shared<LLMFlowMessage>();
  CopyBaseInto(*out);
  out->llm_payload = llm_payload;
  out->extractions = extractions;
  return out;
}

// The caller passes the payload in, because the LLM message keeps its own outside the base field.
// Usage and trace_start are written even when zero; the run and history_depth are not written.
base::OrderedJson DefaultFlowMessage::BaseJson(base::OrderedJson payload_json) const {
  base::OrderedJson out = base::OrderedJson::object();
  PutOmitEmpty(out, "sender", sender);
  out["message_type"] = Code(message_type);
  out["payload"] = std::move(payload_json);
  PutOmitEmpty(out, "labels", labels);
  if (!kv_store.empty()) out["kv_store"] = ValueMapToJson(kv_store);
  out["token_usage"] = usage;
  if (!message_history.empty()) {
    // Each entry writes its own history in turn, and the depth limit in AddHistory keeps this
    // recursion shallow. A null entry becomes JSON null, which keeps the positions of the others.
    auto& history = out["message_history"] = base::OrderedJson::array();
    for (const auto& m : message_history)
      history.push_back(m ? m->ToJson() : base::OrderedJson());
  }
  out["trace_start"] = base::FormatRfc3339Nano(trace_start);
  if (!trace.empty()) {
    auto& events = out["trace"] = base::OrderedJson::array();
    // The namespace is spelled out because the member ToJson would otherwise hide the free
    // functions of that name.
    for (const auto& e : trace)
      events.push_back(flowmanager::ToJson(e));
  }
  return out;
}

base::OrderedJson DefaultFlowMessage::ToJson() const {
  return BaseJson(ValueToJson(payload));
}

base::OrderedJson LLMFlowMessage::ToJson() const {
  base::OrderedJson out = BaseJson(PayloadJson(llm_payload));
  if (!extractions.empty()) {
    auto& list = out["extractions"] = base::OrderedJson::array();
    for (const auto& e : extractions)
      list.push_back(flowmanager::ToJson(e));
  }
  return out;
}

std::shared_ptr<LLMFlowMessage> NewLLMFlowMessage(std::string sender, std::string text,
                                                  std::string reason,
                                                  std::vector<schemas::ContentPart> parts) {
  auto m = std::make_shared<LLMFlowMessage>();
  m->sender = std::move(sender);
  m->message_type = MessageTypeLLM;
  m->trace_start = Clock::now();
  m->llm_payload = {std::move(text), std::move(reason), std::move(parts)};
  return m;
}

std::shared_ptr<DefaultFlowMessage> NewDefaultFlowMessage(TypeMessage kind, Value payload) {
  auto m = std::make_shared<DefaultFlowMessage>();
  m->message_type = kind;
  m->payload = std::move(payload);
  m->trace_start = Clock::now();
  return m;
}

std::string FormatPayload(const FlowMessageType* message) {
  if (message == nullptr) return "";
  PayloadView view = message->GetPayload();
  // The variant says which kind of payload it is, and either pointer may still be null, which
  // gives an empty text.
  if (const auto* value = std::get_if<const Value*>(&view)) {
    return *value ? FormatValue(**value) : "";
  }
  const LLMFlowMessagePayload* payload = std::get<const LLMFlowMessagePayload*>(view);
  if (payload == nullptr) return "";
  // A record shows every field, the empty part list included: "{text reason []}".
  base::OrderedJson record = base::OrderedJson::object();
  record["message"] = payload->message;
  record["reason"] = payload->reason;
  base::OrderedJson parts = base::OrderedJson::array();
  for (const auto& part : payload->content_parts)
    parts.push_back(part);
  record["content_parts"] = std::move(parts);
  return FormatJson(record);
}

MessageSnapshot SnapshotMessage(FlowMessageType* message) {
  MessageSnapshot out;
  if (message == nullptr) return out;
  // Size and preview come from the same text: 201 bytes give a size of 201 and a preview of the
  // first 200 followed by "...".
  const std::string text = FormatPayload(message);
  out.payload_size = static_cast<std::int64_t>(text.size());
  out.payload_preview = Preview(text, kSnapshotPreviewBytes);
  // Only the keys are recorded, not the values. A message of another class leaves the list empty,
  // as the interface offers no way to list keys.
  if (const auto* base = dynamic_cast<const DefaultFlowMessage*>(message)) {
    for (const auto& [key, value] : base->kv_store)
      out.kv_keys.push_back(key);
  }
  out.labels = message->GetLabels();
  out.message_type = message->GetMessageType();
  out.token_usage = message->GetTokenUsage();
  out.history_len = static_cast<std::int64_t>(message->GetHistory().size());
  return out;
}

base::OrderedJson ToJson(const MessageSnapshot& s) {
  base::OrderedJson out = base::OrderedJson::object();
  out["payload_preview"] = s.payload_preview;
  out["payload_size"] = s.payload_size;
  out["message_type"] = Code(s.message_type);
  PutOmitEmpty(out, "labels", s.labels);
  PutOmitEmpty(out, "kv_keys", s.kv_keys);
  out["token_usage"] = s.token_usage;
  out["history_len"] = s.history_len;
  return out;
}

base::OrderedJson ToJson(const TraceEvent& e) {
  base::OrderedJson out = base::OrderedJson::object();
  out["timestamp"] = base::FormatRfc3339Nano(e.timestamp);
  out["thread_id"] = e.thread_id;
  out["event_type"] = e.event_type;
  PutOmitEmpty(out, "block_name", e.block_name);
  // Code 0 stands for no block type here, so the key is left out.
  if (Code(e.block_type) != 0) out["block_type"] = Code(e.block_type);
  base::OrderedJson detail = base::OrderedJson::object();
  const TraceEventDetail& d = e.detail;
  if (d.input_snapshot) detail["input_snapshot"] = ToJson(*d.input_snapshot);
  if (d.output_snapshot) detail["output_snapshot"] = ToJson(*d.output_snapshot);
  PutOmitEmpty(detail, "output_connection_type", d.output_connection_type);
  PutOmitEmpty(detail, "error", d.error);
  PutOmitEmpty(detail, "from_block", d.from_block);
  PutOmitEmpty(detail, "to_block", d.to_block);
  PutOmitEmpty(detail, "connection_type", d.connection_type);
  PutOmitEmpty(detail, "filter_expression", d.filter_expression);
  if (!d.filter_env.empty()) detail["filter_env"] = ValueMapToJson(d.filter_env);
  PutOmitEmpty(detail, "filter_result", d.filter_result);
  PutOmitEmpty(detail, "filter_result_reason", d.filter_result_reason);
  PutOmitEmpty(detail, "spawned_thread_id", d.spawned_thread_id);
  PutOmitEmpty(detail, "target_block", d.target_block);
  PutOmitEmpty(detail, "flow_name", d.flow_name);
  PutOmitEmpty(detail, "flow_status", d.flow_status);
  PutOmitEmpty(detail, "info", d.info);
  PutOmitEmpty(detail, "tool_call_id", d.tool_call_id);
  PutOmitEmpty(detail, "tool_call_name", d.tool_call_name);
  PutOmitEmpty(detail, "tool_call_arguments", d.tool_call_arguments);
  PutOmitEmpty(detail, "tool_call_result", d.tool_call_result);
  // Written even when no detail is set, as an empty object.
  out["detail"] = std::move(detail);
  return out;
}

base::OrderedJson ToJson(const Extraction& e) {
  base::OrderedJson out = base::OrderedJson::object();
  out["class"] = e.class_name;
  out["text"] = e.text;
  // Offset 0 is a real position, the start of the text, so it is written like any other.
  out["offset"] = e.offset;
  out["length"] = e.length;
  if (!e.attributes.empty()) out["attributes"] = ValueMapToJson(e.attributes);
  return out;
}

}  // namespace flowmanager
