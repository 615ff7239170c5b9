/*
 * Turns the agents of an LLM block into internal tools, each of which runs another flow and hands
 * back its text and token counts. RegisterAgentTools installs callbacks that capture just a tool
 * name; at call time the session registry yields the AgentToolSet bound to the calling session,
 * and from it come the agent and folder given to RunAgentTool. That checks the nesting depth,
 * resolves the path, takes the parsed file from a cache and runs a flow newly built from it. The
 * registry, the cache and the pre-run hook are shared by the whole process. A session must be
 * bound with BindAgentSession before calls carrying it can find an agent.
 */
#include "flowmanager/blocks/agent_tools.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/own_tools.h"
#include "flowmanager/blocks/session_registry.h"
#include "flowmanager/flow_folder.h"
#include "flowmanager/kinds.h"
#include "flowmanager/loader.h"
#include "flowmanager/message.h"
#include "registrymanager/config.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace {

namespace fs = std::filesystem;

SessionRegistry<AgentToolSet>& AgentSessions() {
  static SessionRegistry<AgentToolSet> registry;
  return registry;
}

// A parsed flow file with the modification time seen before it was read; the entry counts only
// while the file still has exactly that time.
struct CacheEntry {
  FlowStorageFormat storage;
  fs::file_time_type modified;
};

// Entries are replaced, never dropped: a process opens few agent files.
struct AgentFlowCache {
  // Held shared for lookups and exclusively just to store an entry; reading and parsing happen
  // outside it.
  std::shared_mutex mu;
  std::map<std::string, CacheEntry> entries;
};
AgentFlowCache& Cache() {
  static AgentFlowCache cache;
  return cache;
}

struct PreRunHook {
  std::mutex mu;
  std::function<void()> hook;
};
PreRunHook& Hook() {
  static PreRunHook hook;
  return hook;
}

// Works on the text alone, without touching the disk, so different spellings of a path share one
// cache key: "a/./b/../c/" becomes "a/c", and an empty path becomes ".".
std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  std::string out = fs::path(path).lexically_normal().string();
  // lexically_normal keeps a trailing slash; the size check leaves the root "/" intact.
  while (out.size() > 1 && out.back() == '/')
    out.pop_back();
  return out.empty() ? "." : out;
}

// The error_code overload makes a failed check count as "not there" instead of throwing, so the
// search moves on to the next folder.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Joined as texts, so an absolute `name` stays under `dir`.
std::string JoinPath(const std::string& dir, const std::string& name) {
  // With "/flows" and "/x.flow" the joined "/flows//x.flow" cleans to "/flows/x.flow"; the path
  // operator "/" would have dropped "/flows".
  return CleanPath(dir + "/" + name);
}

// The string is copied while the config lock is still held, so the caller's value is unaffected by
// later config changes.
std::string FlowsDir() {
  std::shared_lock lock(registrymanager::ConfigLock());
  return registrymanager::CurrentConfig().flows_dir;
}

std::vector<AgentDef> AgentDefsOf(const Value* value) {
  std::vector<AgentDef> out;
  if (value == nullptr) return out;
  // A table is unwrapped by recursing into its "agents" value; a missing key ends the recursion
  // through the null check above.
  if (const auto* table = value->get_if<ValueMap>()) return AgentDefsOf(Find(table, "agents"));
  const auto* list = value->get_if<ValueList>();
  if (list == nullptr) return out;
  // A missing key and a value that is not text both read as empty, so an item named 5 is dropped
  // below just like an unnamed one.
  const auto text = [](const ValueMap& item, const char* key) {
    const Value* v = Find(&item, key);
    const auto* s = v != nullptr ? v->get_if<std::string>() : nullptr;
    return s != nullptr ? *s : std::string();
  };
  for (const Value& item : *list) {
    const auto* table = item.get_if<ValueMap>();
    if (table == nullptr) continue;
    AgentDef agent{text(*table, "name"), text(*table, "description"),
                   text(*table, "input_description"), text(*table, "flow_file")};
    // Incomplete items are skipped rather than reported, and the rest keep their order.
    if (agent.name.empty() || agent.flow_file.empty()) continue;
    out.push_back(std::move(agent));
  }
  return out;
}

