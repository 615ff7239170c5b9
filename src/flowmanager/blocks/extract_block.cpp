/*
 * Lets a model pull entities out of a text by calling one tool per extraction class, then ties the
 * quotes to places in the source. Creating a block registers its tools; each execution opens a new
 * session, binds a run to the session's id and lets the base block hold the conversation. The
 * tools find that run through the metadata of their call and add to it under its mutex. Afterwards
 * the collected quotes are grounded, duplicates are removed and a copy of the input message
 * carries the result on. A conversation that breaks off still delivers what it had collected.
 */
#include "flowmanager/blocks/extract_block.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "base/utf8.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/grounding.h"
#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/llm_run.h"
#include "flowmanager/blocks/own_tools.h"
#include "flowmanager/blocks/params.h"
#include "flowmanager/blocks/session_registry.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/json_lists.h"
#include "platform/unicode/unicode.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace {

// Shared by the blocks of the process, because a tool function knows only the metadata of its call
// and not the block it belongs to.
SessionRegistry<ExtractionRun>& Runs() {
  static SessionRegistry<ExtractionRun> registry;
  return registry;
}

std::string Join(const TextList& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += items[i];
  }
  return out;
}

// Problems are returned as successful results with explanatory text, so the model can read them
// and carry on. The quote is not compared with the source here; that happens when the run is over.
base::Result<std::string> ExtractionTool(const std::string& class_name, std::string quote,
                                         std::string attributes_json,
                                         const toolmanager::Metadata& meta) {
  auto run = Runs().OfCall(meta);
  if (run == nullptr) return std::string("Error: extraction accumulator not initialized");
  std::lock_guard guard(run->mu);
  // A repeat means the same class and exactly the same text. "Acme" taken twice as "org" is
  // refused the second time, but "Acme" as "party" is still accepted.
  for (const Extraction& e : run->extractions) {
    if (e.class_name == class_name && e.text == quote) {
      return "Already extracted '" + quote + "' as " + class_name +
             ". Do not extract the same text span twice. Continue to the next entity or finish "
             "with a summary.";
    }
  }
  Extraction e;
  e.class_name = class_name;
  // -1 stands for a position not yet known. The length counts characters, not bytes: "café" has
  // length 4 although it takes 5 bytes in UTF-8.
  e.offset = -1;
  e.length = static_cast<std::int64_t>(CountCharacters(quote));
  if (!attributes_json.empty()) {
    // Written by the model: nesting it deeper than the parser allows leaves no attributes.
    auto parsed = base::ParseJson(attributes_json);
    // Valid JSON that is not an object, such as [1], is ignored as well. The entity itself is
    // recorded in each of these cases.
    if (parsed.ok() && parsed->is_object()) e.attributes = ValueMapFromJson(*parsed);
  }
  // Moved only now, because the duplicate check and the length above still needed the quote.
  e.text = std::move(quote);
  run->extractions.push_back(std::move(e));
  return std::string("Ok");
}

// Positions and counts are in characters while the text is stored as UTF-8 bytes, so the method
// first maps each character to its byte offset and then cuts between two of those offsets.
base::Result<std::string> ChunkTool(std::int64_t chunk_size, std::int64_t start, std::int64_t count,
                                    const toolmanager::Metadata& meta) {
  auto run = Runs().OfCall(meta);
  std::string source;
  if (run != nullptr) {
    // The text is copied under the lock and cut without it. A missing run leaves the copy empty
    // and so ends in the same message as an empty source.
    std::lock_guard guard(run->mu);
    source = run->source;
  }
  if (source.empty()) return std::string("Error: no source text available");
  // For "aéb" the offsets are 0, 1 and 3, and the end 4 is added below. Start 1 with count 1 then
  // yields bytes 1 to 3, the whole "é".
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < source.size();
       pos += platform::unicode::DecodeFirst(std::string_view(source).substr(pos)).size) {
    starts.push_back(pos);
  }
  const auto n = static_cast<std::int64_t>(starts.size());
  // The extra entry makes the end of the text a valid index, so a chunk that reaches the last
  // character needs no special case. It is added after n is taken, so n stays the character count.
  starts.push_back(source.size());
  // A negative start reads from the beginning instead of failing; only a start at or past the end
  // is refused.
  start = std::max<std::int64_t>(start, 0);
  if (start >= n) {
    return "Error: startPos " + std::to_string(start) + " exceeds document length " +
           std::to_string(n) + " runes";
  }
  // A count of zero or less means the configured chunk size. A larger count is honoured, so the
  // chunk size is a default and not a limit.
  const std::int64_t want = count > 0 ? count : chunk_size;
  // Compares with what is left instead of adding first, so a huge count cannot overflow. With n
  // 10, start 8 and want 5, only 2 are left and the end becomes 10.
  const std::int64_t end = want >= n - start ? n : start + want;
  return source.substr(starts[start], starts[end] - starts[start]);
}

