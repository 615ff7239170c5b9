// What every block kind shares: name, description, kind, parameter table,
// avatar and observer.
#pragma once

#include <string>
#include <string_view>

#include "flowmanager/block.h"
#include "flowmanager/blocks/block_events.h"
#include "flowmanager/palette.h"

namespace flowmanager::blocks {

class BlockBase : public BlockType {
 public:
  BlockBase(std::string name, std::string description, TypeBlock type, ParamsPtr parameters,
            std::string_view icon)
      : name_(std::move(name)),
        description_(std::move(description)),
        type_(type),
        definition_(std::move(parameters)),
        icon_(icon) {}

  std::string GetAvatar() const override { return avatar_; }
  void SetAvatar(std::string avatar) override { avatar_ = std::move(avatar); }
  ClientPtr GetBlockClient() const override { return nullptr; }
  const BlockDefinitionType& GetBlockDefinition() const override { return definition_; }
  std::string GetDescription() const override { return description_; }
  std::string GetIcon() const override { return std::string(icon_); }
  std::string GetName() const override { return name_; }
  TypeBlock GetType() const override { return type_; }
  void SetCallback(BlockCallback callback) override { callback_ = std::move(callback); }

  // An event of this block; the caller fills what the event carries.
  BlockActivityCallbackData Event(std::string_view event_type) const;
  // Hands the record to the observer; a block without one reports to nobody.
  void Notify(const BlockActivityCallbackData& data) const;
  // Tells each listener of `event`, working on `message`, what it has words for
  // (activity.h).
  void Report(const MessagePtr& message, const BlockEvent& event) const;
  // The block kind its trace events name: a kind built on the LLM block traces
  // as one.
  virtual TypeBlock TraceKind() const { return type_; }

 protected:
  // The work of a channel block: report that it ran, as the block `kind`, in
  // an activity record of the category, and hand the message on unchanged on a
  // Default connection. A message of a cancelled flow passes without a report.
  ExecuteResult PassThrough(const MessagePtr& message, std::string_view category,
                            std::string_view kind) const;
  // name, description, type and block_definition, the members every block
  // record starts with.
  base::OrderedJson RecordJson() const;

 private:
  std::string name_;
  std::string description_;
  TypeBlock type_;
  BlockDefinitionType definition_;
  std::string_view icon_;
  std::string avatar_;
  BlockCallback callback_;
};

// An editable node field of a palette entry.
StudioBlockTemplateField EditableField(std::string_view name, std::string_view label,
                                       std::string_view input_type, std::string_view placeholder,
                                       std::int64_t rows);

// The four node fields of a channel block: name, description, data type
// (under `type_key`) and maximum size.
std::vector<StudioBlockTemplateField> ChannelFields(std::string_view name_placeholder,
                                                    std::string_view type_key,
                                                    std::string_view type_placeholder);

// The message's payload on one line, cut to at most `max_bytes` bytes on a
// character boundary, for activity texts.
std::string MessageLine(const MessagePtr& message, std::size_t max_bytes);

}  // namespace flowmanager::blocks