// The pieces of text an answer of the agent flow contributes to its result.
void CollectPieces(const FlowMessageType& message, std::vector<std::string>& pieces) {
  const auto* llm = dynamic_cast<const LLMFlowMessage*>(&message);
  if (llm == nullptr) {
    std::string text(base::TrimSpace(FormatPayload(&message)));
    if (!text.empty()) pieces.push_back(std::move(text));
    return;
  }
  std::string text(base::TrimSpace(llm->llm_payload.message));
  if (!text.empty()) pieces.push_back(std::move(text));
  for (const schemas::ContentPart& part : llm->llm_payload.content_parts) {
    if (part.type != schemas::ContentTypeImage || !part.image) continue;
    const schemas::ImageContent& image = *part.image;
    std::string source = image.url;
    // Inline bytes win over a URL when a picture has both.
    if (!image.data.empty()) {
      source = "data:" + (image.mime_type.empty() ? std::string("image/png") : image.mime_type) +
               ";base64," + schemas::EncodeBase64(image.data);
    }
    // A picture with neither bytes nor URL adds nothing, and its revised prompt is dropped with
    // it.
    if (source.empty()) continue;
    pieces.push_back("![Generated image](" + source + ")");
    if (!image.revised_prompt.empty()) {
      pieces.push_back("*Revised prompt: " + image.revised_prompt + "*");
    }
  }
}

}  // namespace

base::OrderedJson ToJson(const AgentDef& agent) {
  base::OrderedJson out = base::OrderedJson::object();
  out["name"] = agent.name;
  out["description"] = agent.description;
  out["input_description"] = agent.input_description;
  out["flow_file"] = agent.flow_file;
  return out;
}

std::vector<AgentDef> ParseAgentDefsFromParams(const ValueMap* params) {
  return AgentDefsOf(Find(params, "agents"));
}

// Different agents can end up with one name: "a b" and "a-b" in block "LLM" both give
// "agent_LLM_a_b".
std::string AgentToolName(std::string_view block_name, std::string_view agent_name) {
  return "agent_" + SafeToolName(block_name) + "_" + SafeToolName(agent_name);
}

base::Result<TextList> RegisterAgentTools(toolmanager::ToolManager& tools,
                                          const std::string& block_name,
                                          const std::vector<AgentDef>& agents) {
  AgentSessions();  // built before any block that binds to it, so it outlives them
  TextList names;
  for (const AgentDef& agent : agents) {
    std::string tool = AgentToolName(block_name, agent.name);
    // The callback captures the tool name and not the agent, because two blocks of the same name
    // register the same tool; which agent runs is decided per call by the session.
    std::function<base::Result<base::Json>(std::string, const toolmanager::Metadata&)> fn =
        [tool](std::string input, const toolmanager::Metadata& meta) -> base::Result<base::Json> {
      // The set stays alive for the call even if its block goes meanwhile.
      const auto set = AgentSessions().OfCall(meta);
      const AgentDef* agent = nullptr;
      if (set != nullptr) {
        if (const auto found = set->by_tool.find(tool); found != set->by_tool.end()) {
          agent = &found->second;
        }
      }
      // An unknown session, a block that is gone and a set without this tool all end in the same
      // error.
      if (agent == nullptr) {
        return base::Error(toolmanager::ErrToolNotFound, "tool not found: internal_" + tool);
      }
      return RunAgentTool(*agent, set->parent_dir, input, meta);
    };
    const std::string description = agent.description.empty()
                                        ? "Run the " + base::Quote(agent.name) + " agent flow"
                                        : agent.description;
    const std::string input = agent.input_description.empty() ? "The input to send to the agent"
                                                              : agent.input_description;
    auto added = AddInternalToolWithOptions(tools, tool, description, fn, {{"input", input, {}}},
                                            toolmanager::ToolOptions{"optional"});
    if (!added.ok()) {
      return base::Error::Wrap("failed to register agent tool " + tool, added.error());
    }
    // Moved only now, since the error text above still needs the name; the callback has its own
    // copy.
    names.push_back(std::move(tool));
  }
  return names;
}