// Entries that are not maps are skipped, so one malformed entry does not cost the others.
ExtractionClassList ClassesFromList(const ValueList& list) {
  ExtractionClassList out;
  for (const Value& item : list) {
    if (const auto* table = item.get_if<ValueMap>()) out.push_back(MapToExtractionClassDef(*table));
  }
  return out;
}

// What the Studio's assistant is told about configuring the block.
constexpr std::string_view kExtractInstructions =
    R"(The LLM Extract block pulls structured entities out of unstructured text. Each extraction class becomes an internal tool that the model calls with an exact verbatim quote of the source (extractionText) and a JSON object of attributes (attributesJSON). Long documents are read in chunks through a read_chunk tool. Every result carries the class, the grounded text span and its character offset and length in the source text.

Example extraction_classes configurations:

1. Named entity recognition:
[{"class_name": "person", "description": "A named person", "attributes": [{"name": "role", "description": "Role or title"}]},
 {"class_name": "org", "description": "An organisation, company or institution"},
 {"class_name": "location", "description": "A place, city or country"}]

2. Contract or legal analysis:
[{"class_name": "party", "description": "A party to the contract", "attributes": [{"name": "role", "description": "The party's role", "enum_values": ["buyer", "seller", "guarantor"]}]},
 {"class_name": "obligation", "description": "Something a party must do", "attributes": [{"name": "party", "description": "Who is bound"}, {"name": "deadline", "description": "By when"}]},
 {"class_name": "monetary_term", "description": "A payment, fee or price", "attributes": [{"name": "currency", "description": "Currency code"}, {"name": "amount", "description": "The amount"}, {"name": "frequency", "description": "How often it is due"}]}]

3. Literature character extraction:
[{"class_name": "character", "description": "A character of the story", "attributes": [{"name": "description", "description": "A short description"}, {"name": "role", "description": "The character's part", "enum_values": ["protagonist", "antagonist", "supporting"]}],
  "examples": [{"text": "Mara pulled the boat ashore before the storm broke over the harbour.", "extracted": "Mara", "attributes": {"description": "a fisher who reads the weather", "role": "protagonist"}}]}]

4. Medical or clinical notes:
[{"class_name": "symptom", "description": "A reported symptom", "attributes": [{"name": "severity", "description": "How severe", "enum_values": ["mild", "moderate", "severe"]}, {"name": "duration", "description": "How long it has lasted"}]},
 {"class_name": "medication", "description": "A medicine taken or prescribed", "attributes": [{"name": "dosage", "description": "Amount per dose"}, {"name": "frequency", "description": "How often"}]},
 {"class_name": "diagnosis", "description": "A diagnosed condition"}])";

}  // namespace

// Takes the classes as a list or as text holding a JSON array. Anything else, blank or unparsable
// text included, means no classes and not an error.
ExtractionClassList ParseExtractionClasses(const Value* value) {
  if (value == nullptr) return {};
  // Kept in a named variable because the pointers taken from it below point into it.
  const Value loose = LooseForm(*value);
  if (const auto* list = loose.get_if<ValueList>()) return ClassesFromList(*list);
  const auto* text = loose.get_if<std::string>();
  if (text == nullptr) return {};
  std::string_view trimmed = base::TrimSpace(*text);
  if (trimmed.empty()) return {};
  auto parsed = base::ParseJson(trimmed);
  if (!parsed.ok() || !parsed->is_array()) return {};
  Value list = ValueFromJson(*parsed);
  const auto* items = list.get_if<ValueList>();
  return items != nullptr ? ClassesFromList(*items) : ExtractionClassList{};
}

