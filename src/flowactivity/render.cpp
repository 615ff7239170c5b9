/*
 * Turns connection decisions and block reports into lines of HTML. BlockActivityHTML picks the
 * form of the line by the report's event type and hands it to ActivityLine or FinishLine, or
 * writes an error line itself. The small helpers for avatar, icon, badge and token usage return an
 * empty string when there is nothing to show, so their part simply drops out. Escaping happens
 * where a value enters the markup, so PreviewFlowPayload and ActivityText return plain text that a
 * caller writing HTML must escape.
 */
#include "flowactivity/render.h"

#include <variant>

#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/kinds.h"

namespace flowactivity {
namespace {

using base::EscapeHTML;
using flowmanager::BlockActivityCallbackData;

constexpr std::size_t kPreviewBytes = 50;

std::string Trimmed(std::string_view text) {
  return std::string(base::TrimSpace(text));
}

std::string AvatarHTML(std::string_view avatar) {
  if (base::TrimSpace(avatar).empty()) return "";
  return "<img class='workbench-block-avatar' src='/assets/blockAvatars/" + EscapeHTML(avatar) +
         ".jpg' alt='avatar'>";
}

std::string IconHTML(std::string_view icon) {
  const std::string trimmed = Trimmed(icon);
  if (trimmed.empty()) return "";
  return "<span class='workbench-block-icon' aria-hidden='true'>" + trimmed + "</span>";
}

std::string ToolCallBadge(std::string_view type) {
  // "  toolCALLS " counts as a tool call: outer blanks and ASCII case are ignored.
  if (!base::EqualFoldASCII(base::TrimSpace(type), "toolcalls")) return "";
  return "<span class='workbench-block-toolcalls' aria-label='Tool call' title='Tool "
         "call'>\xF0\x9F\x94\xA7</span>";
}

std::string TokenUsageHTML(const schemas::TokenUsage& usage) {
  // A total of 0 or less gives no part at all, even if the other two counts are set.
  if (usage.total_tokens <= 0) return "";
  const std::string total = std::to_string(usage.total_tokens);
  return " <span class='workbench-token-usage' title='Prompt: " +
         std::to_string(usage.prompt_tokens) +
         " | Response: " + std::to_string(usage.response_tokens) + " | Total: " + total + "'> " +
         total + " tokens</span>";
}

std::string BlockName(const std::string& name) {
  return "<span class='workbench-block-name'>\"" + EscapeHTML(name) + "\"</span>";
}

std::string ServiceWaitHTML(const flowmanager::ServiceWait& wait) {
  // The attribute repeats the seconds as a bare number for the pages' countdown; for a wait
  // ActivityText adds only fixed words and numbers, so its text needs no escaping.
  return "<span data-rate-limit-countdown='" + std::to_string(wait.seconds) + "'>" +
         ActivityText(wait) + "</span>";
}

std::string ActivityLine(LineStyle style, std::string_view avatar,
                         const BlockActivityCallbackData& data) {
  const std::string head = style == LineStyle::kBackgroundRun
                               ? AvatarHTML(avatar) + IconHTML(data.block_icon)
                               : IconHTML(data.block_icon) + AvatarHTML(avatar);
  return head + BlockName(data.block_name) + ToolCallBadge(data.type) +
         " activity: <span class='workbench-block-activity'>" + ActivityHTML(data.activity) +
         "</span>" + TokenUsageHTML(data.token_usage);
}

std::string FinishLine(LineStyle style, std::string_view avatar,
                       const BlockActivityCallbackData& data) {
  // The preview is cut before it is escaped; the other way round, the 50-byte limit could split
  // the entity written for an ampersand and would count markup instead of payload.
  const std::string line =
      BlockName(data.block_name) +
      " finished with message '<span class='workbench-block-message'>" +
      EscapeHTML(PreviewFlowPayload(data.output_msg.get())) +
      "</span>' over connection type <span class='workbench-connection-type'>" +
      EscapeHTML(flowmanager::String(data.conn_type)) + "</span>";
  return style == LineStyle::kBackgroundRun ? line : AvatarHTML(avatar) + line;
}

bool HasPayload(const flowmanager::FlowMessageType& message) {
  const auto payload = message.GetPayload();
  if (const auto* value = std::get_if<const flowmanager::Value*>(&payload)) {
    // Both a null pointer and a JSON null count as no payload.
    return *value != nullptr && !(*value)->is_null();
  }
  // std::get throws if the payload holds neither of the two kinds, so a further kind needs a
  // branch above.
  return std::get<const flowmanager::LLMFlowMessagePayload*>(payload) != nullptr;
}

}  // namespace

std::string ActivityText(const flowmanager::ActivityEvent& event) {
  if (const auto* wait = std::get_if<flowmanager::ServiceWait>(&event)) {
    return "Service temporarily unavailable, retrying in " + std::to_string(wait->seconds) +
           " seconds (attempt " + std::to_string(wait->attempt) + "/" + std::to_string(wait->of) +
           ")";
  }
  std::string text;
  // The variant has two alternatives, so what is not a ServiceWait is a note; a note without parts
  // gives an empty text.
  for (const auto& part : std::get<flowmanager::ActivityNote>(event).parts)
    text += part.text;
  return text;
}

std::string ActivityHTML(const flowmanager::ActivityEvent& event) {
  if (const auto* wait = std::get_if<flowmanager::ServiceWait>(&event))
    return ServiceWaitHTML(*wait);
  std::string html;
  // Only parts marked quoted are escaped. A value from outside passed to Note as a plain string
  // would reach the page as markup, so it has to be wrapped in Quoted.
  for (const auto& part : std::get<flowmanager::ActivityNote>(event).parts)
    html += part.quoted ? EscapeHTML(part.text) : part.text;
  return html;
}

std::string ConnectionActivityHTML(const flowmanager::ConnectionCallbackData& data) {
  const std::string status = data.allowed ? "<span class='workbench-connection-status "
                                            "workbench-connection-status--allowed'>Allowed</span>"
                                          : "<span class='workbench-connection-status "
                                            "workbench-connection-status--blocked'>Blocked</span>";
  // Type and filter are trimmed first, so one made of blanks counts as empty and its part is left
  // out; " len(input) > 2 " is shown without its outer blanks.
  const std::string type = Trimmed(data.type);
  const std::string filter = Trimmed(data.connection_filter);
  std::string line = status + " <span class='workbench-connection-thread'>(#" +
                     std::to_string(data.thread_id) + ")</span> from " +
                     BlockName(data.from_block) + " to " + BlockName(data.to_block);
  if (!type.empty()) {
    line += " via <span class='workbench-connection-type'>" + EscapeHTML(type) + "</span>";
  }
  line += ": <span class='workbench-connection-message'>" + EscapeHTML(data.message) + "</span>";
  if (!filter.empty()) {
    line +=
        " <span class='workbench-connection-filter'>(filter: " + EscapeHTML(filter) + ")</span>";
  }
  return line;
}

std::optional<std::string> BlockActivityHTML(LineStyle style, std::string_view avatar,
                                             const BlockActivityCallbackData& data) {
  if (data.event_type == flowmanager::BlockCallbackActivity) {
    return ActivityLine(style, avatar, data);
  }
  if (data.event_type == flowmanager::BlockCallbackFinish) return FinishLine(style, avatar, data);
  // The text comes from data.error; data.message is not read, and an error report without an error
  // falls through to nullopt.
  if (data.event_type == flowmanager::BlockCallbackError && data.error.has_value()) {
    return AvatarHTML(avatar) + BlockName(data.block_name) +
           " error: <span class='workbench-block-error'>" + EscapeHTML(data.error->message()) +
           "</span>";
  }
  return std::nullopt;
}

std::string PreviewFlowPayload(const flowmanager::FlowMessageType* message) {
  if (message == nullptr || !HasPayload(*message)) return "";
  return base::Preview(flowmanager::FormatPayload(message), kPreviewBytes);
}

std::string LabelsActivityHTML(const flowmanager::TextMap& labels) {
  // The map is formatted as a whole and escaped afterwards, which covers keys and values alike.
  return "Labels: <span class='workbench-labels'>" +
         base::EscapeHTML(flowmanager::FormatValue(flowmanager::Value(labels))) + "</span>";
}

}  // namespace flowactivity
