// The messages that travel between blocks, their traces and the copy rules
// that keep forked run threads apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"
#include "flowmanager/kinds.h"
#include "flowmanager/shared_list.h"
#include "flowmanager/value.h"
#include "schemas/chat.h"

namespace flowmanager {

class FlowType;
class FlowMessageType;
using MessagePtr = std::shared_ptr<FlowMessageType>;
using FlowPtr = std::shared_ptr<FlowType>;
class RunScope;
using RunScopePtr = std::shared_ptr<RunScope>;
using Clock = std::chrono::system_clock;

// The compact summary of a message inside a trace event.
struct MessageSnapshot {
  std::string payload_preview;
  std::int64_t payload_size = 0;  // bytes of the payload's text form
  TypeMessage message_type{};
  TextMap labels;
  TextList kv_keys;
  schemas::TokenUsage token_usage;
  std::int64_t history_len = 0;
};

// "allowed", "allowed_no_filter", "denied_filter_false", "denied_filter_error",
// "denied_filter_non_bool", "denied_type_mismatch".
using ConnectionEvalResult = std::string;

struct TraceEventDetail {
  std::optional<MessageSnapshot> input_snapshot;
  std::optional<MessageSnapshot> output_snapshot;
  TypeConnection output_connection_type{};
  std::string error;
  std::string from_block;
  std::string to_block;
  TypeConnection connection_type{};
  std::string filter_expression;
  ValueMap filter_env;
  ConnectionEvalResult filter_result;
  std::string filter_result_reason;
  std::int64_t spawned_thread_id = 0;
  std::string target_block;
  std::string flow_name;
  std::string flow_status;
  std::string info;
  std::string tool_call_id;
  std::string tool_call_name;
  std::string tool_call_arguments;  // JSON text
  std::string tool_call_result;
};

// "flow_start", "flow_end", "block_enter", "block_exit", "block_activity",
// "tool_call", "connection_eval", "thread_spawn".
using TraceEventType = std::string;

struct TraceEvent {
  Clock::time_point timestamp{};  // zero: stamped when appended
  std::int64_t thread_id = 0;
  TraceEventType event_type;
  std::string block_name;
  TypeBlock block_type{};
  TraceEventDetail detail;
};

// A message's trace; copies of a message share the events they have in common.
using TraceList = SharedList<TraceEvent>;

// One grounded entity of the LLM Extract block; offset and length count characters.
struct Extraction {
  std::string class_name;  // JSON "class"
  std::string text;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  ValueMap attributes;
};

struct LLMFlowMessagePayload {
  std::string message;
  std::string reason;  // why the producing block finished, such as a finish reason
  std::vector<schemas::ContentPart> content_parts;
};

// What GetPayload hands out: the base message's value or the LLM message's
// record, both owned by the message.
using PayloadView = std::variant<const Value*, const LLMFlowMessagePayload*>;

// A message between blocks. A message has no lock: one run thread uses it at a
// time, and each fork works on a DeepCopy. Payloads, labels, key-value stores,
// traces and extractions are values, so a copy never writes into its source;
// history entries and the flow are handles, shared with the source.
class FlowMessageType {
 public:
  virtual ~FlowMessageType() = default;

  // Appends the message itself, not a copy.
  virtual void AddHistory(MessagePtr message) = 0;
  // Appends a "block_activity" event stamped now, with the text as its info.
  virtual void AddTrace(std::string text) = 0;
  // Appends the event; a zero timestamp becomes now.
  virtual void AddTraceEvent(TraceEvent event) = 0;
  virtual MessagePtr DeepCopy() const = 0;
  virtual FlowPtr GetFlow() const = 0;
  // The history itself, oldest first.
  virtual std::vector<MessagePtr>& GetHistory() = 0;
  // The label table itself.
  virtual TextMap& GetLabels() = 0;
  virtual TypeMessage GetMessageType() const = 0;
  virtual PayloadView GetPayload() const = 0;
  virtual std::string GetSender() const = 0;
  virtual schemas::TokenUsage GetTokenUsage() const = 0;
  // The trace itself.
  virtual TraceList& GetTrace() = 0;
  // The stored value, or none when the key is absent.
  virtual std::optional<Value> KVGet(const std::string& key) const = 0;
  virtual void KVSet(const std::string& key, Value value) = 0;
  virtual void SetFlow(FlowPtr flow) = 0;
  // The run the message travels in; null outside a run. Copies travel in the
  // same run.
  virtual RunScopePtr GetRun() const = 0;
  virtual void SetRun(RunScopePtr run) = 0;
  // Adds each label, overwriting equal keys; other labels stay.
  virtual void SetLabels(const TextMap& labels) = 0;
  virtual void SetTokenUsage(const schemas::TokenUsage& usage) = 0;

