// The LLM Label block: an LLM block whose only tools are one label tool per
// configured label option. The values the model sets become labels of the
// message that entered the block, which travels on instead of the reply.
#pragma once

#include <string>
#include <vector>

#include "flowmanager/blocks/llm_block.h"
#include "flowmanager/blocks/own_tools.h"
#include "flowmanager/param_records.h"

namespace toolmanager {
class ToolManager;
}

namespace flowmanager::blocks {

class BlockLLMLabel : public OwnToolsBlock {
 public:
  BlockLLMLabel(std::string name, std::string description, ParamsPtr parameters, Settings settings,
                const BlockServices& services, LabelOptionList options, TextList label_tools);

  // The message that entered goes on, with the labels the run set.
  ExecuteResult Execute(const MessagePtr& message) override;

  const LabelOptionList& LabelOptions() const { return label_options_; }
  const TextList& LabelTools() const { return label_tools_; }

 private:
  LabelOptionList label_options_;
  TextList label_tools_;
};

// What a Label block reads of its parameter table.
struct LabelSettings {
  BlockLLMDefault::Settings llm;
  LabelOptionList options;

  // From stored parameters, as ReadLabelSettings reads a table.
  static LabelSettings FromJson(const base::OrderedJson& parameters);
};

// "labels" (a list of option objects, other elements skipped; a value of any
// other form gives no options), "retries", "timeout", "retrywait" and
// "systemmessage".
LabelSettings ReadLabelSettings(const ValueMap* params);

// Registers one label tool per option with `tools` and builds the block on
// the client of `services`, which runs its model's tool calls through
// `tools`. A registration error is returned unchanged.
base::Result<std::shared_ptr<BlockLLMLabel>> NewBlockLLMLabel(
    toolmanager::ToolManager& tools, std::string name, std::string description,
    ParamsPtr parameters, LabelSettings settings, const BlockServices& services);

// The stored parameters with a list under "labels" written as the options read.
base::OrderedJson ToJson(const LabelSettings& settings, base::OrderedJson parameters);

// Reads the table once (ReadLabelSettings); registers with the process's tool
// manager.
base::Result<BlockPtr> NewLLMLabelBlockFromParams(const std::string& name,
                                                  const std::string& description,
                                                  ParamsPtr parameters,
                                                  const BlockServices& services = {});

StudioBlockDefinition LabelPaletteEntry();

}  // namespace flowmanager::blocks
