// The kind codes of blocks, connections and messages, and their display names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace flowmanager {

// Three distinct code types, so a block kind never passes for a connection kind.
// Any 64-bit value is a valid code; only the named ones have a display name.
enum class TypeBlock : std::int64_t {};
enum class TypeConnection : std::int64_t {};
enum class TypeMessage : std::int64_t {};

inline constexpr TypeBlock BlockTypeArchetype{10000};
inline constexpr TypeBlock BlockTypeLLM{10001};
inline constexpr TypeBlock BlockTypeLLMLabel{10002};
inline constexpr TypeBlock BlockTypeInput{10003};
inline constexpr TypeBlock BlockTypeOutput{10004};
inline constexpr TypeBlock BlockTypeEmit{10005};
inline constexpr TypeBlock BlockTypeUndo{10006};
inline constexpr TypeBlock BlockTypeExpression{10007};
inline constexpr TypeBlock BlockTypeGenImage{10008};
inline constexpr TypeBlock BlockTypeLLMExtract{10009};

inline constexpr TypeConnection ConnectionTypeDefault{20007};
inline constexpr TypeConnection ConnectionTypeLLMMessage{20008};
inline constexpr TypeConnection ConnectionTypeLLMComplete{20009};
inline constexpr TypeConnection ConnectionTypeFinalResult{20010};
inline constexpr TypeConnection ConnectionTypeErrorLLMMaxTokens{20011};
inline constexpr TypeConnection ConnectionTypeErrorLLMContentFilter{20012};
inline constexpr TypeConnection ConnectionTypeErrorLLMGeneric{20013};
inline constexpr TypeConnection ConnectionTypeErrorRateLimit{20014};
inline constexpr TypeConnection ConnectionTypeErrorInsufficientQuota{20015};
inline constexpr TypeConnection ConnectionTypeErrorTimeout{20016};
inline constexpr TypeConnection ConnectionTypeErrorLLMWrongMessageType{20017};
inline constexpr TypeConnection ConnectionTypeErrorLLMToolCall{20018};
inline constexpr TypeConnection ConnectionTypeErrorUndoFailed{20019};
inline constexpr TypeConnection ConnectionTypeErrorImageGeneration{20020};

inline constexpr TypeMessage MessageTypeDefault{30019};
inline constexpr TypeMessage MessageTypeLLM{30020};
inline constexpr TypeMessage MessageTypeText{30021};
inline constexpr TypeMessage MessageTypeImage{30022};
// Audio inputs carry this kind; it has no display name.
inline constexpr TypeMessage MessageTypeAudio{30023};

constexpr std::int64_t Code(TypeBlock k) {
  return static_cast<std::int64_t>(k);
}
constexpr std::int64_t Code(TypeConnection k) {
  return static_cast<std::int64_t>(k);
}
constexpr std::int64_t Code(TypeMessage k) {
  return static_cast<std::int64_t>(k);
}

// The display name, or "Unknown Block Type" / "Unknown Connection Type" /
// "Unknown Message Type" for a code without one.
std::string String(TypeBlock kind);
std::string String(TypeConnection kind);
std::string String(TypeMessage kind);

// The process-wide name tables. They are built on first use and never change,
// so any thread may read them without a lock. Reverse lookups are exact: case,
// blanks and the trailing word must match.
const std::map<TypeBlock, std::string>& BlockTypeNames();
const std::map<TypeConnection, std::string>& ConnectionTypeNames();
const std::map<TypeMessage, std::string>& MessageTypeNames();
const std::map<std::string, TypeBlock>& BlockTypesByName();
const std::map<std::string, TypeConnection>& ConnectionTypesByName();
const std::map<std::string, TypeMessage>& MessageTypesByName();

}  // namespace flowmanager
