#include "flowmanager/blocks/emit_block.h"

#include "base/text.h"
#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/redaction.h"
#include "flowmanager/preview.h"

namespace flowmanager::blocks {
namespace {

std::string TextParameter(const ValueMap* params, std::string_view key, std::string fallback) {
  const Value* value = Find(params, key);
  const auto* text = value != nullptr ? value->get_if<std::string>() : nullptr;
  return text != nullptr ? *text : std::move(fallback);
}

// Every connection kind, the error kinds included: whatever happened before,
// the block speaks its text.
std::vector<TypeConnection> AllKinds() {
  std::vector<TypeConnection> kinds;
  for (std::int64_t code = Code(ConnectionTypeDefault);
       code <= Code(ConnectionTypeErrorImageGeneration); ++code)
    kinds.push_back(TypeConnection{code});
  return kinds;
}

}  // namespace

BlockEmit::BlockEmit(std::string name, std::string description, ParamsPtr parameters)
    : BlockBase(std::move(name), std::move(description), BlockTypeEmit, parameters, kEmitIcon),
      emit_message_type_(TextParameter(parameters.get(), "emit_message_type", "text")),
      emit_message_(TextParameter(parameters.get(), "emit_message", "")) {}

ExecuteResult BlockEmit::Execute(const MessagePtr& message) {
  if (ShouldStopForCanceledFlow(message)) return {message, ConnectionTypeDefault, base::Ok()};
  EmitExecute(*this);
  Report(message, BlockExecuting{.kind = "EMIT", .shown = emit_message_});

  auto output = NewLLMFlowMessage(GetName(), emit_message_, "", {});
  if (message != nullptr) {
    output->labels = message->GetLabels();
    const std::string key(kRedactionMapKey);
    if (auto map = message->KVGet(key)) output->KVSet(key, std::move(*map));
    output->SetFlow(message->GetFlow());
  }

  EmitFinish(*this, output, ConnectionTypeDefault);
  return {output, ConnectionTypeDefault, base::Ok()};
}

std::vector<TypeConnection> BlockEmit::GetAllowedInputConnections() const {
  return AllKinds();
}

base::Result<std::string> BlockEmit::Serialize() const {
  base::OrderedJson out = RecordJson();
  if (!emit_message_type_.empty()) out["emit_message_type"] = emit_message_type_;
  if (!emit_message_.empty()) out["emit_message"] = emit_message_;
  if (!labels_.empty()) out["labels"] = labels_;
  out["Avatar"] = GetAvatar();
  return base::ToJsonText(out);
}

base::Result<BlockPtr> NewEmitBlockFromParams(const std::string& name,
                                              const std::string& description,
                                              ParamsPtr parameters) {
  return BlockPtr(std::make_shared<BlockEmit>(name, description, std::move(parameters)));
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
  entry.allowed_input_connections = NewStudioBlockConnectorsFromSlice(AllKinds());
  entry.allowed_output_connections = NewStudioBlockConnectorsFromSlice({ConnectionTypeDefault});
  return entry;
}

}  // namespace flowmanager::blocks
