/*
 * Builds the LLM block from its parameters and keeps its chat session, client and agent tools.
 * Settings are read from a loose value table, where an unreadable value falls back to a default or
 * leaves an override unset. NewLLMBlock registers the agents' tools first, then constructs the
 * block and hands it both through SetAgents. The session, its agent binding and its history change
 * under a turn taken from turns_, while the client has its own mutex. The connection sets at the
 * top serve the block's checks and the palette entry alike.
 */
#include "flowmanager/blocks/llm_block.h"

#include <charconv>
#include <cmath>
#include <set>

#include "base/utf8.h"
#include "flowmanager/block_clients.h"
#include "flowmanager/blocks/icons.h"
#include "flowmanager/blocks/params.h"
#include "flowmanager/flow.h"
#include "providers/llm_provider.h"
#include "toolmanager/toolmanager.h"

namespace flowmanager::blocks {
namespace {

// Built on first use, so the set does not depend on the order in which static objects of different
// files are initialised.
const std::set<TypeConnection>& InputKinds() {
  static const std::set<TypeConnection> kinds = {ConnectionTypeDefault,
                                                 ConnectionTypeLLMMessage,
                                                 ConnectionTypeLLMComplete,
                                                 ConnectionTypeErrorLLMMaxTokens,
                                                 ConnectionTypeErrorLLMContentFilter,
                                                 ConnectionTypeErrorLLMGeneric,
                                                 ConnectionTypeErrorRateLimit,
                                                 ConnectionTypeErrorInsufficientQuota,
                                                 ConnectionTypeErrorTimeout};
  return kinds;
}

// Starts from the input kinds and adds the wrong-message-type error, which the block can send but
// does not accept.
const std::set<TypeConnection>& OutputKinds() {
  static const std::set<TypeConnection> kinds = [] {
    std::set<TypeConnection> out = InputKinds();
    out.insert(ConnectionTypeErrorLLMWrongMessageType);
    return out;
  }();
  return kinds;
}

// Numbers pass as they are, and a text counts when the whole of it, once trimmed, is a number: "
// 0.7 " gives 0.7, while "0.7x" and an empty text give none.
std::optional<double> OptionalFloat(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* d = value->get_if<double>()) return *d;
  if (const auto* i = value->get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* text = value->get_if<std::string>()) {
    const std::string trimmed(base::TrimSpace(*text));
    if (trimmed.empty()) return std::nullopt;
    char* end = nullptr;
    const double parsed = std::strtod(trimmed.c_str(), &end);
    // Stopping before the end means trailing characters, so the text is refused rather than read
    // in part.
    if (end != trimmed.c_str() + trimmed.size()) return std::nullopt;
    return parsed;
  }
  return std::nullopt;
}

// A float is cut towards zero, so 12.9 gives 12. Text must be a whole integer, so "12.9" as text
// gives none.
std::optional<std::int64_t> OptionalInt(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* i = value->get_if<std::int64_t>()) return *i;
  if (const auto* d = value->get_if<double>()) {
    // Casting a float outside the integer's range is undefined behaviour. The bound lies just
    // below the 64-bit maximum of about 9.22e18, and NaN and infinities are refused with it.
    if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(*d);
  }
  if (const auto* text = value->get_if<std::string>()) {
    const std::string_view trimmed = base::TrimSpace(*text);
    std::int64_t n = 0;
    std::string_view digits = trimmed;
    // std::from_chars does not accept a leading plus sign, so "+5" needs it removed first.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Covers an empty text, a number too large for 64 bits, and characters left over after the
    // digits.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return n;
  }
  return std::nullopt;
}

