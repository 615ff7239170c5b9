// One turn of a conversation with a flow, as every window that chats with a flow takes it:
// the person's text and attachments go in, each answer comes out as Markdown, and what the
// run did closes with its labels line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "flowactivity/conversation.h"
#include "flowmanager/flow.h"

namespace workbench {

inline constexpr std::string_view kNoOutput = "Flow completed with no output.";

// Where a turn's answers go.
struct TurnSink {
  std::function<void(const std::string& html)> activity;
  std::function<void(const std::string& markdown)> response;
  // The words a model had streamed when the run was cancelled mid-answer; unset drops them.
  std::function<void(const std::string& words)> cut_off;
};

// Runs the flow once. Attachment types are compared trimmed and in any case; types other
// than image, audio and document are skipped, and a turn left without parts runs on the
// text alone. Fails with the run's error (flowmanager::ErrFlowCanceled when the run was
// cancelled) or with "invalid <type> data: ..." before anything reaches the flow. A
// cancelled run still hands the sink the answers that had come and the words cut off.
base::Status RunTurn(flowmanager::Flow& flow, const std::string& text,
                     const std::vector<flowactivity::Attachment>& attachments,
                     const TurnSink& sink);

}  // namespace workbench
