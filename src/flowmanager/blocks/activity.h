// How a block tells what it does: it reports each event once, and each listener
// hears it in its own words (event_words.h): the tracer of the message's flow
// under the block's name, trace events on the message it works on, and records
// to its observer. Shared by every kind that reports more than "passed through".
#pragma once

#include "flowmanager/blocks/block_base.h"
#include "flowmanager/blocks/block_events.h"
#include "flowmanager/blocks/event_words.h"

namespace flowmanager::blocks {

// Tells each listener of `event` what it has words for, once. The listeners
// that live on a message hear nothing without one.
void Report(const BlockBase& block, const MessagePtr& message, const BlockEvent& event);

// The "execute" record that opens a run.
void EmitExecute(const BlockBase& block);
// The "finish" record with the message sent on and its connection kind.
void EmitFinish(const BlockBase& block, const MessagePtr& output, TypeConnection connection);

}  // namespace flowmanager::blocks
