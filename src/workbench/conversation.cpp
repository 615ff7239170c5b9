/*
 * Reads and writes chat turns as JSON, cleans them, and loads them into a flow's LLM block as its
 * session history. Reading is lenient: FromJson turns unusable fields into empty strings, and
 * normalisation later drops such entries. ApplyConversation passes roles and texts on as given, so
 * the history has to be normalised beforehand.
 */
#include "workbench/conversation.h"

#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/kinds.h"

namespace workbench {
namespace {

// A non-object, a missing key or a value of another type gives "" instead of an exception.
std::string TextField(const base::Json& json, const char* key) {
  if (!json.is_object()) return "";
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : "";
}

// The returned pointer owns nothing, so the flow must outlive its use. A null flow gives null,
// which ApplyConversation treats as success.
flowmanager::blocks::BlockLLMDefault* FindActiveLLMBlock(flowmanager::Flow* flow) {
  if (flow == nullptr) return nullptr;
  for (const auto& block : flow->GetBlocks()) {
    if (block->GetType() != flowmanager::BlockTypeLLM) continue;
    if (auto* llm = dynamic_cast<flowmanager::blocks::BlockLLMDefault*>(block.get())) return llm;
  }
  return nullptr;
}

}  // namespace

base::OrderedJson ConversationEntry::ToJson() const {
  return {{"role", role}, {"text", text}};
}

ConversationEntry ConversationEntry::FromJson(const base::Json& json) {
  return {TextField(json, "role"), TextField(json, "text")};
}

std::vector<ConversationEntry> NormalizeConversationHistory(
    const std::vector<ConversationEntry>& entries) {
  std::vector<ConversationEntry> out;
  for (const auto& entry : entries) {
    std::string role = base::ToLowerASCII(base::TrimSpace(entry.role));
    // Comes after trimming and lower-casing, so " Flow " is renamed too.
    if (role == "flow") role = "assistant";
    const std::string text(base::TrimSpace(entry.text));
    if ((role == "user" || role == "assistant") && !text.empty()) out.push_back({role, text});
  }
  return out;
}

base::Status ApplyConversation(flowmanager::Flow* flow,
                               const std::vector<ConversationEntry>& history) {
  auto* block = FindActiveLLMBlock(flow);
  if (block == nullptr) return base::Ok();
  if (history.empty()) {
    block->ClearSessionHistory();
    return base::Ok();
  }
  std::vector<schemas::ChatMessage> messages;
  for (const auto& entry : history)
    messages.push_back({.role = entry.role, .content = entry.text});
  return block->ReplaceSessionHistory(messages);
}

}  // namespace workbench
