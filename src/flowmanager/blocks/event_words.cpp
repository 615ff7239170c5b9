/*
 * Turns each event a block reports into the texts its listeners get. `Words` visits the event,
 * overload resolution picks the `Word` for its type, and that overload fills just the fields of
 * EventWords that apply. Fields left empty mean silence for that listener, so leaving one out is a
 * decision, not an omission. Nothing here sends anything or keeps state; the caller delivers the
 * result. Many overloads start from `Shown`, which makes the activity record, and then add the
 * tracer and trace texts.
 */
#include "flowmanager/blocks/event_words.h"

#include <variant>

#include "base/utf8.h"
#include "flowmanager/blocks/llm_run.h"
#include "flowmanager/value.h"

namespace flowmanager::blocks {
namespace {

using base::CutUtf8;
using std::to_string;

// How much of a model's answer or a tool's output the tracer and the trace show.
constexpr std::size_t kTraceBytes = 100;

// The limit counts bytes, and nothing marks the cut. Callers that want a mark use Shorten or add
// the dots themselves.
std::string Cut(std::string_view text, std::size_t max_bytes) {
  return std::string(CutUtf8(text, max_bytes));
}

// Cut and marked with "..." when longer.
std::string Shorten(std::string_view text, std::size_t max_bytes) {
  // A text of exactly max_bytes passes unmarked. A longer one gets three more bytes for the dots,
  // so the result may exceed max_bytes: a limit of 50 can give 53.
  if (text.size() <= max_bytes) return std::string(text);
  return Cut(text, max_bytes) + "...";
}

// The opening of a tracer sentence; callers add a space and the verb. The view is copied into a
// string because a literal and a string_view cannot be joined with +.
std::string BlockWords(std::string_view block) {
  return "Block " + std::string(block);
}

// Sets category and activity together, since a record needs both. Usage stays zero unless the
// event has counts to show. Overloads add tracer and trace texts to the returned value.
EventWords Shown(std::string category, ActivityEvent activity,
                 const schemas::TokenUsage& usage = {}) {
  // Designated initializers must follow the order in which EventWords declares its fields; fields
  // not named keep their defaults, which tell nobody.
  return {.category = std::move(category), .activity = std::move(activity), .usage = usage};
}

// Of any block.

EventWords Word(const BlockStarted& e, std::string_view block) {
  // The space belongs to the kind, so an empty kind gives "Executing block b" without a double
  // space, and "EXPRESSION" gives "Executing EXPRESSION block b".
  const std::string kind = e.kind.empty() ? "" : e.kind + " ";
  return {.flow = "Executing " + kind + "block " + std::string(block)};
}

EventWords Word(const BlockExecuting& e, std::string_view) {
  const std::string words = "Executing " + e.kind + " block";
  // Tests whether a text was given, not whether it is empty: a block that shows an empty text
  // still gets the colon.
  if (!e.shown) return Shown(e.category, Note(words));
  // Text from the block goes in as Quoted, apart from the fixed words, so that whoever writes the
  // record can tell the two apart. Joining it into the words would lose that.
  return Shown(e.category, Note(words + ": ", Quoted{Cut(*e.shown, kActivityBytes)}));
}

// Yields an error record alone; neither the tracer nor the message's trace hears of it from here.
EventWords Word(const BlockFailed& e, std::string_view) {
  return {.error = e.error};
}

// A notice, not a failure: no error is set, as the run goes on with the oldest entry. Level 3 with
// one entry reads "Cannot undo 3 steps, only 1 messages in history. ..."
EventWords Word(const UndoShort& e, std::string_view) {
  return Shown("Execute",
               Note("Cannot undo " + to_string(e.level) + " steps, only " + to_string(e.count) +
                    " messages in history. Proceeding with available history."));
}

// The tools a model or an expression calls.

EventWords Word(const ToolCallsAsked& e, std::string_view block) {
  // The tracer text names the block, while the trace text leaves it out because that event already
  // carries the block.
  const std::string n = to_string(e.count);
  EventWords words = Shown("ToolCalls", Note("Processing " + n + " tool calls from LLM"));
  words.flow = BlockWords(block) + " processing " + n + " tool calls";
  words.trace = "executing " + n + " tool calls";
  return words;
}

// Sets no error, because the model is asked to try again and the run continues. The parser's
// complaint goes to the tracer; the activity record names just the tool.
EventWords Word(const ToolArgumentsBad& e, std::string_view) {
  EventWords words = Shown("ToolCalls", Note("Invalid JSON arguments for tool ", Quoted{e.tool},
                                             ", asked model to retry"));
  words.flow = "Error parsing tool arguments for " + e.tool + ": " + e.problem;
  return words;
}

// The position is printed as it comes, so the reporter has to count from 1 for the first of three
// calls to read "[1/3]".
EventWords Word(const ToolCalled& e, std::string_view) {
  return Shown("ToolCalls",
               Note("[" + to_string(e.position) + "/" + to_string(e.total) + "] Calling tool ",
                    Quoted{e.tool}));
}

// Metadata and arguments are turned from JSON into Values first, so the trace line shows them in
// the engine's own notation. They are written there in full, uncut; the activity record has only
// the tool's name.
EventWords Word(const ExpressionToolCalled& e, std::string_view) {
  EventWords words =
      Shown("ToolCalls", Note("Invoking tool '", Quoted{e.tool}, "' from expression"));
  words.notes.push_back("Calling tool " + e.tool + " with metadata " +
                        FormatValue(ValueFromJson(e.metadata)) + " and parameters " +
                        FormatValue(ValueFromJson(e.arguments)));
  return words;
}

EventWords Word(const ToolProgress& e, std::string_view) {
  // Without a message the record ends after the status, instead of trailing off in a colon and an
  // empty quote.
  if (e.message.empty())
    return Shown("ToolCalls", Note("Tool ", Quoted{e.tool}, " task ", Quoted{e.status}));
  return Shown("ToolCalls",
               Note("Tool ", Quoted{e.tool}, " task ", Quoted{e.status}, ": ", Quoted{e.message}));
}

EventWords Word(const ToolCompleted& e, std::string_view) {
  EventWords words = Shown("ToolCalls", Note("Tool ", Quoted{e.tool}, " completed"));
  // The dots are added whatever the length, unlike in Shorten: a result of "ok" reads "ok...".
  words.flow = "Tool " + e.tool + " completed with result: " + Cut(e.result, kTraceBytes) + "...";
  words.trace = "tool " + e.tool + " completed";
  return words;
}

EventWords Word(const ToolNotFound& e, std::string_view) {
  // Handled first, so that the wording below can rely on at least one name. The lack of
  // suggestions is told to the same three listeners.
  if (e.suggestions.empty()) {
    EventWords words =
        Shown("ToolCalls", Note("No suggestions available for tool ", Quoted{e.tool}));
    words.flow = "Tool " + e.tool + " not found and no suggestions available";
    words.trace = "tool " + e.tool + " not found and no suggestions available";
    return words;
  }
  // Builds a list with single spaces and no commas: two names a and b give "[a b]". The tracer and
  // the trace get the names; the activity record gets their number and which attempt this is of
  // how many.
  std::string names;
  for (const std::string& name : e.suggestions)
    names += (names.empty() ? "" : " ") + name;
  names = "[" + names + "]";
  EventWords words =
      Shown("ToolCalls",
            Note("Suggested " + to_string(e.suggestions.size()) + " alternatives for tool ",
                 Quoted{e.tool}, " (" + to_string(e.attempt) + "/" + to_string(e.most) + ")"));
  words.flow = "Tool " + e.tool + " not found. Suggested alternatives: " + names;
  words.trace = "tool " + e.tool + " not found, suggested alternatives: " + names;
  return words;
}

// No activity record here, since the error record already tells the observer. The two texts differ
// in their first letter only.
EventWords Word(const ToolFailed& e, std::string_view) {
  return {.flow = "Error calling tool " + e.tool + ": " + e.error.message(),
          .trace = "error calling tool " + e.tool + ": " + e.error.message(),
          .error = e.error};
}

EventWords Word(const ToolResultsSending&, std::string_view) {
  return Shown("ToolCalls", Note("Sending tool results back to LLM"));
}

// The usage goes in twice: as words for the reader and as numbers on the record.
EventWords Word(const ToolRoundAnswered& e, std::string_view) {
  EventWords words = Shown(
      "ToolCalls", Note("Cumulative token usage after tool calls: " + UsageText(e.usage)), e.usage);
  words.flow = "metadata after tool calls: " + MetadataText(e.metadata);
  // Copies the tracer text into the trace line, so flow must be set before this.
  words.notes.push_back(words.flow);
  return words;
}

// A model's conversation.

EventWords Word(const ToolsSet& e, std::string_view) {
  return Shown("SetTools",
               Note("Setting " + to_string(e.count) + " tools for LLM session " + e.session));
}

EventWords Word(const SessionFailed& e, std::string_view) {
  return {.flow = "Error starting LLM session: " + e.error.message(), .error = e.error};
}

// A trace line does not carry the block's name by itself, so this one spells it out.
EventWords Word(const SessionUsed& e, std::string_view block) {
  return {.flow = BlockWords(block) + " using session id " + e.session,
          .notes = {"received by " + std::string(block) + " (session id: " + e.session + ")"}};
}

// The type is named to the tracer; the observer gets the error as the reporter built it.
EventWords Word(const MessageUnsupported& e, std::string_view block) {
  return {.flow = BlockWords(block) + " received unknown message type: " + e.type,
          .error = e.error};
}

EventWords Word(const ModelSending&, std::string_view) {
  const std::string words = "Processing LLMFlowMessage, sending to LLM provider";
  EventWords out = Shown("Execute", Note(words));
  out.flow = words;
  return out;
}

// Metadata goes to the tracer and to a trace event, with no activity record; the observer hears of
// the response through ResponseProcessing.
EventWords Word(const ModelResponded& e, std::string_view block) {
  const std::string metadata = MetadataText(e.metadata);
  return {.flow = BlockWords(block) + " received response from LLM with metadata: " + metadata,
          .trace = "initial metadata: " + metadata};
}

EventWords Word(const ResponseProcessing& e, std::string_view) {
  return Shown("Execute", Note("Processing LLM response, finish reason: ", Quoted{e.finish_reason}),
               e.usage);
}

// Reaching the limit is no error: the model is made to finish, and the record, the tracer and the
// trace all say so.
EventWords Word(const RoundsExhausted& e, std::string_view block) {
  const std::string rounds = to_string(e.rounds);
  EventWords words =
      Shown("Execute", Note("Reached max tool-call rounds (" + rounds + "). Forcing completion."));
  words.flow =
      BlockWords(block) + " hit maximum tool-call rounds (" + rounds + "). Forcing completion.";
  words.trace = "maximum tool-call rounds (" + rounds + ") reached — forcing completion";
  return words;
}

// The listeners get different things: the activity record shows token counts alone, while the
// tracer and the trace lines show the start of the answer, at most 100 bytes, with the finish
// reason.
EventWords Word(const ModelCompleted& e, std::string_view block) {
  const std::string answer =
      Cut(e.content, kTraceBytes) + "... (finish reason: " + e.finish_reason + ")";
  EventWords words = Shown("TokenUsage", Note("Final token usage: " + UsageText(e.usage)), e.usage);
  words.flow = BlockWords(block) + " completed with response: " + answer;
  words.notes = {"LLM completed with response: " + answer,
                 "final metadata: " + MetadataText(e.metadata)};
  // Added only when the provider gave a reason of its own, to avoid a line with nothing after the
  // colon.
  if (!e.provider_reason.empty())
    words.notes.push_back("provider finish reason: " + e.provider_reason);
  return words;
}

// One event type covers both the reason a model stopped and the details that go with an error.
// `why` selects the wording, and `detail` is used by just some of the cases.
EventWords Word(const ModelStopped& e, std::string_view block) {
  using Why = ModelStopped::Why;
  const std::string name(block);
  const std::string& detail = e.detail;
  // For a stop that counts as a failure: tracer, trace line and error record. The lambdas capture
  // by reference, which holds because they are called before this function returns.
  const auto stopped = [&](std::string flow, std::string note, std::string error) {
    return EventWords{.flow = BlockWords(block) + " " + flow,
                      .notes = {std::move(note)},
                      .error = base::Error(std::move(error))};
  };
  // For a single detail of an error: the same as `stopped` without an error record, so details do
  // not show up as further errors.
  const auto told = [&](std::string flow, std::string note) {
    return EventWords{.flow = BlockWords(block) + " " + flow, .notes = {std::move(note)}};
  };
  // There is no default label, so a compiler can warn when a new Why gets no case.
  switch (e.why) {
    case Why::kMaxTokens:
      return stopped("hit maximum token limit", "LLM hit maximum token limit",
                     "LLM maximum token limit reached in block " + name);
    case Why::kContentFilter:
      return stopped("response was blocked by content filter",
                     "LLM response was blocked by content filter",
                     "LLM content filter blocked response in block " + name);
    case Why::kRateLimited:
      return stopped("received rate limit finish reason",
                     "LLM response stopped due to rate limiting",
                     "LLM rate limit finish reason in block " + name);
    case Why::kInsufficientQuota:
      return stopped("has insufficient quota (billing/credits)",
                     "LLM request failed: insufficient quota – check your plan and billing details",
                     "LLM insufficient quota in block " + name + ": check plan and billing");
    // The unknown reason is repeated in all three texts, since nothing else would tell the reader
    // what the provider sent.
    case Why::kUnknownReason:
      return stopped("received unknown reason: " + detail,
                     "LLM error occurred, unknown reason: " + detail,
                     "LLM unknown reason " + detail + " in block " + name);
    case Why::kErrorKind:
      return told("error kind: " + detail, "LLM error occurred, kind: " + detail);
    case Why::kErrorMessage:
      return told("error message: " + detail, "LLM error occurred, message: " + detail);
    case Why::kRequestId:
      return told("provider request id: " + detail, "LLM error occurred, request id: " + detail);
    // Sets an error but no trace line, which fits neither helper; the detail reaches the tracer
    // alone.
    case Why::kErrorUnexplained:
      return {.flow = BlockWords(block) + " error occurred, unknown reason: " + detail,
              .error = base::Error("LLM error occurred in block " + name)};
  }
  // Reached only by a value that matches no case; the empty words then tell nobody.
  return {};
}

// Has no error record: it adds the metadata for the tracer and the trace and leaves the failure
// itself to other events.
EventWords Word(const ModelErrored& e, std::string_view block) {
  const std::string metadata = MetadataText(e.metadata);
  return {.flow = BlockWords(block) + " error occurred, metadata: " + metadata,
          .notes = {"LLM error occurred, metadata: " + metadata}};
}

// The limits are written out for the tracer and the trace; the error record just names the block.
EventWords Word(const RateLimitReported& e, std::string_view block) {
  const std::string info = JsonTableText(e.limits);
  return {.flow = BlockWords(block) + " ratelimit info: " + info,
          .notes = {"LLM error occurred, ratelimit info: " + info},
          .error = base::Error("LLM rate limit error in block " + std::string(block))};
}

// Sending to a model.

EventWords Word(const HistoryPruned& e, std::string_view) {
  // The decision arrives fully worded and goes unchanged to the observer, the tracer and the
  // trace. The category is "ToolCalls" whichever send led to the pruning.
  EventWords words = Shown("ToolCalls", Note(e.decision));
  words.flow = e.decision;
  words.notes = {e.decision};
  return words;
}

EventWords Word(const QuotaExhausted& e, std::string_view block) {
  const std::string text = e.error.message();
  // In a tool round the error itself becomes the record. For a first send an activity record is
  // made and the error field stays empty, so a caller that needs an error record has to report it
  // separately. SendGaveUp follows the same split.
  if (e.tool_round) {
    return {
        .flow = "Insufficient quota during tool round, not retrying: " + text,
        .notes = {"insufficient quota during tool round in " + std::string(block) + ": " + text},
        .error = e.error};
  }
  EventWords words = Shown("Execute", Note("Insufficient quota (billing error): ", Quoted{text}));
  words.flow = "Insufficient quota (billing error), not retrying: " + text;
  words.notes = {"insufficient quota in " + std::string(block) + ": " + text};
  return words;
}

EventWords Word(const ContextOverflow& e, std::string_view) {
  // Checked before the stages, because once pruning has failed the stage numbers no longer matter.
  // These words go to the tracer and the trace, without an activity record.
  if (e.persisted) {
    return e.tool_round
               ? EventWords{.flow = "Tool round context overflow persisted after adaptive pruning",
                            .notes = {"tool round context overflow persisted after adaptive "
                                      "pruning"}}
               : EventWords{.flow = "Context window overflow persisted after adaptive pruning",
                            .notes = {"context window overflow persisted after adaptive pruning"}};
  }
  // Stage and limit as one piece, such as "1/3", so that the three texts of a branch agree.
  const std::string of = to_string(e.stage) + "/" + to_string(e.most);
  if (e.tool_round) {
    EventWords words = Shown(
        "ToolCalls",
        Note("Context too large after tool calls; pruning history and retrying (" + of + ")"));
    words.flow = "Tool round context overflow, tightening history policy (stage " + of + ")";
    words.notes = {"tool round context overflow, pruning history stage " + of};
    return words;
  }
  EventWords words =
      Shown("Execute", Note("Context too large; pruning history and retrying (" + of + ")"));
  words.flow = "Context window overflow detected, tightening history policy (stage " + of + ")";
  words.notes = {"context window overflow detected, pruning history stage " + of};
  return words;
}

EventWords Word(const SendGaveUp& e, std::string_view block) {
  const std::string text = e.error.message();
  // Shared by both branches, so the tracer hears the same sentence for a first send and for tool
  // results; the trace lines differ in what was being sent.
  const std::string giving_up = "Giving up after " + to_string(e.retries) + " retries: ";
  if (e.tool_round) {
    return {.flow = giving_up + text,
            .notes = {"error sending tool results to LLM in " + std::string(block) + ": " + text},
            .error = e.error};
  }
  EventWords words = Shown("Execute", Note(giving_up, Quoted{text}));
  words.flow = giving_up + text;
  words.notes = {"error sending message to LLM in " + std::string(block) + ": " + text};
  return words;
}

// Three wordings compete for the activity record: a wait the service asked for wins, then a tool
// round, then the plain first send. The tracer text is the same for all. With attempt 2 of 5 and 4
// seconds it ends in ". Retrying attempt 2 of 5 after waiting 4 seconds".
EventWords Word(const SendRetrying& e, std::string_view) {
  const std::string text = e.error.message();
  const std::string seconds = to_string(e.seconds);
  const std::string attempt = to_string(e.attempt);
  const std::string of = to_string(e.retries);
  // The tracer hears the words of a first send for tool results too.
  const std::string retry_words =
      ". Retrying attempt " + attempt + " of " + of + " after waiting " + seconds + " seconds";
  ActivityEvent shown = Note("Error sending message to LLM: ", Quoted{text}, retry_words);
  // Passed on as numbers instead of a finished sentence, which leaves the wording to the writer of
  // the record. It comes before the tool-round test, so a service wait within a tool round is
  // shown this way too.
  if (e.service_wait) {
    shown = ServiceWait{.seconds = e.seconds, .attempt = e.attempt, .of = e.retries};
  } else if (e.tool_round) {
    shown =
        Note("Retrying sending tool results back to LLM after error (" + attempt + "/" + of + "): ",
             Quoted{text}, ", waiting " + seconds + " seconds");
  }
  // The category depends on the tool round alone, even when the record is a service wait.
  EventWords words = Shown(e.tool_round ? "ToolCalls" : "Execute", std::move(shown));
  words.flow = "Error sending message to LLM: " + text + retry_words;
  return words;
}

// The Generate Image block.

EventWords Word(const ImageGenerating& e, std::string_view) {
  return Shown("Execute",
               Note("Generating image with prompt: ", Quoted{Shorten(e.prompt, kActivityBytes)}));
}

EventWords Word(const ImageRequested& e, std::string_view) {
  return {.flow = "Calling image generation API with prompt: " + Shorten(e.prompt, kTraceBytes)};
}

EventWords Word(const ImageResized& e, std::string_view) {
  return {.flow = "Resized generated image from provider size " + e.from + " to requested size " +
                  e.to};
}

EventWords Word(const ImageCopiesSaved& e, std::string_view) {
  return {.flow = "Saved generated image copy to " + to_string(e.count) + " dataspaces"};
}

// Uses the category "Complete", unlike the "Execute" of the start, so the two can be told apart
// without reading the words.
EventWords Word(const ImageGenerated&, std::string_view block) {
  EventWords words = Shown("Complete", Note("Image generated successfully"));
  words.flow = "Image generated successfully by block " + std::string(block);
  return words;
}

// The Extract block.

EventWords Word(const ExtractionStarted& e, std::string_view) {
  // The count appears in both texts, but the chunk size goes to the tracer alone.
  const std::string characters = to_string(e.characters);
  EventWords words = Shown("Execute", Note("Starting extraction on " + characters + " runes"));
  words.flow = "Document: " + characters + " runes (chunk_size=" + to_string(e.chunk_size) + ")";
  return words;
}

// Tells the tracer alone and sets no error; an error record has to come from another event.
EventWords Word(const ExtractionFailed& e, std::string_view) {
  return {.flow = "Error in extraction (no results): " + e.error.message()};
}

// The connection is shown by its number and a missing error as "<nil>", so the line keeps its form
// either way. It marks a run that goes on with what was collected.
EventWords Word(const ExtractionPartial& e, std::string_view) {
  return {.flow = "LLM did not complete cleanly (typeConn=" + to_string(Code(e.connection)) +
                  ", err=" + (e.error ? e.error->message() : std::string("<nil>")) + ") but " +
                  to_string(e.collected) +
                  " extraction(s) collected — proceeding with post-processing"};
}

// `total` counts the dropped ones too, as the words "out of" say: 2 dropped of 10 leaves 8.
EventWords Word(const ExtractionDropped& e, std::string_view) {
  return {.flow = "Dropped " + to_string(e.dropped) + " ungrounded extraction(s) out of " +
                  to_string(e.total) + " total"};
}

EventWords Word(const ExtractionDone& e, std::string_view) {
  return {.flow = "Extraction complete: " + to_string(e.count) + " entities extracted"};
}

// The Expression block.

EventWords Word(const ExpressionEvaluated& e, std::string_view) {
  // The value is cut twice, to 50 bytes for the record and to 100 for the trace line, neither with
  // a mark. A result of 120 bytes therefore looks shorter in the record than in the trace.
  EventWords words = Shown("Execute", Note("Expression executed successfully, evaluated to: ",
                                           Quoted{Cut(e.value, kActivityBytes)}));
  words.notes = {"Expression evaluated: " + Cut(e.value, kTraceBytes)};
  return words;
}

}  // namespace

// Each alternative of BlockEvent needs a matching Word, or the build stops here. The overloads sit
// in an unnamed namespace that argument-dependent lookup does not search, so they have to be
// declared above this function.
EventWords Words(const BlockEvent& event, std::string_view block) {
  return std::visit([block](const auto& e) { return Word(e, block); }, event);
}

}  // namespace flowmanager::blocks