// Reads a positive whole number from an integer, a float or text; whatever is missing, unreadable,
// zero or negative gives the fallback.
std::int64_t ParseIntParam(const Value* value, std::int64_t fallback) {
  if (value == nullptr) return fallback;
  if (const auto* i = value->get_if<std::int64_t>()) return *i > 0 ? *i : fallback;
  if (const auto* d = value->get_if<double>()) {
    // Written as a negated range so that NaN, which fails every comparison, also takes the
    // fallback. The upper bound keeps the cast within 64 bits; 4000.9 becomes 4000, and 0.5 gives
    // the fallback.
    if (!(*d >= 1 && *d < 9.2e18)) return fallback;
    return static_cast<std::int64_t>(*d);
  }
  if (const auto* s = value->get_if<std::string>()) {
    std::string_view t = base::TrimSpace(*s);
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    std::int64_t n = 0;
    // Parsing stops at the first character that does not fit, so "4000 runes" gives 4000 and
    // "12.7" gives 12. Text without leading digits or a number too large for 64 bits gives the
    // fallback.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end == t.data()) return fallback;
    return n > 0 ? n : fallback;
  }
  return fallback;
}

// Becomes the description of a tool parameter, so the model sees the expected keys in the tool
// itself. An attribute "role" described as "Job" yields "role" (Job) in the list and "role": "..."
// in the sample object.
std::string BuildAttributeSchemaDescription(const std::vector<ExtractionClassAttribute>& attrs) {
  if (attrs.empty()) {
    return R"(A JSON object string with any relevant attributes for this extraction. Example: {"key": "value"})";
  }
  TextList items;
  TextList keys;
  for (const auto& a : attrs) {
    std::string item = "\"" + a.name + "\" (" + a.description + ")";
    if (!a.enum_values.empty()) item += " [allowed: " + Join(a.enum_values, ", ") + "]";
    items.push_back(std::move(item));
    keys.push_back("\"" + a.name + "\": \"...\"");
  }
  return "A JSON object string with these attributes: " + Join(items, ", ") + ". Example: {" +
         Join(keys, ", ") + "}";
}

// Writes the task for the model: the classes with their attributes and examples, then the rules,
// then either the text itself or directions for reading it in chunks.
std::string BuildExtractionPrompt(std::string_view source, std::int64_t chars,
                                  std::int64_t chunk_size, const ExtractionClassList& classes) {
  std::string p = "## Extraction Task\n\n### Extraction Classes\n\n";
  for (const auto& cls : classes) {
    p += "- **" + cls.class_name + "**: " + cls.description + "\n";
    if (!cls.attributes.empty()) {
      TextList items;
      for (const auto& a : cls.attributes) {
        std::string item = "`" + a.name + "` (" + a.description + ")";
        if (!a.enum_values.empty()) item += " [values: " + Join(a.enum_values, ", ") + "]";
        items.push_back(std::move(item));
      }
      p += "  Attributes: " + Join(items, "; ") + "\n";
    }
    if (!cls.examples.empty()) {
      p += "  Examples:\n";
      for (const auto& x : cls.examples) {
        // Examples without attributes show the word null, so that part of the line is never left
        // blank.
        std::string attrs = x.attributes.empty() ? "null" : ValueMapToJson(x.attributes).dump();
        p += "    - Source: \"" + x.text + "\" → Extracted: \"" + x.extracted +
             "\", Attributes: " + attrs + "\n";
      }
    }
  }
  // Rules 1 to 5 apply to both forms of the prompt. Each branch below continues the numbering at
  // 6, so a rule added here shifts the numbers there.
  p += "\n### Instructions\n\n"
       "1. Use **exact verbatim quotes** from the source text for `extractionText`. Do not "
       "paraphrase.\n"
       "2. Provide `attributesJSON` as a valid JSON object string with the attributes for each "
       "extraction.\n"
       "3. Extract entities in order of appearance.\n"
       "4. Do not extract overlapping text spans for the same class.\n"
       "5. Call each extraction tool **once per entity**. Do not call the same tool twice for the "
       "same text span.\n";
  const std::string n = std::to_string(chars);
  const std::string c = std::to_string(chunk_size);
  // A text exactly as long as the chunk size still goes into the prompt whole: with 4000, a text
  // of 4000 characters is included and one of 4001 is read in chunks.
  const bool chunked = chunk_size < chars;
  if (chunked) {
    p += "6. The document is **" + n +
         " characters** long. Use the `read_chunk` tool to read it in sequential chunks of up "
         "to " +
         c + " characters, starting at position 0.\n";
    p += "7. After reading each chunk, call the extraction tools for every entity you find in "
         "that chunk before reading the next one.\n"
         "8. You may re-read earlier or later chunks if you need context (e.g. an entity spans a "
         "chunk boundary).\n"
         "9. When you have processed the entire document and extracted all entities, reply with "
         "a short plain-text summary (e.g. \"Done – extracted N entities.\"). **Do not call any "
         "more tools after that.**\n\n";
    p += "### Document\n\nThe document contains **" + n +
         " characters (runes)**. Start by calling `read_chunk` with `startPos=0` and `numChars=" +
         c + "` to read the first chunk, then continue sequentially.\n";
  } else {
    p += "6. When you have finished extracting all entities, reply with a short plain-text "
         "summary (e.g. \"Done – extracted N entities.\"). **Do not call any more tools after "
         "that.**\n\n";
    p += "### Text to Process\n\n```\n";
    p += source;
    p += "\n```\n";
  }
  return p;
}