void BindAgentSession(const std::string& session, const std::shared_ptr<AgentToolSet>& set) {
  AgentSessions().Bind(session, set);
}

void ForgetAgentSession(const std::string& session) {
  if (session.empty()) return;
  AgentSessions().Forget(session);
}

base::Result<std::string> ResolveAgentFlowPath(const std::string& flow_file,
                                               const std::string& parent_dir) {
  // An absolute path that does not exist is not an error yet: "/x.flow" is next tried as "x.flow"
  // under the two folders.
  if (!flow_file.empty() && flow_file.front() == '/' && Exists(flow_file)) {
    return CleanPath(flow_file);
  }
  if (!parent_dir.empty()) {
    std::string candidate = JoinPath(parent_dir, flow_file);
    if (Exists(candidate)) return candidate;
  }
  const std::string flows = FlowsDir();
  // Skipping an equal folder only saves a second lookup; the error below names both folders either
  // way.
  if (!flows.empty() && flows != parent_dir) {
    std::string candidate = JoinPath(flows, flow_file);
    if (Exists(candidate)) return candidate;
  }
  return base::Error("agent flow file " + base::Quote(flow_file) + " not found in " +
                     base::Quote(parent_dir) + " or " + base::Quote(flows));
}

base::Result<FlowStorageFormat> LoadAgentFlowStorage(const std::string& path) {
  const std::string clean = CleanPath(path);
  std::error_code ec;
  // Taken before the file is read: if the file is written in between, the entry carries the older
  // time and the next call reads again.
  const fs::file_time_type modified = fs::last_write_time(clean, ec);
  if (ec) {
    return base::Error::Wrap("agent flow file not found", base::Error(clean + ": " + ec.message()));
  }
  {
    std::shared_lock lock(Cache().mu);
    const auto found = Cache().entries.find(clean);
    if (found != Cache().entries.end() && found->second.modified == modified) {
      return found->second.storage;
    }
  }
  // No lock is held here, so two callers may parse the same file at once; the later one to finish
  // replaces the entry.
  const std::string text = TRY_WRAP("failed to read agent flow " + clean, ReadFlowFile(clean));
  auto parsed = ParseFlowDocument(text);
  // A failed parse leaves the cache as it was, so the next call tries the file again.
  if (!parsed.ok()) return base::Error::Wrap("failed to parse agent flow " + clean, parsed.error());
  std::unique_lock lock(Cache().mu);
  // The cache gets a copy and the caller the original, so changes to the result never reach the
  // cache.
  Cache().entries.insert_or_assign(clean, CacheEntry{*parsed, modified});
  return std::move(*parsed);
}

std::int64_t AgentCallDepth(const toolmanager::Metadata& meta) {
  const auto found = meta.find("_agent_depth");
  if (found == meta.end()) return 0;
  const base::Json& depth = found->second;
  // The depth travels in the message's store, which a flow can write: a negative one must
  // not buy unlimited nesting.
  if (depth.is_number_integer()) return std::max<std::int64_t>(0, depth.get<std::int64_t>());
  if (depth.is_number_float()) {
    const double d = depth.get<double>();
    // Casting a double outside the 64-bit range is undefined, so the bound sits just below 2^63
    // (about 9.22e18); infinities and NaN fall through to 0.
    if (std::isfinite(d) && std::fabs(d) < 9.2e18)
      return std::max<std::int64_t>(0, static_cast<std::int64_t>(d));
  }
  return 0;
}

