#include <unordered_map>

#include "providers/clients/clients.h"

namespace clients {

ConsumeResult Consume(const base::ContextPtr& ctx, ChatStream& stream) {
  std::string role;
  std::string text;
  std::vector<schemas::ContentPart> parts;
  std::vector<schemas::ToolCall> calls;
  std::unordered_map<std::string, std::size_t> call_at;
  std::optional<std::string> finish;

  for (;;) {
    auto next = stream.Recv();
    if (!next.ok()) {
      ConsumeResult out;
      out.message.role = "assistant";
      out.message.content = std::move(text);
      out.message.tool_calls = std::move(calls);
      out.finish_reason = std::move(finish);
      if (next.error().Is(ErrEOF)) {
        if (!role.empty()) out.message.role = std::move(role);
        out.message.content_parts = std::move(parts);
      } else {
        out.status = std::move(next).error();
      }
      return out;
    }
    if (!next->has_value()) continue;
    schemas::ChatStreamChunk& chunk = **next;
    base::KickIdleTimeout(ctx);
    schemas::ChatMessage& delta = chunk.model_response.message;
    if (role.empty() && !delta.role.empty()) role = std::move(delta.role);
    for (schemas::ToolCall& call : delta.tool_calls) {
      if (call.id.empty()) {
        calls.push_back(std::move(call));
        continue;
      }
      auto [it, added] = call_at.try_emplace(call.id, calls.size());
      if (added) {
        calls.push_back(std::move(call));
        continue;
      }
      schemas::ToolCall& into = calls[it->second];
      if (into.type.empty()) into.type = std::move(call.type);
      if (into.function.name.empty()) into.function.name = std::move(call.function.name);
      into.function.arguments += call.function.arguments;
    }
    text += delta.content;
    for (schemas::ContentPart& part : delta.content_parts)
      parts.push_back(std::move(part));
    if (chunk.finish_reason) finish = std::move(chunk.finish_reason);
  }
}

}  // namespace clients
