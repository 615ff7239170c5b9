/*
 * Supplies what LLM block kinds need when the model is offered only their own internal tools.
 * OwnToolsSettings reads the stored parameters, and OfferOnly then builds the services and adjusts
 * those same settings, so both belong before the block is constructed from them. When a message
 * arrives, OwnToolsPrelude either gives a finished result or lets the model run go ahead. The
 * connection lists feed both the palette entry and the block's own answers, which keeps the two
 * alike.
 */
#include "flowmanager/blocks/own_tools.h"

#include <algorithm>

#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/llm_run.h"
#include "flowmanager/blocks/params.h"
#include "flowmanager/flow_file.h"

namespace flowmanager::blocks {

// "Añ b" becomes "A__b": one "_" for the two bytes of ñ and one for the blank. Different names can
// give the same result, as "a b" and "a-b" both give "a_b".
std::string SafeToolName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      out.push_back(alnum ? static_cast<char>(c) : '_');
      ++i;
      continue;
    }
    // One "_" for a whole multi-byte character; a stray byte counts alone.
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // Only real continuation bytes (10xxxxxx) are consumed, so a character cut short does not
    // swallow what follows: the byte E2 followed by "a" gives "_a".
    std::size_t j = i + 1;
    while (j < text.size() && j < i + len && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80)
      ++j;
    out.push_back('_');
    i = j;
  }
  return out;
}

const std::vector<TypeConnection>& OwnToolsInputConnections() {
  static const std::vector<TypeConnection> kinds = {ConnectionTypeDefault, ConnectionTypeLLMMessage,
                                                    ConnectionTypeLLMComplete,
                                                    ConnectionTypeErrorLLMContentFilter};
  return kinds;
}

const std::vector<TypeConnection>& OwnToolsOutputConnections() {
  static const std::vector<TypeConnection> kinds = {ConnectionTypeDefault,
                                                    ConnectionTypeLLMMessage,
                                                    ConnectionTypeLLMComplete,
                                                    ConnectionTypeErrorLLMMaxTokens,
                                                    ConnectionTypeErrorLLMContentFilter,
                                                    ConnectionTypeErrorLLMGeneric,
                                                    ConnectionTypeErrorRateLimit,
                                                    ConnectionTypeErrorTimeout,
                                                    ConnectionTypeErrorLLMWrongMessageType};
  return kinds;
}

StudioBlockDefinition OwnToolsPaletteEntry(std::string_view header,
                                           std::string_view system_placeholder,
                                           std::vector<StudioBlockTemplateField> extra_fields) {
  StudioBlockDefinition entry;
  StudioBlockTemplate node;
  node.class_name = "llm-node";
  node.header = std::string(header);
  node.fields = {
      EditableField("name", "Name", "input", "Block name", 0),
      EditableField("description", "Description", "textarea",
                    "Short description shown on the canvas", 3),
      EditableField("provider", "Provider", "provider", "Select a provider", 0),
      EditableField("model", "Model", "model", "Select a model", 0),
      EditableField("systemmessage", "System Message", "textarea", system_placeholder, 3),
  };
  // The vector was taken by value, so its elements can be moved out; they follow the shared fields
  // in the order given.
  for (auto& field : extra_fields)
    node.fields.push_back(std::move(field));
  entry.node_template = std::move(node);
  entry.allowed_input_connections = NewStudioBlockConnectorsFromSlice(OwnToolsInputConnections());
  entry.allowed_output_connections = NewStudioBlockConnectorsFromSlice(OwnToolsOutputConnections());
  return entry;
}

BlockLLMDefault::Settings OwnToolsSettings(const ValueMap* params, std::int64_t short_timeout) {
  BlockLLMDefault::Settings settings;
  settings.retries = std::max<std::int64_t>(ReadIntegral(Find(params, "retries"), 0), 0);
  settings.timeout = ReadIntegral(Find(params, "timeout"), 300);
  // A missing timeout has already become 300 here, so the short one replaces just a stored value
  // that is too small: 9 gives short_timeout, 10 stays 10.
  if (settings.timeout < 10) settings.timeout = short_timeout;
  settings.retry_wait = std::max<std::int64_t>(ReadIntegral(Find(params, "retrywait"), 10), 10);
  if (const Value* v = Find(params, "systemmessage")) {
    if (const auto* text = v->get_if<std::string>()) settings.system_message = *text;
  }
  return settings;
}

base::OrderedJson WithListAsRead(base::OrderedJson parameters, const std::string& key,
                                 base::OrderedJson written) {
  // Assigning through the iterator keeps the key's position among the ordered members; a missing
  // key is not added.
  if (const auto it = parameters.find(key); it != parameters.end() && it->is_array()) {
    *it = std::move(written);
  }
  return parameters;
}

BlockServices OfferOnly(toolmanager::ToolManager& tools, const TextList& names,
                        const BlockServices& services, BlockLLMDefault::Settings& settings) {
  // This changes the caller's settings, so it takes effect only if the block is built from them
  // afterwards.
  settings.max_history = 0;
  return {.client = services.client,
          .client_source = services.client_source,
          .tools = GetToolSelection(tools, {{"internal", names}}),
          .tool_manager = &tools};
}

// The missing-client case names BlockLLMDefault::Execute explicitly, which bypasses virtual
// dispatch. A plain Execute call would enter a derived override again, and would not end if that
// override starts with this prelude.
std::optional<ExecuteResult> OwnToolsPrelude(BlockLLMDefault& block, const MessagePtr& message,
                                             std::string_view kind) {
  if (ShouldStopForCanceledFlow(message)) {
    return ExecuteResult{message, ConnectionTypeDefault, base::Ok()};
  }
  // The LLM block's own answer for a missing client is the one wanted here.
  if (block.GetBlockClient() == nullptr) return block.BlockLLMDefault::Execute(message);
  std::string upper(kind);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The start is reported before the type check, so a refused message has a reported start too.
  // "Label" is reported as "LABEL".
  block.Report(message, BlockStarted{upper});
  // The cast gives null for a null message as well, so that case is refused here under the name
  // "<nil>" and never dereferenced.
  if (dynamic_cast<LLMFlowMessage*>(message.get()) == nullptr) {
    const std::string type = message != nullptr ? TypeNameOf(*message) : "<nil>";
    return ExecuteResult{
        nullptr, ConnectionTypeDefault,
        base::Error("invalid message type for LLM " + std::string(kind) + " block: " + type)};
  }
  return std::nullopt;
}

}  // namespace flowmanager::blocks
