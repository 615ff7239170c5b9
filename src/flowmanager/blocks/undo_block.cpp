/*
 * Builds the Undo block from stored parameters and runs it. NewUndoBlockFromParams reads the
 * settings once, at construction, and Execute uses them to pick a history entry by counting back
 * from the newest. Success hands on a deep copy rather than the history's own entry. Each failure
 * goes through one helper, which reports it and hands back the incoming message.
 */
#include "flowmanager/blocks/undo_block.h"

#include <algorithm>

#include "flowmanager/blocks/activity.h"
#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/params.h"

namespace flowmanager::blocks {
UndoSettings UndoSettings::FromJson(const base::OrderedJson& parameters) {
  UndoSettings settings;
  // A negative level would ask for an entry newer than the newest.
  settings.undo_level =
      std::max<std::int64_t>(StoredIntegral(parameters, "undo_level", settings.undo_level), 0);
  const Value strict = StoredMember(parameters, "strict");
  const bool* flag = strict.get_if<bool>();
  settings.strict = flag != nullptr && *flag;
  return settings;
}

BlockUndo::BlockUndo(std::string name, std::string description, ParamsPtr parameters,
                     UndoSettings settings)
    : BlockBase(std::move(name), std::move(description), BlockTypeUndo, std::move(parameters),
                kUndoIcon),
      settings_(settings) {}

ExecuteResult BlockUndo::Execute(const MessagePtr& message) {
  // Comes before the execute signal and the first report, so a cancelled flow gets its message
  // back without either being sent.
  if (ShouldStopForCanceledFlow(message)) return {message, ConnectionTypeDefault, base::Ok()};
  EmitExecute(*this);
  Report(message, BlockExecuting{.kind = "UNDO"});

  const auto fail = [&](std::string text) -> ExecuteResult {
    base::Error error(std::move(text));
    // Reported before the error is moved into the result, after which it may be empty.
    Report(message, BlockFailed{error});
    return {message, ConnectionTypeErrorUndoFailed, std::move(error)};
  };
  if (message == nullptr || message->GetHistory().empty()) {
    return fail("no message history available to undo");
  }
  const std::vector<MessagePtr>& history = message->GetHistory();
  const auto count = static_cast<std::int64_t>(history.size());
  const std::int64_t level = settings_.undo_level;
  std::size_t index = 0;
  // With 3 entries and level 1 the index is 3 - 1 - 1 = 1, the middle one. With 2 entries and
  // level 2 it would be -1, which the cast to size_t would turn into a huge position; this test
  // catches that case, and index stays 0, the oldest entry.
  if (count <= level) {
    const std::string counts =
        std::to_string(level) + " steps, only " + std::to_string(count) + " messages in history";
    if (settings_.strict) return fail("cannot undo " + counts);
    Report(message, UndoShort{.level = level, .count = count});
  } else {
    index = static_cast<std::size_t>(count - 1 - level);
  }
  // An entry is the earlier message itself: the copy shows it as it is now.
  const MessagePtr& entry = history[index];
  MessagePtr output = entry != nullptr ? entry->DeepCopy() : nullptr;
  // Covers both a null entry in the history and a copy that came out null.
  if (output == nullptr) return fail("no message history available to undo");

  EmitFinish(*this, output, ConnectionTypeDefault);
  return {output, ConnectionTypeDefault, base::Ok()};
}

base::Result<std::string> BlockUndo::Serialize() const {
  base::OrderedJson out = RecordJson();
  if (settings_.undo_level != 0) out["undo_level"] = settings_.undo_level;
  if (settings_.strict) out["strict"] = true;
  out["Avatar"] = GetAvatar();
  return base::ToJsonText(out);
}

base::Result<BlockPtr> NewUndoBlockFromParams(const std::string& name,
                                              const std::string& description,
                                              ParamsPtr parameters) {
  // Must be read before the return statement, which moves parameters into the block.
  const UndoSettings settings = UndoSettings::FromJson(ParametersJson(parameters));
  return BlockPtr(std::make_shared<BlockUndo>(name, description, std::move(parameters), settings));
}

StudioBlockDefinition UndoPaletteEntry() {
  StudioBlockDefinition entry;
  entry.type = "undo";
  entry.label = "Undo";
  entry.description = "Rolls back previous steps in the flow";
  entry.node_template = StudioBlockTemplate{
      .class_name = "studio-node-undo",
      .header = "Undo Block",
      .fields =
          {
              EditableField("name", "Name", "input", "Undo block name", 0),
              EditableField("description", "Description", "textarea",
                            "Short description shown on the canvas", 3),
              EditableField("undo_level", "Undo Level", "input", "Number of steps", 0),
              EditableField("strict", "Strict", "input", "true/false", 0),
          },
  };
  entry.allowed_output_connections = NewStudioBlockConnectorsFromSlice({ConnectionTypeDefault});
  return entry;
}

}  // namespace flowmanager::blocks
