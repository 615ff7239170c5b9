// The functions an Expression block offers its expression beside the
// language's own: a tool call without a model, reversible redaction, JSON in
// both directions, system information, the clock and waiting. None fails the
// evaluation: a failure comes back as a text beginning "Error: " or as a
// fallback value, and the expression decides what to do with it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flowmanager/blocks/block_events.h"
#include "flowmanager/message.h"
#include "platform/expr/expr.h"

namespace flowmanager::blocks {

// How "toolcall" reports what it does to the block's listeners.
using EventReport = std::function<void(const BlockEvent& event)>;

// The nine functions by name, in the order the block builds them. "toolcall"
// reports through `report`; "redact" and
// "unredact" keep the redaction map on `working`. The other six are shared by
// every block. Only the evaluation of one expression touches `working` while
// the functions run.
std::vector<std::pair<std::string, platform::expr::Value>> ExpressionFunctions(EventReport report,
                                                                               MessagePtr working);

}  // namespace flowmanager::blocks
