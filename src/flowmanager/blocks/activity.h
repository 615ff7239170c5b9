// How a block tells what it does, three ways: records to its observer, trace
// events on the message it works on, and texts to its flow's tracer under the
// block's name. Shared by every kind that reports more than "passed through".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "flowmanager/blocks/block_base.h"

namespace flowmanager::blocks {

// How much of a block's text its activity record quotes, in bytes.
inline constexpr std::size_t kActivityBytes = 50;

// An "activity" record of the category `type` ("Execute", "ToolCalls", ...); plain
// `words` are the engine's own.
void EmitActivity(const BlockBase& block, std::string_view type, ActivityEvent event,
                  const schemas::TokenUsage& usage = {});
void EmitActivity(const BlockBase& block, std::string_view type, std::string words,
                  const schemas::TokenUsage& usage = {});
// An "error" record carrying the error and its text.
void EmitError(const BlockBase& block, const base::Error& error);
// The "execute" record that opens a run.
void EmitExecute(const BlockBase& block);
// The "finish" record with the message sent on and its connection kind.
void EmitFinish(const BlockBase& block, const MessagePtr& output, TypeConnection connection);

// One event of a block's work as its listeners hear it, each once and in its
// own words; a listener without words is not told.
struct BlockEvent {
  // To the tracer of the message's flow, under the block's name.
  std::string flow;
  // A "block_activity" trace event on the message, without the block's name.
  std::string note;
  // A "block_activity" trace event on the message, of the block and its kind.
  std::string trace;
  // An "activity" record of the category, with the token usage.
  std::string_view category;
  std::optional<ActivityEvent> activity;
  schemas::TokenUsage usage;
  // An "error" record.
  std::optional<base::Error> error;
};

// Tells each listener of `event` what it has words for; `kind` is the block
// kind the trace event records.
void ReportEvent(const BlockBase& block, const MessagePtr& message, TypeBlock kind,
                 const BlockEvent& event);

// A "block_activity" trace event on the message, with `kind` as the block
// kind and the text as its info; nothing for no message.
void TraceActivity(const BlockBase& block, FlowMessageType* message, TypeBlock kind,
                   std::string text);
// The text to the tracer of the message's flow, with the block's name as source.
void FlowTrace(const BlockBase& block, const MessagePtr& message, const std::string& text);

}  // namespace flowmanager::blocks
