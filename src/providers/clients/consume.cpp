/*
 * Drains a streamed reply into one assistant message under fixed size bounds, and holds the
 * helpers that let one chunk record serve a whole stream. Consume pulls chunks through RecvInto,
 * and each delta passes ReplyBounds before it is added to the collected text, calls or parts.
 * ErrEOF is the normal end; another error, or a passed bound, returns at once with the failure in
 * the status. ClearChunk and SetMetadata serve dialects that fill the chunk in place.
 */
#include <string>
#include <unordered_map>

#include "providers/clients/clients.h"

namespace clients {

namespace {

base::Error TooLarge(std::string what) {
  return base::Error(ErrReplyTooLarge, std::move(what));
}

// Counts the payload of whichever members are set; an absent one adds nothing.
std::size_t PartBytes(const schemas::ContentPart& part) {
  std::size_t bytes = part.text.size();
  if (part.image) bytes += part.image->data.size() + part.image->url.size();
  if (part.audio) bytes += part.audio->data.size() + part.audio->transcript.size();
  if (part.video) bytes += part.video->data.size() + part.video->url.size();
  if (part.document) bytes += part.document->data.size();
  if (part.tool_use) bytes += part.tool_use->arguments.size();
  if (part.tool_result) bytes += part.tool_result->content.size();
  return bytes;
}

// Checks a reply against its bounds as its pieces arrive; a delta's size is
// counted before it is kept.
class ReplyBounds {
 public:
  // The sum keeps the bytes it has just refused, which does no harm because Consume gives up at
  // the first failure. A reply of exactly kMaxReplyBytes still passes.
  base::Status Add(std::size_t bytes) {
    total_ += bytes;
    if (total_ > kMaxReplyBytes)
      return TooLarge("the reply holds more than " + std::to_string(kMaxReplyBytes) + " bytes");
    return base::Ok();
  }
  base::Status Text(std::size_t text_size, std::size_t delta) {
    if (text_size + delta > kMaxReplyTextBytes)
      return TooLarge("the reply's text is longer than " + std::to_string(kMaxReplyTextBytes) +
                      " bytes");
    return Add(delta);
  }
  // `delta` more bytes for the arguments of `call`, which holds `held` so far.
  base::Status Arguments(const schemas::ToolCall& call, std::size_t held, std::size_t delta) {
    if (held + delta > kMaxToolArgumentsBytes)
      return TooLarge("the arguments of the reply's tool call " + call.function.name +
                      " are longer than " + std::to_string(kMaxToolArgumentsBytes) + " bytes");
    return Add(delta);
  }
  // `calls` is the number held before this one, so 1023 lets in the 1024th call and 1024 refuses
  // the next.
  base::Status NewCall(std::size_t calls, const schemas::ToolCall& call) {
    if (calls >= kMaxToolCalls)
      return TooLarge("the reply has more than " + std::to_string(kMaxToolCalls) + " tool calls");
    // Arguments already adds the argument bytes to the total, so the line below adds only the
    // rest. Counting the record's own size makes calls with empty fields use up the bound too.
    TRY(Arguments(call, 0, call.function.arguments.size()));
    return Add(sizeof(schemas::ToolCall) + call.id.size() + call.function.name.size());
  }