// Takes the sizes and tool names as given; NewBlockLLMExtract has adjusted the sizes and
// registered the tools by then.
BlockLLMExtract::BlockLLMExtract(std::string name, std::string description, ParamsPtr parameters,
                                 Settings settings, const BlockServices& services,
                                 ExtractionClassList classes, TextList extract_tools,
                                 std::int64_t chunk_size, std::int64_t chunk_overlap)
    : OwnToolsBlock(std::move(name), std::move(description), std::move(parameters),
                    std::move(settings), services, BlockTypeLLMExtract, kExtractIcon),
      classes_(std::move(classes)),
      extract_tools_(std::move(extract_tools)),
      chunk_size_(chunk_size),
      chunk_overlap_(chunk_overlap) {
  // Built before any block, the registry outlives them all at exit.
  Runs();
}

// The registry lives longer than the block, so the block's last session has to be taken out of it
// here.
BlockLLMExtract::~BlockLLMExtract() {
  Runs().Forget(current_session_);
}

// Runs one extraction from start to finish. Errors before the conversation end it at once; errors
// during it matter only if nothing was collected.
ExecuteResult BlockLLMExtract::Execute(const MessagePtr& message) {
  if (auto early = OwnToolsPrelude(*this, message, "Extract")) return std::move(*early);
  auto* input = dynamic_cast<LLMFlowMessage*>(message.get());
  // Held to the end, conversation included, because the session and the current run are members of
  // the block. Executions of the same block therefore take turns.
  std::lock_guard turn(exec_mu_);
  const std::string source = input->llm_payload.message;
  const auto chars = static_cast<std::int64_t>(CountCharacters(source));

  auto run = std::make_shared<ExtractionRun>();
  run->source = source;
  // A fresh session per execution; its id is how the tools find this run.
  auto opened = ReplaceSessionHistory({});
  if (!opened.ok()) {
    Report(message, BlockFailed{opened.error()});
    return {nullptr, ConnectionTypeErrorLLMGeneric, opened.error()};
  }
  // The old id is forgotten before it is overwritten, and the new run is bound before the model
  // starts, so the first tool call already finds it.
  Runs().Forget(current_session_);
  current_session_ = SessionID();
  current_ = run;
  Runs().Bind(current_session_, run);

  Report(message, ExtractionStarted{.characters = chars, .chunk_size = chunk_size_});
  // The prompt goes into a copy, so the incoming message keeps the source text for the output
  // built from it later.
  auto prompt = std::dynamic_pointer_cast<LLMFlowMessage>(message->DeepCopy());
  prompt->llm_payload.message = BuildExtractionPrompt(source, chars, chunk_size_, classes_);
  // The base block holds the conversation with the model; the tool calls made during it fill
  // run->extractions.
  ExecuteResult result = BlockLLMDefault::Execute(prompt);

  std::vector<Extraction> collected;
  {
    // Takes a copy under the same mutex the tool uses, so the steps that follow work on a list
    // that no longer changes.
    std::lock_guard guard(run->mu);
    collected = run->extractions;
  }
  // Both conditions count: a run without an error that leaves by another connection is still
  // treated as incomplete.
  const bool clean = result.status.ok() && result.connection == ConnectionTypeLLMComplete;
  if (!clean) {
    // With nothing to save, the base block's result is passed on unchanged, including its
    // connection.
    if (collected.empty()) {
      if (!result.status.ok()) {
        Report(message, ExtractionFailed{result.status.error()});
      }
      return result;
    }
    Report(message,
           ExtractionPartial{
               .connection = result.connection,
               .error = result.status.ok() ? std::nullopt : std::optional(result.status.error()),
               .collected = collected.size()});
  }
  std::vector<Extraction> grounded = ResolveExtractionOffsets(source, collected);
  std::vector<Extraction> kept;
  // Grounding may bring two entries to the same class, text and offset, and only the first of them
  // is kept. The same text at different offsets counts as different entities.
  std::set<std::tuple<std::string, std::string, std::int64_t>> seen;
  for (Extraction& e : grounded) {
    if (seen.emplace(e.class_name, e.text, e.offset).second) kept.push_back(std::move(e));
  }
  // Measured against what the model delivered, so the number covers both entries missing after
  // grounding and duplicates removed here.
  if (kept.size() < collected.size()) {
    Report(message,
           ExtractionDropped{.dropped = collected.size() - kept.size(), .total = collected.size()});
  }
  // Starts from the incoming message and not from the model's answer: the payload is the source
  // text again, which the offsets refer to.
  auto output = std::dynamic_pointer_cast<LLMFlowMessage>(message->DeepCopy());
  const std::string reason = clean ? "complete" : "partial";
  output->extractions = std::move(kept);
  output->llm_payload.message = source;
  output->llm_payload.reason = reason;
  output->trace = message->GetTrace();
  output->AddHistory(message);
  // A partial run leaves by the same connection as a complete one, so a later block can tell them
  // apart only by these labels or the payload's reason.
  output->labels["finish_reason"] = reason;
  output->labels["provider_finish_reason"] = reason;
  output->labels["extraction_count"] = std::to_string(output->extractions.size());
  Report(message, ExtractionDone{output->extractions.size()});
  EmitFinish(*this, output, ConnectionTypeLLMComplete);
  return {output, ConnectionTypeLLMComplete, base::Ok()};
}

