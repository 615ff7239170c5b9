/*
 * Implements a block that answers whatever reaches it with a fixed text from its parameters. The
 * settings are read once, when the block is built, and Execute puts the text into a new LLM
 * message. The incoming payload is dropped; labels, redaction map and flow are carried over. For a
 * cancelled flow the incoming message is returned as it is and nothing is reported.
 */
#include "flowmanager/blocks/emit_block.h"

#include "base/text.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/params.h"
#include "flowmanager/blocks/redaction.h"
#include "flowmanager/preview.h"

namespace flowmanager::blocks {
namespace {

// Every connection kind, the error kinds included: whatever happened before,
// the block speaks its text.
std::vector<TypeConnection> AllKinds() {
  std::vector<TypeConnection> kinds;
  // Counts through the codes, so it relies on them being consecutive: a kind numbered after the
  // last one named here would be left out.
  for (std::int64_t code = Code(ConnectionTypeDefault);
       code <= Code(ConnectionTypeErrorImageGeneration); ++code)
    kinds.push_back(TypeConnection{code});
  return kinds;
}

}  // namespace

EmitSettings EmitSettings::FromJson(const base::OrderedJson& parameters) {
  EmitSettings settings;
  settings.emit_message_type =
      StoredText(parameters, "emit_message_type", settings.emit_message_type);
  settings.emit_message = StoredText(parameters, "emit_message");
  return settings;
}

BlockEmit::BlockEmit(std::string name, std::string description, ParamsPtr parameters,
                     EmitSettings settings)
    : BlockBase(std::move(name), std::move(description), BlockTypeEmit, std::move(parameters),
                kEmitIcon),
      settings_(std::move(settings)) {}

ExecuteResult BlockEmit::Execute(const MessagePtr& message) {
  if (ShouldStopForCanceledFlow(message)) return {message, ConnectionTypeDefault, base::Ok()};
  EmitExecute(*this);
  Report(message, BlockExecuting{.kind = "EMIT", .shown = settings_.emit_message});

  auto output = NewLLMFlowMessage(GetName(), settings_.emit_message, "", {});
  // With no incoming message the text is still sent, just without labels, map or flow.
  if (message != nullptr) {
    output->labels = message->GetLabels();
    const std::string key(kRedactionMapKey);
    // The output is a new message, so the map must be moved over by hand or later blocks would not
    // find it under its key.
    if (auto map = message->KVGet(key)) output->KVSet(key, std::move(*map));
    // Blocks further on find out about cancellation through the message's flow.
    output->SetFlow(message->GetFlow());
  }

  // The finish event carries the new message, while the activity above was reported against the
  // incoming one.
  EmitFinish(*this, output, ConnectionTypeDefault);
  return {output, ConnectionTypeDefault, base::Ok()};
}

std::vector<TypeConnection> BlockEmit::GetAllowedInputConnections() const {
  return AllKinds();
}

base::Result<std::string> BlockEmit::Serialize() const {
  base::OrderedJson out = RecordJson();
  // Empty settings are left out of the record, but the avatar is always written.
  if (!settings_.emit_message_type.empty()) out["emit_message_type"] = settings_.emit_message_type;
  if (!settings_.emit_message.empty()) out["emit_message"] = settings_.emit_message;
  if (!labels_.empty()) out["labels"] = labels_;
  out["Avatar"] = GetAvatar();
  return base::ToJsonText(out);
}

base::Result<BlockPtr> NewEmitBlockFromParams(const std::string& name,
                                              const std::string& description,
                                              ParamsPtr parameters) {
  // The settings must be read before the next statement moves the table into the block.
  EmitSettings settings = EmitSettings::FromJson(ParametersJson(parameters));
  return BlockPtr(
      std::make_shared<BlockEmit>(name, description, std::move(parameters), std::move(settings)));
}

StudioBlockDefinition EmitPaletteEntry() {
  StudioBlockDefinition entry;
  entry.type = "emit";
  entry.label = "Emit";
  entry.description = "Broadcasts a predefined message";
  entry.node_template = StudioBlockTemplate{
      .class_name = "studio-node-emit",
      .header = "Emit Block",
      .fields =
          {
              EditableField("name", "Name", "input", "Emit block name", 0),
              EditableField("description", "Description", "textarea",
                            "Short description shown on the canvas", 3),
              EditableField("emit_message_type", "Message Type", "input", "default/llm/...", 0),
              EditableField("emit_message", "Message", "textarea", "What should be emitted?", 3),
          },
  };
  // Uses the same list as GetAllowedInputConnections, so palette and block agree.
  entry.allowed_input_connections = NewStudioBlockConnectorsFromSlice(AllKinds());
  entry.allowed_output_connections = NewStudioBlockConnectorsFromSlice({ConnectionTypeDefault});
  return entry;
}

}  // namespace flowmanager::blocks