  // The message's JSON form (the flow handle is not written).
  virtual base::OrderedJson ToJson() const = 0;
};

// What one message keeps, so that a run that loops holds as much after its
// thousandth turn as after its tenth: the newest trace events (between
// kMaxTraceEvents and twice as many), the newest history entries, and chains
// of entries (an entry's own history, and so on) no deeper than
// kMaxHistoryDepth. A deeper entry goes in as a copy without its history.
inline constexpr std::size_t kMaxTraceEvents = 128;
inline constexpr std::size_t kMaxHistoryEntries = 16;
inline constexpr int kMaxHistoryDepth = 4;

// The base message, made for image and audio inputs.
class DefaultFlowMessage : public FlowMessageType {
 public:
  std::string sender;
  TypeMessage message_type{};
  Value payload;
  TextMap labels;
  ValueMap kv_store;
  schemas::TokenUsage usage;
  std::vector<MessagePtr> message_history;
  Clock::time_point trace_start{};
  TraceList trace;
  FlowPtr flow;
  RunScopePtr run;
  // The longest chain of history entries below this message.
  int history_depth = 0;

  void AddHistory(MessagePtr message) override;
  void AddTrace(std::string text) override;
  void AddTraceEvent(TraceEvent event) override;
  MessagePtr DeepCopy() const override;
  FlowPtr GetFlow() const override { return flow; }
  std::vector<MessagePtr>& GetHistory() override { return message_history; }
  TextMap& GetLabels() override { return labels; }
  TypeMessage GetMessageType() const override { return message_type; }
  PayloadView GetPayload() const override { return &payload; }
  std::string GetSender() const override { return sender; }
  schemas::TokenUsage GetTokenUsage() const override { return usage; }
  TraceList& GetTrace() override { return trace; }
  std::optional<Value> KVGet(const std::string& key) const override;
  void KVSet(const std::string& key, Value value) override;
  void SetFlow(FlowPtr f) override { flow = std::move(f); }
  RunScopePtr GetRun() const override { return run; }
  void SetRun(RunScopePtr r) override { run = std::move(r); }
  void SetLabels(const TextMap& new_labels) override;
  void SetTokenUsage(const schemas::TokenUsage& u) override { usage = u; }
  base::OrderedJson ToJson() const override;

 protected:
  // Copies every base field by the copy rules into `out`.
  void CopyBaseInto(DefaultFlowMessage& out) const;
  base::OrderedJson BaseJson(base::OrderedJson payload_json) const;
};

// The text message (kind 30020). Its payload is the record below; the base
// record's own payload stays empty.
class LLMFlowMessage : public DefaultFlowMessage {
 public:
  LLMFlowMessagePayload llm_payload;
  std::vector<Extraction> extractions;

  MessagePtr DeepCopy() const override;
  PayloadView GetPayload() const override { return &llm_payload; }
  base::OrderedJson ToJson() const override;
};

std::shared_ptr<LLMFlowMessage> NewLLMFlowMessage(std::string sender, std::string text,
                                                  std::string reason,
                                                  std::vector<schemas::ContentPart> parts);
std::shared_ptr<DefaultFlowMessage> NewDefaultFlowMessage(TypeMessage kind, Value payload);

// The payload in the default text form: a text as it is, an LLM payload as
// "{message reason [parts]}". Empty for no message.
std::string FormatPayload(const FlowMessageType* message);

// Summarises a message for a trace event; every field is empty for none.
MessageSnapshot SnapshotMessage(FlowMessageType* message);

base::OrderedJson ToJson(const MessageSnapshot& snapshot);
base::OrderedJson ToJson(const TraceEvent& event);
base::OrderedJson ToJson(const Extraction& extraction);

}  // namespace flowmanager
