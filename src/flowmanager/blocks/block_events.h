// What a block reports of its work, as typed records: a call site fills in the
// values once and `Report` (activity.h) hands the event to each listener. The
// words each listener gets are made in one place, event_words.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "flowmanager/kinds.h"
#include "providers/llm_provider.h"
#include "schemas/chat.h"

namespace flowmanager::blocks {

// Of any block.

// The block begins its work on a message; `kind` names it in the tracer's words
// ("EXPRESSION", "Generate Image"; empty for the LLM block).
struct BlockStarted {
  std::string kind;
};
// The activity record that opens the work of a block that shows what it does
// ("INPUT", "OUTPUT", "EMIT", "UNDO"), with the text it works on when it has one.
struct BlockExecuting {
  std::string kind;
  std::string category = "Execute";
  std::optional<std::string> shown;
};
struct BlockFailed {
  base::Error error;
};
// The Undo block found fewer earlier messages than its level asks.
struct UndoShort {
  std::int64_t level = 0;
  std::int64_t count = 0;
};

// The tools a model or an expression calls.

struct ToolCallsAsked {
  std::size_t count = 0;
};
struct ToolArgumentsBad {
  std::string tool;
  std::string problem;
};
// Call `position` (from 1) of `total` asked for in one turn.
struct ToolCalled {
  std::string tool;
  std::size_t position = 0;
  std::size_t total = 0;
};
struct ExpressionToolCalled {
  std::string tool;
  base::Json metadata;
  base::Json arguments;
};
struct ToolProgress {
  std::string tool;
  std::string status;
  std::string message;
};
// `result` is the whole output in its text form.
struct ToolCompleted {
  std::string tool;
  std::string result;
};
// A model named a tool the block does not offer; `suggestions` are the offered
// names close to it, offer `attempt` of `most`.
struct ToolNotFound {
  std::string tool;
  std::vector<std::string> suggestions;
  int attempt = 0;
  int most = 0;
};
struct ToolFailed {
  std::string tool;
  base::Error error;
};
struct ToolResultsSending {};
// The model answered the tool results; `usage` is the run's total so far.
struct ToolRoundAnswered {
  providers::Metadata metadata;
  schemas::TokenUsage usage;
};

// A model's conversation.

struct ToolsSet {
  std::size_t count = 0;
  std::string session;
};
struct SessionFailed {
  base::Error error;
};
struct SessionUsed {
  std::string session;
};
struct MessageUnsupported {
  std::string type;
  base::Error error;
};
struct ModelSending {};
// The first answer of a run.
struct ModelResponded {
  providers::Metadata metadata;
};
// An answer being looked at; `usage` is the run's total so far.
struct ResponseProcessing {
  std::string finish_reason;
  schemas::TokenUsage usage;
};
struct RoundsExhausted {
  int rounds = 0;
};
// The model's final answer, `content` whole; `provider_reason` is empty when the
// provider gave none.
struct ModelCompleted {
  std::string content;
  std::string finish_reason;
  providers::Metadata metadata;
  std::string provider_reason;
  schemas::TokenUsage usage;
};
// The model stopped without an answer, and what is known of why: `detail` is the
// finish reason, or the error kind, error message or request id the provider sent.
struct ModelStopped {
  enum class Why {
    kMaxTokens,
    kContentFilter,
    kRateLimited,
    kInsufficientQuota,
    kUnknownReason,
    kErrorKind,
    kErrorMessage,
    kRequestId,
    kErrorUnexplained,
  };
  Why why = Why::kUnknownReason;
  std::string detail;
};
// The model finished with an error; what the provider said of it.
struct ModelErrored {
  providers::Metadata metadata;
};
struct RateLimitReported {
  base::Json limits;
};

// Sending to a model, and what a failed send leads to. `tool_round` tells a send
// of tool results from a send of the block's message.

struct HistoryPruned {
  std::string decision;
};
struct QuotaExhausted {
  bool tool_round = false;
  base::Error error;
};
// The context did not fit: pruning stage `stage` of `most` follows, or, when
// `persisted`, pruning is over.
struct ContextOverflow {
  bool tool_round = false;
  int stage = 0;
  int most = 0;
  bool persisted = false;
};
struct SendGaveUp {
  bool tool_round = false;
  std::int64_t retries = 0;
  base::Error error;
};
// Retry `attempt` of `retries` after `seconds`; a refusal as rate limited or
// unavailable (`service_wait`) is shown as a countdown.
struct SendRetrying {
  bool tool_round = false;
  bool service_wait = false;
  base::Error error;
  std::int64_t attempt = 0;
  std::int64_t retries = 0;
  std::int64_t seconds = 0;
};

// The Generate Image block.

struct ImageGenerating {
  std::string prompt;
};
struct ImageRequested {
  std::string prompt;
};
struct ImageResized {
  std::string from;
  std::string to;
};
struct ImageCopiesSaved {
  std::size_t count = 0;
};
struct ImageGenerated {};

// The Extract block.

struct ExtractionStarted {
  std::int64_t characters = 0;
  std::int64_t chunk_size = 0;
};
// The model's run failed and left nothing to keep.
struct ExtractionFailed {
  base::Error error;
};
// The model's run did not complete, but `collected` extractions came of it.
struct ExtractionPartial {
  TypeConnection connection = ConnectionTypeDefault;
  std::optional<base::Error> error;
  std::size_t collected = 0;
};
struct ExtractionDropped {
  std::size_t dropped = 0;
  std::size_t total = 0;
};
struct ExtractionDone {
  std::size_t count = 0;
};

// The Expression block; `value` is the whole result.
struct ExpressionEvaluated {
  std::string value;
};

using BlockEvent =
    std::variant<BlockStarted, BlockExecuting, BlockFailed, UndoShort, ToolCallsAsked,
                 ToolArgumentsBad, ToolCalled, ExpressionToolCalled, ToolProgress, ToolCompleted,
                 ToolNotFound, ToolFailed, ToolResultsSending, ToolRoundAnswered, ToolsSet,
                 SessionFailed, SessionUsed, MessageUnsupported, ModelSending, ModelResponded,
                 ResponseProcessing, RoundsExhausted, ModelCompleted, ModelStopped, ModelErrored,
                 RateLimitReported, HistoryPruned, QuotaExhausted, ContextOverflow, SendGaveUp,
                 SendRetrying, ImageGenerating, ImageRequested, ImageResized, ImageCopiesSaved,
                 ImageGenerated, ExtractionStarted, ExtractionFailed, ExtractionPartial,
                 ExtractionDropped, ExtractionDone, ExpressionEvaluated>;

}  // namespace flowmanager::blocks