// A list of texts as it is; a loose list each value's text form, trimmed; a
// single text as a list of one. None for anything else.
std::optional<TextList> OptionalTexts(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* texts = value->get_if<TextList>()) return *texts;
  if (const auto* list = value->get_if<ValueList>()) {
    TextList out;
    for (const Value& item : *list) {
      std::string text(base::TrimSpace(FormatValue(item)));
      if (!text.empty()) out.push_back(std::move(text));
    }
    // A list of blank items gives an empty list, not none. The caller treats the two differently
    // when it picks between "stop_sequences" and "stop".
    return out;
  }
  if (const auto* text = value->get_if<std::string>()) {
    const std::string_view trimmed = base::TrimSpace(*text);
    if (trimmed.empty()) return TextList{};
    return TextList{std::string(trimmed)};
  }
  return std::nullopt;
}

// Trims each entry and keeps the first of equal ones in their original order: " END", "END" and ""
// become just "END". None means that nothing usable was left.
std::optional<TextList> NormalizeStopSequences(const TextList& sequences) {
  TextList out;
  std::set<std::string> seen;
  for (const std::string& entry : sequences) {
    std::string trimmed(base::TrimSpace(entry));
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.push_back(std::move(trimmed));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

base::Json ToJsonValue(const Value& value) {
  // Goes through JSON text to get from what ValueToJson returns to the base::Json that the
  // overrides hold.
  return base::Json::parse(ValueToJson(value).dump());
}

// A missing count, or one that is not an integer, adds 0 and so does not disturb the sum.
std::int64_t UsageCount(const base::Json& usage, const char* key) {
  const auto found = usage.find(key);
  if (found == usage.end() || !found->is_number_integer()) return 0;
  return found->get<std::int64_t>();
}

}  // namespace

// A negative max_history becomes 0, which stands for no limit. A null tool manager is replaced by
// the process's default one, so tool_manager_ can be dereferenced without a check.
BlockLLMDefault::BlockLLMDefault(std::string name, std::string description, ParamsPtr parameters,
                                 Settings settings, const BlockServices& services)
    : BlockBase(std::move(name), std::move(description), BlockTypeLLM, std::move(parameters),
                kLLMIcon),
      client_(services.client),
      client_source_(services.client_source),
      services_(services),
      tools_(services.tools),
      retries_(settings.retries),
      timeout_(settings.timeout),
      retry_wait_(settings.retry_wait),
      max_history_(std::max<std::int64_t>(settings.max_history, 0)),
      system_message_(std::move(settings.system_message)),
      request_overrides_(std::move(settings.request_overrides)),
      tool_manager_(services.tool_manager != nullptr ? services.tool_manager
                                                     : &toolmanager::DefaultToolManager()) {}

BlockLLMDefault::~BlockLLMDefault() {
  // Drops the entry that BindAgentSession made for this block's session, so that it does not
  // outlive the block.
  ForgetAgentSession(agent_session_);
}

// The client is made on first need. The lock lets concurrent callers share one client, and a
// failed attempt is not stored, so the next call tries again.
ClientPtr BlockLLMDefault::GetBlockClient() const {
  std::lock_guard guard(client_mu_);
  if (client_ == nullptr && client_source_) {
    if (auto made = client_source_(); made.ok()) client_ = *made;
  }
  return client_;
}

// Needs client_ to be set already: callers go through GetBlockClient first and stop when it gives
// null. Overrides, tools and the history limit are set just when there is something to set.
base::Result<providers::ChatSession> BlockLLMDefault::NewSession() const {
  providers::ChatSession session = TRY(client_->NewSession(system_message_));
  if (request_overrides_) session.SetOverrides(request_overrides_);
  if (!tools_.empty()) session.SetTools(tools_);
  // The setter is given an int, so a larger limit is capped: 5000000000 becomes 2147483647. With 0
  // no limit is set.
  if (max_history_ > 0)
    session.SetKeepLastN(static_cast<int>(std::min<std::int64_t>(max_history_, INT32_MAX)));
  return session;
}

// Agents and tools are paired by position, and surplus entries of the longer list get no pairing.
// The new set is filled before the turn is taken and then replaces the old one as a whole.
void BlockLLMDefault::SetAgents(std::vector<AgentDef> agents, TextList tools,
                                const std::string& parent_dir) {
  auto set = std::make_shared<AgentToolSet>();
  set->parent_dir = parent_dir;
  for (std::size_t i = 0; i < agents.size() && i < tools.size(); ++i) {
    set->by_tool.insert_or_assign(tools[i], agents[i]);
  }
  auto turn = turns_.Take();
  for (auto& tool : GetToolSelection(*tool_manager_, {{"internal", tools}}))
    tools_.push_back(std::move(tool));
  agents_ = std::move(agents);
  agent_tools_ = std::move(tools);
  agent_set_ = std::move(set);
  // Clearing the remembered id matters: BindAgentsToSession returns early when the id is
  // unchanged, so a session already in progress would otherwise keep the old agent set.
  ForgetAgentSession(agent_session_);
  agent_session_.clear();
  if (session_) BindAgentsToSession();
}

// Moves the agent set to the current session's id, dropping the binding of the previous one. It
// takes no turn itself; SetAgents and ReplaceSessionHistory call it while holding theirs.
void BlockLLMDefault::BindAgentsToSession() {
  const std::string id = session_ ? session_->id() : std::string();
  // Without agents there is nothing to bind, and an unchanged id is bound already.
  if (agent_set_ == nullptr || agent_session_ == id) return;
  ForgetAgentSession(agent_session_);
  BindAgentSession(id, agent_set_);
  agent_session_ = id;
}

std::vector<TypeConnection> BlockLLMDefault::GetAllowedInputConnections() const {
  return OrderedConnectionsFromMap(InputKinds());
}
std::vector<TypeConnection> BlockLLMDefault::GetAllowedOutputConnections() const {
  return OrderedConnectionsFromMap(OutputKinds());
}
bool BlockLLMDefault::ValidInputConnection(TypeConnection kind) const {
  // Goes through the free function, so the block and callers that have no block at hand get the
  // same answer from the same set.
  return LLMAcceptsInput(kind);
}
bool BlockLLMDefault::ValidOutputConnection(TypeConnection kind) const {
  return LLMSendsOutput(kind);
}

bool LLMAcceptsInput(TypeConnection kind) {
  return InputKinds().contains(kind);
}
bool LLMSendsOutput(TypeConnection kind) {
  return OutputKinds().contains(kind);
}

base::Result<std::string> BlockLLMDefault::Serialize() const {
  base::OrderedJson out = RecordJson();
  out["retries"] = retries_;
  out["timeout"] = timeout_;
  out["retrywait"] = retry_wait_;
  out["max_history"] = max_history_;
  out["systemmessage"] = system_message_;
  // A block without agents writes neither "agents" nor "agent_tools", so their absence stands for
  // an empty list.
  if (!agents_.empty()) {
    base::OrderedJson agents = base::OrderedJson::array();
    for (const AgentDef& agent : agents_)
      agents.push_back(ToJson(agent));
    out["agents"] = std::move(agents);
  }
  if (!agent_tools_.empty()) out["agent_tools"] = agent_tools_;
  out["Avatar"] = GetAvatar();
  return base::ToJsonText(out);
}

// Gives an empty text as long as no session exists.
std::string BlockLLMDefault::SessionID() const {
  auto turn = turns_.Take();
  return session_ ? session_->id() : std::string();
}

std::optional<providers::ChatSession> BlockLLMDefault::CurrentSession() const {
  auto turn = turns_.Take();
  // The return value is copied before the turn is released, so the optional is not read while
  // another holder of the turn replaces it.
  return session_;
}

// Fills a fresh session and swaps it in at the end, so an error on the way leaves the old session
// in place.
base::Status BlockLLMDefault::ReplaceSessionHistory(
    const std::vector<schemas::ChatMessage>& messages) {
  auto turn = turns_.Take();
  // This call also creates a client that has not been made yet, which NewSession then
  // dereferences.
  if (GetBlockClient() == nullptr) return base::Error("llm client not configured");
  providers::ChatSession session = TRY(NewSession());
  for (const schemas::ChatMessage& message : messages) {
    std::string role(base::TrimSpace(message.role));
    for (char& c : role)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Other roles are skipped, among them "system", since NewSession has already passed the
    // block's own system message. The comparison ignores case and outer blanks, so " User " counts
    // as a user message.
    if (role != "user" && role != "assistant") continue;
    // A message without text is kept if it has content parts.
    if (base::TrimSpace(message.content).empty() && message.content_parts.empty()) continue;
    session.Append(message);
  }
  session_ = std::move(session);
  // The new session has its own id, so the agents must be bound again before their tools can be
  // found through it.
  BindAgentsToSession();
  return base::Ok();
}

void BlockLLMDefault::ClearSessionHistory() {
  auto turn = turns_.Take();
  session_.reset();
}

// Values out of range are dropped, not clamped: a temperature of 2.5 leaves the field unset. None
// means that the request has nothing to override.
std::optional<schemas::ChatParamOverrides> LLMRequestOverridesFromParams(const ValueMap* params) {
  if (params == nullptr || params->empty()) return std::nullopt;
  schemas::ChatParamOverrides out;
  bool set = false;
  // NaN fails both comparisons, so a text such as "nan", which strtod accepts, is dropped here
  // too.
  if (auto t = OptionalFloat(Find(params, "temperature")); t && *t >= 0 && *t <= 2) {
    out.temperature = *t;
    set = true;
  }
  if (auto p = OptionalFloat(Find(params, "top_p")); p && *p >= 0 && *p <= 1) {
    out.top_p = *p;
    set = true;
  }
  if (auto m = OptionalInt(Find(params, "max_tokens")); m && *m > 0) {
    out.max_tokens = *m;
    set = true;
  }
  auto stops = OptionalTexts(Find(params, "stop_sequences"));
  // "stop" is consulted when "stop_sequences" is missing or of an unreadable form. An empty list
  // or blank text there counts as read, so "stop" is then ignored.
  if (!stops) stops = OptionalTexts(Find(params, "stop"));
  if (stops) {
    if (auto normalized = NormalizeStopSequences(*stops)) {
      out.stop_sequences = std::move(normalized);
      set = true;
    }
  }
  // The presence of this key is enough for a result, whatever the other settings gave, hence the
  // return before the check of the flag.
  if (const Value* choice = Find(params, "tool_choice")) {
    out.tool_choice = ToJsonValue(*choice);
    return out;
  }
  if (!set) return std::nullopt;
  return out;
}

// Adds the usage of one model answer to the message's running sum. Without a "usage" object the
// counts stay 0 and the sum is unchanged.
void AccumulateTokenUsage(FlowMessageType& message, const providers::Metadata& metadata) {
  schemas::TokenUsage add;
  if (const auto usage = metadata.find("usage");
      usage != metadata.end() && usage->second.is_object()) {
    add.prompt_tokens = UsageCount(usage->second, "prompt_tokens");
    add.response_tokens = UsageCount(usage->second, "completion_tokens");
    add.total_tokens = UsageCount(usage->second, "total_tokens");
  }
  schemas::TokenUsage sum = message.GetTokenUsage();
  sum.prompt_tokens += add.prompt_tokens;
  sum.response_tokens += add.response_tokens;
  sum.total_tokens += add.total_tokens;
  message.SetTokenUsage(sum);
  // Receives the new counts, not the sum: with 100 prompt tokens so far and 20 more, the message
  // holds 120 and this call gets 20.
  AddTokenUsage(message, add);
}

// A value that cannot be read gives the default passed beside it: no retries, a timeout of 300, a
// wait of 10 and an unlimited history. A system message that is not text is left out.
BlockLLMDefault::Settings ReadLLMSettings(const ValueMap* params) {
  BlockLLMDefault::Settings settings;
  settings.retries = ReadIntegral(Find(params, "retries"), 0);
  settings.timeout = ReadIntegral(Find(params, "timeout"), 300);
  settings.retry_wait = ReadIntegral(Find(params, "retrywait"), 10);
  if (const Value* v = Find(params, "systemmessage")) {
    if (const auto* text = v->get_if<std::string>()) settings.system_message = *text;
  }
  settings.max_history = ReadSize(Find(params, "max_history"), 0);
  settings.request_overrides = LLMRequestOverridesFromParams(params);
  return settings;
}

LLMSettings ReadLLMBlockSettings(const ValueMap* params) {
  return {.llm = ReadLLMSettings(params), .agents = ParseAgentDefsFromParams(params)};
}

LLMSettings LLMSettings::FromJson(const base::OrderedJson& parameters) {
  // The table is owned by a temporary that lives until this statement ends, long enough for the
  // settings to be read out of it.
  return ReadLLMBlockSettings(LooseParameters(parameters).get());
}

base::Result<BlockPtr> NewLLMBlock(const std::string& name, const std::string& description,
                                   ParamsPtr parameters, LLMSettings settings,
                                   const BlockServices& services) {
  // Chosen by the same rule as in the block's constructor, so SetAgents looks for the agent tools
  // in the manager they were registered with.
  toolmanager::ToolManager& tools =
      services.tool_manager != nullptr ? *services.tool_manager : toolmanager::DefaultToolManager();
  base::Result<TextList> agent_tools = TextList{};
  if (!settings.agents.empty()) agent_tools = RegisterAgentTools(tools, name, settings.agents);
  auto block = std::make_shared<BlockLLMDefault>(name, description, std::move(parameters),
                                                 std::move(settings.llm), services);
  // A failed registration is not passed on to the caller; the block is then built without agents.
  // Moving settings.llm above left settings.agents intact for use here.
  if (agent_tools.ok() && !agent_tools->empty()) {
    block->SetAgents(std::move(settings.agents), std::move(*agent_tools), services.flow_dir);
  }
  return BlockPtr(std::move(block));
}

base::Result<BlockPtr> NewLLMBlockFromParams(const std::string& name,
                                             const std::string& description, ParamsPtr parameters,
                                             const BlockServices& services) {
  // Read before the parameters are moved into the call below.
  LLMSettings settings = ReadLLMBlockSettings(parameters.get());
  return NewLLMBlock(name, description, std::move(parameters), std::move(settings), services);
}

// "systemmessage" and "max_history" are the keys that ReadLLMSettings reads, so a renamed field
// would no longer reach the block. The hint that 0 is unlimited matches NewSession, which sets a
// limit for positive values alone.
StudioBlockDefinition LLMPaletteEntry() {
  StudioBlockDefinition entry;
  entry.type = "llm";
  entry.label = "LLM";
  entry.description = "Large Language Model block";
  StudioBlockTemplate node;
  node.class_name = "llm-node";
  node.header = "LLM Block";
  node.provider_field = "provider";
  node.model_field = "model";
  node.fields = {
      EditableField("name", "Name", "input", "Give this block a name", 0),
      EditableField("description", "Description", "textarea",
                    "Short description shown on the canvas", 3),
      EditableField("provider", "Provider", "provider", "Select a provider", 0),
      EditableField("model", "Model", "model", "Select a model", 0),
      EditableField("systemmessage", "System Message", "textarea", "LLM instructions", 3),
      EditableField("max_history", "Max History", "input", "0 = unlimited", 0),
      EditableField("agents", "Agents", "agent-selection", "Add flows as agent tools", 0),
      EditableField("default_tool_permission", "Default Tool Permission", "block-permission",
                    "Block-level default permission for tools", 0),
      EditableField("tool_selection", "Tool Selection", "tool-selection",
                    "Limit MCP tools for this block", 0),
  };
  entry.node_template = std::move(node);
  // Both lists come from the sets behind LLMAcceptsInput and LLMSendsOutput, so the studio offers
  // the connections that the block accepts.
  entry.allowed_input_connections =
      NewStudioBlockConnectorsFromSlice(OrderedConnectionsFromMap(InputKinds()));
  entry.allowed_output_connections =
      NewStudioBlockConnectorsFromSlice(OrderedConnectionsFromMap(OutputKinds()));
  return entry;
}

}  // namespace flowmanager::blocks
