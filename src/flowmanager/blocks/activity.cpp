/*
 * Spreads one block event to its listeners. Report asks Words for the texts and passes each filled
 * part on: to the flow's tracer, to the message's trace, then as records to the block's observer.
 * An empty part means that listener hears nothing. EmitExecute and EmitFinish send the records
 * that frame a run, without going through Words.
 */
#include "flowmanager/blocks/activity.h"

#include "flowmanager/flow.h"

namespace flowmanager::blocks {
namespace {

void TellTracer(const BlockBase& block, const MessagePtr& message, const std::string& text) {
  if (message == nullptr) return;
  if (const FlowPtr flow = message->GetFlow()) flow->Trace(block.GetName(), text);
}

// Unlike the notes Report adds with AddTrace, this event is given the block's name and kind.
void TraceOnMessage(const BlockBase& block, FlowMessageType& message, TypeBlock kind,
                    std::string text) {
  TraceEvent event;
  event.timestamp = Clock::now();
  event.event_type = "block_activity";
  event.block_name = block.GetName();
  event.block_type = kind;
  event.detail.info = std::move(text);
  message.AddTraceEvent(std::move(event));
}

}  // namespace

void Report(const BlockBase& block, const MessagePtr& message, const BlockEvent& event) {
  EventWords words = Words(event, block.GetName());
  if (!words.flow.empty()) TellTracer(block, message, words.flow);
  if (message != nullptr) {
    // Notes go on the message ahead of the event's own trace line.
    for (std::string& note : words.notes)
      message->AddTrace(std::move(note));
    if (!words.trace.empty())
      TraceOnMessage(block, *message, block.TraceKind(), std::move(words.trace));
  }
  if (words.activity) {
    auto data = block.Event(BlockCallbackActivity);
    data.type = std::move(words.category);
    data.activity = std::move(*words.activity);
    data.token_usage = words.usage;
    block.Notify(data);
  }
  if (words.error) {
    auto data = block.Event(BlockCallbackError);
    // The text is read before the next line moves the error out of `words`.
    data.message = words.error->message();
    data.error = std::move(words.error);
    block.Notify(data);
  }
}

void EmitExecute(const BlockBase& block) {
  block.Notify(block.Event(BlockCallbackExecute));
}

void EmitFinish(const BlockBase& block, const MessagePtr& output, TypeConnection connection) {
  auto data = block.Event(BlockCallbackFinish);
  data.output_msg = output;
  data.conn_type = connection;
  block.Notify(data);
}

}  // namespace flowmanager::blocks