 private:
  std::size_t total_ = 0;
};

// The entry `key`, made null when the map has none. A chunk's metadata holds a few entries, so a
// walk finds one without making a key text to look it up by.
base::Json& Entry(std::map<std::string, base::Json>& metadata, std::string_view key) {
  for (auto& [name, value] : metadata)
    if (name == key) return value;
  return metadata.emplace(std::string(key), nullptr).first->second;
}

}  // namespace

// The default for a dialect that only has Recv. On a skipped chunk or an error `chunk` is left as
// it was.
base::Result<bool> ChatStream::RecvInto(schemas::ChatStreamChunk& chunk) {
  auto next = TRY(Recv());
  if (!next) return false;
  chunk = std::move(*next);
  return true;
}

// A field that a dialect sets on only some chunks must be reset here, or its value carries over
// into the chunks after it.
void ClearChunk(schemas::ChatStreamChunk& chunk) {
  chunk.model_id.clear();
  chunk.provider.clear();
  chunk.model_name.clear();
  chunk.cached = false;
  chunk.finish_reason.reset();
  schemas::ChatMessage& m = chunk.model_response.message;
  m.role.clear();
  m.content.clear();
  m.content_parts.clear();
  m.name.clear();
  m.function_call.reset();
  m.tool_calls.clear();
  m.tool_call_id.clear();
}

void SetMetadata(std::map<std::string, base::Json>& metadata, std::string_view key,
                 std::string_view text) {
  base::Json& entry = Entry(metadata, key);
  // The pointer is null when the entry is new or holds something other than text; the entry is
  // then replaced by a fresh string.
  if (auto* held = entry.get_ptr<std::string*>()) {
    held->assign(text);
  } else {
    entry = std::string(text);
  }
}

void SetMetadata(std::map<std::string, base::Json>& metadata, std::string_view key,
                 std::int64_t number) {
  Entry(metadata, key) = number;
}

ConsumeResult Consume(const base::ContextPtr& ctx, ChatStream& stream) {
  std::string role;
  std::string text;
  std::vector<schemas::ContentPart> parts;
  std::vector<schemas::ToolCall> calls;
  // Maps a call's id to its index in `calls`; a pointer would dangle once push_back moves the
  // vector's storage.
  std::unordered_map<std::string, std::size_t> call_at;
  std::optional<std::string> finish;
  ReplyBounds bounds;

  // Moves the collected state out, so it may run only once, on the way out of Consume.
  auto result = [&](base::Status status) {
    ConsumeResult out;
    out.message.role = "assistant";
    out.message.content = std::move(text);
    out.message.tool_calls = std::move(calls);
    out.finish_reason = std::move(finish);
    out.status = std::move(status);
    return out;
  };
  // Takes one chunk's message into the reply, within its bounds.
  auto take = [&](schemas::ChatMessage& delta) -> base::Status {
    for (schemas::ToolCall& call : delta.tool_calls) {
      // A call with an id seen before continues the earlier one: two deltas for "a" holding {"x"
      // and :1} end as one call with {"x":1}. A call without an id starts a new one each time, so
      // a dialect has to repeat the id on every fragment. The end iterator is a placeholder that
      // is not read, because `added` is true beside it.
      auto [it, added] = call.id.empty() ? std::pair{call_at.end(), true}
                                         : call_at.try_emplace(call.id, calls.size());
      if (added) {
        TRY(bounds.NewCall(calls.size(), call));
        calls.push_back(std::move(call));
        continue;
      }
      schemas::ToolCall& into = calls[it->second];
      TRY(bounds.Arguments(into, into.function.arguments.size(), call.function.arguments.size()));
      // Type and name are taken from the first delta that has them; repeats are ignored, while
      // arguments are appended.
      if (into.type.empty()) into.type = std::move(call.type);
      if (into.function.name.empty()) into.function.name = std::move(call.function.name);
      into.function.arguments += call.function.arguments;
    }
    TRY(bounds.Text(text.size(), delta.content.size()));
    text += delta.content;
    for (schemas::ContentPart& part : delta.content_parts) {
      TRY(bounds.Add(PartBytes(part)));
      parts.push_back(std::move(part));
    }
    return base::Ok();
  };

  schemas::ChatStreamChunk chunk;
  for (;;) {
    // The same record goes in each round with the last chunk's leftovers, some of them moved from,
    // so an override of RecvInto has to clear or overwrite them.
    auto next = stream.RecvInto(chunk);
    if (!next.ok()) {
      if (!next.error().Is(ErrEOF)) return result(std::move(next).error());
      ConsumeResult out = result(base::Ok());
      if (!role.empty()) out.message.role = std::move(role);
      out.message.content_parts = std::move(parts);
      return out;
    }
    if (!*next) continue;
    base::KickIdleTimeout(ctx);
    schemas::ChatMessage& delta = chunk.model_response.message;
    // The first role that is not empty stays, whereas the last finish reason wins.
    if (role.empty() && !delta.role.empty()) role = std::move(delta.role);
    if (auto taken = take(delta); !taken.ok()) return result(std::move(taken));
    if (chunk.finish_reason) finish = std::move(chunk.finish_reason);
  }
}

}  // namespace clients
