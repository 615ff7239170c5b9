/*
 * Holds the display names of the kind codes and looks them up in both directions. Three forward
 * tables, from code to name, are written out by hand. The reverse tables are derived from them and
 * the text forms read them, so a name is changed in one place only. The loader matches a stored
 * block type against the reverse table, which makes the block names part of the file format:
 * rename one and files that carry the old name no longer load.
 */
#include "flowmanager/kinds.h"

namespace flowmanager {
namespace {

// Walks the codes in ascending order, and emplace keeps the first entry for a key. If two codes
// shared a name, the lower code would win and the other would silently have no reverse entry, so
// names must be distinct within a table.
template <typename K>
std::map<std::string, K> Reverse(const std::map<K, std::string>& forward) {
  std::map<std::string, K> out;
  for (const auto& [code, name] : forward)
    out.emplace(name, code);
  return out;
}

// Uses find because a code without a name is a normal case: 30023 is not in the message table and
// gives the fallback text, and the table stays unchanged.
template <typename K>
std::string NameOf(const std::map<K, std::string>& table, K kind, const char* unknown) {
  auto it = table.find(kind);
  return it == table.end() ? std::string(unknown) : it->second;
}

}  // namespace

const std::map<TypeBlock, std::string>& BlockTypeNames() {
  static const std::map<TypeBlock, std::string> names = {
      {BlockTypeArchetype, "Archetype Block"},
      {BlockTypeLLM, "LLM Block"},
      {BlockTypeLLMLabel, "LLM Label Block"},
      {BlockTypeInput, "Input Channel Block"},
      {BlockTypeOutput, "Output Channel Block"},
      {BlockTypeEmit, "Emit Block"},
      {BlockTypeUndo, "Undo Block"},
      {BlockTypeExpression, "Expression Block"},
      {BlockTypeGenImage, "Generate Image Block"},
      {BlockTypeLLMExtract, "LLM Extract Block"},
  };
  return names;
}

const std::map<TypeConnection, std::string>& ConnectionTypeNames() {
  static const std::map<TypeConnection, std::string> names = {
      {ConnectionTypeDefault, "Default Connection"},
      {ConnectionTypeLLMMessage, "LLM Message Connection"},
      {ConnectionTypeLLMComplete, "LLM Complete Connection"},
      {ConnectionTypeFinalResult, "Final Result Connection"},
      {ConnectionTypeErrorLLMMaxTokens, "Error: LLM Max Tokens Connection"},
      {ConnectionTypeErrorLLMContentFilter, "Error: LLM Content Filter Connection"},
      {ConnectionTypeErrorLLMGeneric, "Error: LLM Generic Connection"},
      {ConnectionTypeErrorRateLimit, "Error: Rate Limit Connection"},
      {ConnectionTypeErrorInsufficientQuota, "Error: Insufficient Quota Connection"},
      {ConnectionTypeErrorTimeout, "Error: Timeout Connection"},
      {ConnectionTypeErrorLLMWrongMessageType, "Error: LLM Wrong Message Type Connection"},
      {ConnectionTypeErrorLLMToolCall, "Error: LLM Tool Call Connection"},
      {ConnectionTypeErrorUndoFailed, "Error: Undo Failed Connection"},
      {ConnectionTypeErrorImageGeneration, "Error: Image Generation Connection"},
  };
  return names;
}

const std::map<TypeMessage, std::string>& MessageTypeNames() {
  static const std::map<TypeMessage, std::string> names = {
      {MessageTypeDefault, "Default Message"},
      {MessageTypeLLM, "LLM Message"},
      {MessageTypeText, "Text Message"},
      {MessageTypeImage, "Image Message"},
  };
  return names;
}

// The first call also builds the forward table if nothing has used it yet. Each call returns the
// same map, so an iterator from one call may be compared with end() from another, as the loader
// does.
const std::map<std::string, TypeBlock>& BlockTypesByName() {
  static const auto names = Reverse(BlockTypeNames());
  return names;
}
const std::map<std::string, TypeConnection>& ConnectionTypesByName() {
  static const auto names = Reverse(ConnectionTypeNames());
  return names;
}
const std::map<std::string, TypeMessage>& MessageTypesByName() {
  static const auto names = Reverse(MessageTypeNames());
  return names;
}

std::string String(TypeBlock kind) {
  return NameOf(BlockTypeNames(), kind, "Unknown Block Type");
}
std::string String(TypeConnection kind) {
  return NameOf(ConnectionTypeNames(), kind, "Unknown Connection Type");
}
std::string String(TypeMessage kind) {
  return NameOf(MessageTypeNames(), kind, "Unknown Message Type");
}

}  // namespace flowmanager
