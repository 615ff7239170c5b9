/*
 * Gives block kinds their common reporting, the shared start of their saved record, and helpers
 * for palette fields and one-line payload text. Event stamps a record with the block's identity,
 * and Notify passes a record to the observer if one is set. PassThrough checks for cancellation
 * before anything is reported, then reports start, activity and finish in that order and returns
 * the message it was given. Kinds with more to save append to what RecordJson returns.
 */
#include "flowmanager/blocks/block_base.h"

#include "flowmanager/blocks/activity.h"
#include "flowmanager/preview.h"

namespace flowmanager::blocks {

BlockActivityCallbackData BlockBase::Event(std::string_view event_type) const {
  BlockActivityCallbackData data;
  data.event_type = std::string(event_type);
  data.block_name = name_;
  // The block holds its icon as a view, so the text behind it must outlive the block; the record
  // takes its own copy.
  data.block_icon = std::string(icon_);
  return data;
}

void BlockBase::Notify(const BlockActivityCallbackData& data) const {
  if (callback_) callback_(data);
}

void BlockBase::Report(const MessagePtr& message, const BlockEvent& event) const {
  // The member hides the free function of the same name, so the qualifier is needed to reach it.
  blocks::Report(*this, message, event);
}

ExecuteResult BlockBase::PassThrough(const MessagePtr& message, std::string_view category,
                                     std::string_view kind) const {
  if (ShouldStopForCanceledFlow(message)) return {message, ConnectionTypeDefault, base::Ok()};
  EmitExecute(*this);
  Report(message, BlockExecuting{.kind = std::string(kind),
                                 .category = std::string(category),
                                 .shown = MessageLine(message, kActivityBytes)});
  EmitFinish(*this, message, ConnectionTypeDefault);
  return {message, ConnectionTypeDefault, base::Ok()};
}

base::OrderedJson BlockBase::RecordJson() const {
  base::OrderedJson out = base::OrderedJson::object();
  out["name"] = name_;
  out["description"] = description_;
  out["type"] = Code(type_);
  out["block_definition"] = definition_.ToJson();
  return out;
}

StudioBlockTemplateField EditableField(std::string_view name, std::string_view label,
                                       std::string_view input_type, std::string_view placeholder,
                                       std::int64_t rows) {
  return StudioBlockTemplateField{.name = std::string(name),
                                  .label = std::string(label),
                                  .input_type = std::string(input_type),
                                  .placeholder = std::string(placeholder),
                                  .rows = rows,
                                  .editable = true};
}

std::vector<StudioBlockTemplateField> ChannelFields(std::string_view name_placeholder,
                                                    std::string_view type_key,
                                                    std::string_view type_placeholder) {
  return {
      EditableField("name", "Name", "input", name_placeholder, 0),
      EditableField("description", "Description", "textarea",
                    "Short description shown on the canvas", 3),
      EditableField(type_key, "Data Type", "input", type_placeholder, 0),
      EditableField("max_size", "Max Size", "input", "Bytes", 0),
  };
}

std::string MessageLine(const MessagePtr& message, std::size_t max_bytes) {
  std::string line = FormatPayload(message.get());
  // Each break or tab becomes one blank, so the byte count stays the same. With a limit of 50, 49
  // ASCII bytes followed by a two-byte character come out as 49 bytes.
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return std::string(CutUtf8(line, max_bytes));
}

}  // namespace flowmanager::blocks
