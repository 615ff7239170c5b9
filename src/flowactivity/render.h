// The activity lines. Every value that comes from a flow, a model or a tool is escaped
// before it goes into a line; the block icon is HTML already and goes in as it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flowmanager/block.h"
#include "flowmanager/flow.h"
#include "flowmanager/message.h"
#include "flowmanager/value.h"

namespace flowactivity {

// Background runs put a block's avatar after its icon in an activity line and show none
// on a finish line; interactive sessions and the Workbench put it first in both.
enum class LineStyle { kBackgroundRun, kSession };

// What a block's activity record says: the engine's words as they stand, each value from
// outside escaped, a service wait as the countdown the pages look for.
std::string ActivityHTML(const flowmanager::ActivityEvent& event);
// The same in plain words, values as they are.
std::string ActivityText(const flowmanager::ActivityEvent& event);

std::string ConnectionActivityHTML(const flowmanager::ConnectionCallbackData& data);

// The line of a block report, or none for the reports that are not shown ("execute",
// unknown kinds, an "error" without an error). `avatar` is the block's avatar name.
std::optional<std::string> BlockActivityHTML(LineStyle style, std::string_view avatar,
                                             const flowmanager::BlockActivityCallbackData& data);

// The payload in its default text form, cut to 50 bytes on a character boundary and
// marked with "..." when cut; empty for no message or no payload. Not escaped.
std::string PreviewFlowPayload(const flowmanager::FlowMessageType* message);

// The labels of a model's answer: "Labels: " and the escaped label map.
std::string LabelsActivityHTML(const flowmanager::TextMap& labels);

}  // namespace flowactivity