// Shared by the block's creation and the JSON reading, so both apply the same fallbacks. The
// relation between the two sizes is not checked here but when the block is built.
ExtractSettings ReadExtractSettings(const ValueMap* params) {
  return {.llm = OwnToolsSettings(params, 300),
          .classes = ParseExtractionClasses(Find(params, "extraction_classes")),
          .chunk_size = ParseIntParam(Find(params, "chunk_size"), 4000),
          .chunk_overlap = ParseIntParam(Find(params, "chunk_overlap"), 400)};
}

// Registers one tool per class and one for reading chunks, then builds the block that may use
// them. A failed registration returns at once, with the tool's name in the error.
base::Result<std::shared_ptr<BlockLLMExtract>> NewBlockLLMExtract(
    toolmanager::ToolManager& tools, std::string name, std::string description,
    ParamsPtr parameters, ExtractSettings settings, const BlockServices& services) {
  const std::string safe = SafeToolName(name);
  // References, so the corrections below also change the settings; the tool descriptions, the
  // chunk function and the block all use the corrected values.
  std::int64_t& chunk_size = settings.chunk_size;
  std::int64_t& chunk_overlap = settings.chunk_overlap;
  // Sizes up to 400 are replaced by 4000, not raised to a minimum. An overlap not below the size
  // becomes a quarter of it: size 500 with overlap 600 gives 125.
  if (chunk_size <= 400) chunk_size = 4000;
  if (chunk_overlap <= 0) chunk_overlap = 400;
  if (chunk_overlap >= chunk_size) chunk_overlap = chunk_size / 4;

  TextList names;
  for (const ExtractionClassDef& cls : settings.classes) {
    // The block's name is part of the tool's name, so blocks with different names can use the same
    // class in one tool manager. Block "news" and class "org" give extract_news_org if
    // SafeToolName leaves both unchanged.
    std::string tool = "extract_" + safe + "_" + SafeToolName(cls.class_name);
    // The class name is copied into the function, since the function stays registered after this
    // loop and the settings are moved into the block.
    std::function<base::Result<std::string>(std::string, std::string, const toolmanager::Metadata&)>
        fn = [class_name = cls.class_name](std::string quote, std::string attrs,
                                           const toolmanager::Metadata& meta) {
          return ExtractionTool(class_name, std::move(quote), std::move(attrs), meta);
        };
    auto added = AddInternalToolWithOptions(
        tools, tool, "Extract a '" + cls.class_name + "' entity: " + cls.description, fn,
        {{"extractionText",
          "The verbatim text span from the source document. Must be an exact quote.",
          {}},
         {"attributesJSON", BuildAttributeSchemaDescription(cls.attributes), {}}},
        toolmanager::ToolOptions{"forbidden"});
    if (!added.ok()) {
      return base::Error::Wrap("failed to register extraction tool " + tool, added.error());
    }
    names.push_back(std::move(tool));
  }
  const std::string chunk_tool = "read_chunk_" + safe;
  // chunk_size is a reference, but capturing it by value stores the number itself, so the function
  // does not depend on the settings after this call returns.
  std::function<base::Result<std::string>(std::int64_t, std::int64_t, const toolmanager::Metadata&)>
      chunk =
          [chunk_size](std::int64_t start, std::int64_t count, const toolmanager::Metadata& meta) {
            return ChunkTool(chunk_size, start, count, meta);
          };
  const std::string size = std::to_string(chunk_size);
  auto added = AddInternalToolWithOptions(
      tools, chunk_tool,
      "Read a chunk of the source text. The document is split into Unicode characters (runes). "
      "Request a range by providing a start position and number of characters. Chunk size is " +
          size + " runes.",
      chunk,
      {{"startPos", "Starting rune position (0-based) in the source document.", {}},
       {"numChars", "Number of characters (runes) to read. Recommended: " + size, {}}},
      toolmanager::ToolOptions{"forbidden"});
  if (!added.ok()) {
    return base::Error::Wrap("failed to register read_chunk tool " + chunk_tool, added.error());
  }
  // Added last, so the list names the chunk tool as well as the extraction tools before it is used
  // to choose what the model is offered.
  names.push_back(chunk_tool);

  // Has to come before the return below, which moves both the names and the LLM settings away.
  const BlockServices offered = OfferOnly(tools, names, services, settings.llm);
  return std::make_shared<BlockLLMExtract>(
      std::move(name), std::move(description), std::move(parameters), std::move(settings.llm),
      offered, std::move(settings.classes), std::move(names), chunk_size, chunk_overlap);
}

