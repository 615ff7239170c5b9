/*
 * Runs one chat turn: feeds the text and attachments into the flow, then hands the answers to the
 * sink. RunTurn passes what Run returns to Answer, and does the same with answers finished before
 * a cancel. The sink's response and activity are called unchecked, so both must be set, while
 * cut_off may be left empty.
 */
#include "workbench/turn.h"

#include <variant>

#include "base/text.h"
#include "base/utf8.h"
#include "flowactivity/render.h"
#include "flowmanager/cancel_answers.h"
#include "flowmanager/message.h"
#include "flowmanager/value.h"

namespace workbench {
namespace {

// Types are normalised before conversion, so " Image " becomes "image". If the conversion fails,
// TRY returns its error before the flow gets any input.
base::Result<std::vector<flowmanager::MessagePtr>> Run(
    flowmanager::Flow& flow, const std::string& text,
    const std::vector<flowactivity::Attachment>& attachments) {
  std::vector<flowactivity::Attachment> known;
  for (const flowactivity::Attachment& a : attachments)
    known.push_back({base::ToLowerASCII(base::TrimSpace(a.type)), a.data,
                     std::string(base::TrimSpace(a.mime_type)), a.filename});
  auto parts = TRY(flowactivity::AttachmentParts(known));
  if (parts.empty()) return flow.Input(flowmanager::Value(text));
  // No text part of its own: the LLM block appends the message text as the last part.
  return flow.InputMessage(flowmanager::NewLLMFlowMessage("", text, "", std::move(parts)), "text");
}

void Answer(const std::vector<flowmanager::MessagePtr>& results, const TurnSink& sink) {
  if (results.empty()) {
    sink.activity("<span class='workbench-block-error'>" + std::string(kNoOutput) + "</span>");
    sink.response(std::string(kNoOutput));
    return;
  }
  for (const auto& message : results) {
    if (message == nullptr) continue;
    const auto payload = message->GetPayload();
    // The variant holds a pointer and get_if returns a pointer to that, hence the double
    // dereference. The payload stays in a local so that `llm` remains valid.
    if (const auto* llm = std::get_if<const flowmanager::LLMFlowMessagePayload*>(&payload)) {
      sink.response(flowactivity::ResponseMarkdown(**llm));
      sink.activity(flowactivity::LabelsActivityHTML(message->GetLabels()));
    } else {
      sink.response(flowmanager::FormatPayload(message.get()));
    }
  }
}

}  // namespace

base::Status RunTurn(flowmanager::Flow& flow, const std::string& text,
                     const std::vector<flowactivity::Attachment>& attachments,
                     const TurnSink& sink) {
  auto results = Run(flow, text, attachments);
  if (!results.ok()) {
    const auto* before = results.error().Detail<flowmanager::AnswersBeforeCancel>();
    if (results.error().Is(flowmanager::ErrFlowCanceled) && before != nullptr) {
      // An empty list is skipped because Answer would report it as a turn without output.
      if (!before->answers.empty()) Answer(before->answers, sink);
      if (sink.cut_off)
        for (const std::string& words : before->cut_off) sink.cut_off(words);
    }
    // The error is returned even when answers were shown, so the caller still learns of the
    // cancel. It is moved out only after the last use of `before`, which was obtained from it.
    return std::move(results).error();
  }
  Answer(*results, sink);
  return base::Ok();
}

}  // namespace workbench
