#include "flowmanager/blocks/activity.h"

#include "flowmanager/flow.h"

namespace flowmanager::blocks {

void EmitActivity(const BlockBase& block, std::string_view type, ActivityEvent event,
                  const schemas::TokenUsage& usage) {
  auto data = block.Event(BlockCallbackActivity);
  data.type = std::string(type);
  data.activity = std::move(event);
  data.token_usage = usage;
  block.Report(data);
}

void EmitActivity(const BlockBase& block, std::string_view type, std::string words,
                  const schemas::TokenUsage& usage) {
  EmitActivity(block, type, Note(std::move(words)), usage);
}

void EmitError(const BlockBase& block, const base::Error& error) {
  auto data = block.Event(BlockCallbackError);
  data.message = error.message();
  data.error = error;
  block.Report(data);
}

void EmitExecute(const BlockBase& block) {
  block.Report(block.Event(BlockCallbackExecute));
}

void EmitFinish(const BlockBase& block, const MessagePtr& output, TypeConnection connection) {
  auto data = block.Event(BlockCallbackFinish);
  data.output_msg = output;
  data.conn_type = connection;
  block.Report(data);
}

void TraceActivity(const BlockBase& block, FlowMessageType* message, TypeBlock kind,
                   std::string text) {
  if (message == nullptr) return;
  TraceEvent event;
  event.timestamp = Clock::now();
  event.event_type = "block_activity";
  event.block_name = block.GetName();
  event.block_type = kind;
  event.detail.info = std::move(text);
  message->AddTraceEvent(std::move(event));
}

void ReportEvent(const BlockBase& block, const MessagePtr& message, TypeBlock kind,
                 const BlockEvent& event) {
  if (!event.flow.empty()) FlowTrace(block, message, event.flow);
  if (!event.note.empty() && message != nullptr) message->AddTrace(event.note);
  if (!event.trace.empty()) TraceActivity(block, message.get(), kind, event.trace);
  if (event.activity) EmitActivity(block, event.category, *event.activity, event.usage);
  if (event.error) EmitError(block, *event.error);
}

void FlowTrace(const BlockBase& block, const MessagePtr& message, const std::string& text) {
  if (message == nullptr) return;
  if (const FlowPtr flow = message->GetFlow()) flow->Trace(block.GetName(), text);
}

}  // namespace flowmanager::blocks