ExtractSettings ExtractSettings::FromJson(const base::OrderedJson& parameters) {
  return ReadExtractSettings(LooseParameters(parameters).get());
}

// Only the class list is taken from the settings, in the form it was understood. The corrected
// chunk sizes live in the block and do not come back through here.
base::OrderedJson ToJson(const ExtractSettings& settings, base::OrderedJson parameters) {
  return WithListAsRead(std::move(parameters), "extraction_classes", ListToJson(settings.classes));
}

base::Result<BlockPtr> NewLLMExtractBlockFromParams(const std::string& name,
                                                    const std::string& description,
                                                    ParamsPtr parameters,
                                                    const BlockServices& services) {
  // The settings are read before the parameters are moved into the block, which keeps them as
  // well.
  ExtractSettings settings = ReadExtractSettings(parameters.get());
  auto block = TRY(NewBlockLLMExtract(toolmanager::DefaultToolManager(), name, description,
                                      std::move(parameters), std::move(settings), services));
  return BlockPtr(std::move(block));
}

// The sizes shown in the editor, 4000 and 400, repeat the fallbacks of ReadExtractSettings and
// have to change together with them.
StudioBlockDefinition ExtractPaletteEntry() {
  StudioBlockDefinition entry = OwnToolsPaletteEntry(
      "LLM Extract Block", "Additional extraction instructions",
      {EditableField("extraction_classes", "Extraction Classes", "extractionset",
                     "Define extraction classes and attributes", 0),
       EditableField("chunk_size", "Chunk Size (runes)", "input", "4000", 0),
       EditableField("chunk_overlap", "Chunk Overlap (runes)", "input", "400", 0)});
  entry.type = "llm-extract";
  entry.label = "LLM Extract";
  entry.description =
      "LLM block that extracts structured information from text with source grounding";
  entry.llm_instructions = std::string(kExtractInstructions);
  // Written through node_template without a check, so OwnToolsPaletteEntry must have filled it in.
  entry.node_template->provider_field = "provider";
  entry.node_template->model_field = "model";
  return entry;
}

}  // namespace flowmanager::blocks
