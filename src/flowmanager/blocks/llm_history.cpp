/*
 * Estimates a conversation's tokens from byte lengths, derives a prompt budget from a model's
 * context, and shortens or summarises old turns. Part estimates add up to a message's and those to
 * a conversation's. LargestKeepWithin sums messages from the newest back to find a count, which
 * EstimateKeepSystemPlusLastN can turn into the shortened list. Both treat a "system" message as
 * special only in first place, so that rule must change in both together. Nothing here keeps state
 * or alters its input.
 */
#include "flowmanager/blocks/llm_history.h"

#include <algorithm>

#include "base/utf8.h"
#include "flowmanager/preview.h"

namespace flowmanager::blocks {
namespace {

// The added one makes any non-empty text cost at least a token: 3 bytes give 1, 4 give 2, 8 give
// 3.
std::int64_t W(std::size_t bytes) {
  return bytes == 0 ? 0 : static_cast<std::int64_t>(bytes / 4 + 1);
}
std::int64_t W(const std::string& text) {
  return W(text.size());
}
std::int64_t Data(std::size_t bytes) {
  return static_cast<std::int64_t>(bytes / 3);
}

// Adds up whatever payloads are present instead of choosing by `type`, so a part that carries
// several is charged for each.
std::int64_t PartTokens(const schemas::ContentPart& part) {
  std::int64_t n = W(part.type) + W(part.text);
  if (part.image)
    n += W(part.image->mime_type) + W(part.image->url) + Data(part.image->data.size());
  if (part.audio) {
    n += W(part.audio->format) + W(part.audio->transcript) + Data(part.audio->data.size());
  }
  if (part.video)
    n += W(part.video->mime_type) + W(part.video->url) + Data(part.video->data.size());
  if (part.document) {
    n +=
        W(part.document->mime_type) + W(part.document->filename) + Data(part.document->data.size());
  }
  if (part.tool_use) {
    n += W(part.tool_use->id) + W(part.tool_use->name) + W(part.tool_use->arguments);
  }
  if (part.tool_result) {
    n += W(part.tool_result->tool_use_id) + W(part.tool_result->content) +
         (part.tool_result->is_error ? 2 : 0);
  }
  return n;
}

}  // namespace

std::int64_t ComputePromptBudget(std::int64_t context, std::int64_t output, int stage) {
  // Returns before the floor of 512 applies, so 0 stays distinct from a real budget.
  if (context <= 0) return 0;
  if (output <= 0) output = context / 5;
  // For a context of 8000 and output 0, output becomes 1600, the reserve is 1600 and the margin
  // 400, which leaves 6000; stage 2 cuts that to 4800 and then 3840.
  const std::int64_t reserve = std::min(std::max<std::int64_t>(output, 256), context / 2);
  const std::int64_t margin = std::max<std::int64_t>(context / 20, 256);
  std::int64_t budget = std::max(context - reserve - margin, context / 4);
  // Multiplies before dividing, because 4 / 5 alone is 0 in integers.
  for (int i = 0; i < stage; ++i)
    budget = budget * 4 / 5;
  return std::max<std::int64_t>(budget, 512);
}

std::int64_t EstimateOneMessageTokens(const schemas::ChatMessage& message) {
  std::int64_t total =
      8 + W(message.role) + W(message.content) + W(message.name) + W(message.tool_call_id);
  for (const auto& part : message.content_parts)
    total += PartTokens(part);
  for (const auto& call : message.tool_calls)
    total += 12 + W(call.id) + W(call.function.name) + W(call.function.arguments);
  return total;
}

std::int64_t EstimateMessageTokens(const ChatMessages& messages) {
  std::int64_t total = 0;
  for (const auto& message : messages)
    total += EstimateOneMessageTokens(message);
  return total;
}

std::int64_t LargestKeepWithin(const ChatMessages& messages, std::int64_t max_n,
                               std::int64_t budget) {
  if (messages.empty() || max_n < 1) return 1;
  const bool system = messages.front().role == "system";
  const std::size_t first = system ? 1 : 0;
  // The estimate of "system plus the last n" grows with n, so the largest n
  // that fits is where the running sum from the newest message stops fitting.
  std::int64_t total = system ? EstimateOneMessageTokens(messages.front()) : 0;
  std::int64_t keep = 0;
  std::size_t at = messages.size();
  for (std::int64_t n = 1; n <= max_n; ++n) {
    // The bound keeps the system message from being counted twice. Once the messages run out the
    // total stands still and n climbs on to `max_n`, so the result can exceed the number of
    // messages.
    if (at > first) total += EstimateOneMessageTokens(messages[--at]);
    if (total > budget) break;
    keep = n;
  }
  return keep > 0 ? keep : 1;
}

ChatMessages EstimateKeepSystemPlusLastN(const ChatMessages& messages, std::int64_t n) {
  ChatMessages out;
  if (messages.empty()) return out;
  const bool system = messages.front().role == "system";
  if (system) out.push_back(messages.front());
  // Must come before the cast below, where a negative n would turn into a huge count and keep
  // everything.
  if (n <= 0) return out;
  const std::size_t rest = messages.size() - (system ? 1 : 0);
  const std::size_t keep = std::min<std::size_t>(rest, static_cast<std::size_t>(n));
  out.insert(out.end(), messages.end() - static_cast<std::ptrdiff_t>(keep), messages.end());
  return out;
}

std::string SummarizeForContextBudget(const ChatMessages& messages) {
  if (messages.empty()) return "";
  constexpr std::size_t kLineBytes = 160;
  constexpr std::size_t kLines = 8;
  std::vector<std::string> lines;
  // Walks from the newest turn back, so the limit drops the oldest; skipped messages don't count
  // towards the eight.
  for (auto it = messages.rbegin(); it != messages.rend() && lines.size() < kLines; ++it) {
    const std::string role(base::TrimSpace(it->role));
    if (role == "system" || role == "tool") continue;
    std::string text(base::TrimSpace(it->content));
    // Without plain content, the first text part that isn't blank speaks for the turn.
    if (text.empty()) {
      for (const auto& part : it->content_parts) {
        if (part.type != "text") continue;
        text = std::string(base::TrimSpace(part.text));
        if (!text.empty()) break;
      }
    }
    if (text.empty()) continue;
    // Cut on a character boundary, so the summary stays valid UTF-8.
    if (text.size() > kLineBytes) text = Preview(text, kLineBytes);
    lines.push_back(role + ": " + text);
  }
  if (lines.empty()) {
    return "Conversation summary: prior turns contained little reusable text context.";
  }
  std::string out = "Conversation summary:";
  // The lines were gathered newest first, so reading them backwards restores the order of the
  // talk.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    out += "\n" + *it;
  return out;
}

}  // namespace flowmanager::blocks
