// What the Label and Extract kinds share: LLM blocks whose only tools are
// their own, registered under names made from the block name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/flow_file.h"

namespace toolmanager {
class ToolManager;
}

namespace flowmanager::blocks {

// Every character but ASCII letters and digits as one "_" (a whole
// multi-byte character too), so any name can be part of a tool name.
std::string SafeToolName(std::string_view text);

// The connection kinds both kinds' palettes offer.
const std::vector<TypeConnection>& OwnToolsInputConnections();
const std::vector<TypeConnection>& OwnToolsOutputConnections();

// An LLM block kind of its own: its code, picture and the connection kinds
// its palette offers. The recorded kind stays the LLM block's.
class OwnToolsBlock : public BlockLLMDefault {
 public:
  OwnToolsBlock(std::string name, std::string description, ParamsPtr parameters, Settings settings,
                const BlockServices& services, TypeBlock kind, std::string_view icon)
      : BlockLLMDefault(std::move(name), std::move(description), std::move(parameters),
                        std::move(settings), services),
        kind_(kind),
        icon_(icon) {}

  TypeBlock GetType() const override { return kind_; }
  std::string GetIcon() const override { return std::string(icon_); }
  std::vector<TypeConnection> GetAllowedInputConnections() const override {
    return OwnToolsInputConnections();
  }
  std::vector<TypeConnection> GetAllowedOutputConnections() const override {
    return OwnToolsOutputConnections();
  }

 private:
  TypeBlock kind_;
  std::string_view icon_;
};

// The palette entry both kinds share: "llm-node" with name, description,
// provider, model and system message fields (its placeholder given), then
// `extra_fields`, and the connectors of the two lists above.
StudioBlockDefinition OwnToolsPaletteEntry(std::string_view header,
                                           std::string_view system_placeholder,
                                           std::vector<StudioBlockTemplateField> extra_fields);

// "retries" (negative: 0), "timeout" (below 10: `short_timeout`), "retrywait"
// (below 10: 10) and "systemmessage"; integral floats count.
BlockLLMDefault::Settings OwnToolsSettings(const ValueMap* params, std::int64_t short_timeout);

// The stored parameters with a list under `key` replaced in place by `written`,
// the records read from it. A value of any other form stays as it was stored.
base::OrderedJson WithListAsRead(base::OrderedJson parameters, const std::string& key,
                                 base::OrderedJson written);

// The block offers exactly the internal tools `names` of `tools`, and calls
// them there: of the services it was given it keeps its client alone.
BlockServices OfferOnly(toolmanager::ToolManager& tools, const TextList& names,
                        const BlockServices& services, BlockLLMDefault::Settings& settings);

// The steps before the model run: a cancelled flow passes the message on, a
// block without a client answers as the LLM block does, and a message that
// is no LLM message is refused naming `kind` ("Label", "Extract"). Empty when
// the run should go ahead.
std::optional<ExecuteResult> OwnToolsPrelude(BlockLLMDefault& block, const MessagePtr& message,
                                             std::string_view kind);

}  // namespace flowmanager::blocks
