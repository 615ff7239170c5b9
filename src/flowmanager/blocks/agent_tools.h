// Agent tools: an LLM block can offer its model whole flows as tools. Each
// agent names a flow file; a call runs that flow from its Input Channel block
// with the call's one input text and answers with what reached its Output
// Channel blocks, and the tokens the flow used travel back to the caller.
// Agents may call agents down to a fixed depth.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/message.h"
#include "flowmanager/value.h"
#include "toolmanager/internal_mcp.h"

namespace toolmanager {
class ToolManager;
}

namespace flowmanager::blocks {

// Calls from this depth on are refused.
inline constexpr std::int64_t kMaxAgentDepth = 10;
// An agent flow's run time limit, and the most a call may ask for.
inline constexpr std::chrono::seconds kAgentTimeLimit{300};

struct AgentDef {
  std::string name;
  std::string description;
  std::string input_description;
  std::string flow_file;
};

base::OrderedJson ToJson(const AgentDef& agent);

// The "agents" parameter: a list of tables, each with a name and a flow file,
// or a table holding such a list under its own "agents". Anything else: none.
std::vector<AgentDef> ParseAgentDefsFromParams(const ValueMap* params);

// "agent_" + block + "_" + agent, both made safe for tool names.
std::string AgentToolName(std::string_view block_name, std::string_view agent_name);

// The agents of one block by tool name, and the folder its flow file lies in.
// A call of an agent tool runs the agent of the block whose model made it.
struct AgentToolSet {
  std::map<std::string, AgentDef> by_tool;
  std::string parent_dir;
};

// Registers one internal tool per agent, in order; the names in that order.
// A failure stops the walk, and the tools registered before stay.
base::Result<TextList> RegisterAgentTools(toolmanager::ToolManager& tools,
                                          const std::string& block_name,
                                          const std::vector<AgentDef>& agents);

// Calls carrying `session` act on `set` from now on; `set` is held weakly.
void BindAgentSession(const std::string& session, const std::shared_ptr<AgentToolSet>& set);
void ForgetAgentSession(const std::string& session);

// Absolute path, then the owning flow's folder, then the configured flows
// folder (unless it is that same folder); the first that has the file, cleaned.
base::Result<std::string> ResolveAgentFlowPath(const std::string& flow_file,
                                               const std::string& parent_dir);

// The parsed flow file, read again only when its modification time changed.
// Always a copy, so callers never share one.
base::Result<FlowStorageFormat> LoadAgentFlowStorage(const std::string& path);

// The caller's depth from "_agent_depth": an integer, a float truncated, else 0.
std::int64_t AgentCallDepth(const toolmanager::Metadata& meta);
// "timeout" when an integer above 0, in seconds, at most the default limit.
std::chrono::seconds AgentTimeLimit(const toolmanager::Metadata& meta);

// The agent's answer text from what reached the flow's Output Channel blocks:
// texts trimmed, pictures as markdown images (bytes as data URLs), joined by
// newlines; "Agent completed with no output." when there is nothing.
std::string AgentOutputText(const std::vector<MessagePtr>& answers);

// One agent call: {"result", "_agent_prompt_tokens", "_agent_response_tokens"}.
base::Result<base::Json> RunAgentTool(const AgentDef& agent, const std::string& parent_dir,
                                      const std::string& input, const toolmanager::Metadata& meta);

// Called just before each agent flow starts; none by default. The application
// installs its crash-signal repair here, since libraries an agent flow loads
// may replace the handlers.
void SetAgentFlowPreRunHook(std::function<void()> hook);

}  // namespace flowmanager::blocks