std::chrono::seconds AgentTimeLimit(const toolmanager::Metadata& meta) {
  const auto found = meta.find("timeout");
  if (found == meta.end() || !found->second.is_number_integer()) return kAgentTimeLimit;
  const std::int64_t asked = found->second.get<std::int64_t>();
  if (asked <= 0) return kAgentTimeLimit;
  // 30 stays 30, while 600 is cut to 300.
  return std::min(std::chrono::seconds(asked), kAgentTimeLimit);
}

base::Result<base::Json> RunAgentTool(const AgentDef& agent, const std::string& parent_dir,
                                      const std::string& input, const toolmanager::Metadata& meta) {
  const std::int64_t depth = AgentCallDepth(meta);
  // A call at depth 9 runs and passes 10 to its flow, so an agent call made from inside that flow
  // is refused here. This is what ends agents that call each other in a circle.
  if (depth >= kMaxAgentDepth) {
    return base::Error("agent nesting depth limit (" + std::to_string(kMaxAgentDepth) +
                       ") exceeded");
  }
  const std::string which = "agent " + base::Quote(agent.name);
  const std::string path = TRY_WRAP(which, ResolveAgentFlowPath(agent.flow_file, parent_dir));
  const FlowStorageFormat storage =
      TRY_WRAP(which + ": failed to load flow", LoadAgentFlowStorage(path));
  // Built without a folder: agents inside it resolve against absolute paths
  // and the flows folder only.
  const auto flow = TRY_WRAP(which + ": failed to build flow",
                             LoadFlowFromStringWithDir(WriteFlowDocument(storage), ""));
  // The first Input block in the flow's order is the start; further ones are ignored.
  BlockPtr start;
  for (const BlockPtr& block : flow->GetBlocks()) {
    if (block->GetType() == BlockTypeInput) {
      start = block;
      break;
    }
  }
  if (start == nullptr) return base::Error(which + ": flow has no Input block");

  auto message = NewLLMFlowMessage(start->GetName(), input, "", {});
  message->KVSet("agent_input", Value(input));
  message->KVSet("agent_name", Value(agent.name));
  // Raised by one so that agent calls made inside this flow are counted by AgentCallDepth.
  message->KVSet("_agent_depth", Value(depth + 1));

  std::function<void()> hook;
  {
    // The hook is copied out and run without the lock, so it may itself call
    // SetAgentFlowPreRunHook without deadlock.
    std::lock_guard guard(Hook().mu);
    hook = Hook().hook;
  }
  // Comes after all the checks, so a refused call or an unusable flow does not trigger it.
  if (hook) hook();
  const auto answers = TRY_WRAP(which + " execution failed",
                                flow->Execute(start->GetName(), message, AgentTimeLimit(meta)));

  // Read after Execute, when the run's usage has been added up; the flow is new for each call, so
  // earlier calls do not count.
  const schemas::TokenUsage used = flow->GetTotalTokenUsage();
  return base::Json{{"result", AgentOutputText(answers)},
                    {"_agent_prompt_tokens", used.prompt_tokens},
                    {"_agent_response_tokens", used.response_tokens}};
}

std::string AgentOutputText(const std::vector<MessagePtr>& answers) {
  std::vector<std::string> pieces;
  for (const MessagePtr& answer : answers) {
    if (answer != nullptr) CollectPieces(*answer, pieces);
  }
  if (pieces.empty()) return "Agent completed with no output.";
  std::string text;
  // CollectPieces adds no empty piece, so an empty `text` can only mean the first one, which gets
  // no newline before it.
  for (const std::string& piece : pieces)
    text += (text.empty() ? "" : "\n") + piece;
  return text;
}

// An empty function switches the hook off; a run that has already copied the old one still calls
// it.
void SetAgentFlowPreRunHook(std::function<void()> hook) {
  std::lock_guard guard(Hook().mu);
  Hook().hook = std::move(hook);
}

}  // namespace flowmanager::blocks
