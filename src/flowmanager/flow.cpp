/*
 * Builds and edits the flow graph, counts token usage and writes the graph out as JSON. AddBlock
 * and AddConnection make all their checks first, then change the live lists, the name indexes and
 * the stored form under the locks; blocks must be added before the connections that name them. The
 * indexes hold list positions, so RemoveBlock has to rebuild them. Where both locks are needed,
 * block_lock_ is taken before connection_lock_. Token usage goes to a run's scope when there is
 * one and to the flow's own counters otherwise.
 */
#include "flowmanager/flow.h"

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include "base/text.h"
#include "base/utf8.h"
#include "flowmanager/stored_block.h"
#include "providers/llm_provider.h"

namespace flowmanager {
namespace {

// The implementation type of a block, for the error that names it.
std::string TypeNameOf(const BlockType& block) {
  // The dynamic type, since BlockType is polymorphic: the error names the concrete class, not the
  // interface.
  const char* mangled = typeid(block).name();
  int status = 0;
  // The demangler allocates its result with malloc, so it must go back through free, not delete.
  // The return below copies the text into a string before that happens.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

void Erase(ValueMap* map, const char* key) {
  if (map != nullptr) map->erase(key);
}

}  // namespace

// The key "to_blocks" holds a single name here, as each edge has one target. The nested definition
// is written from definition_, not from the edge's own fields, so the two can differ. An empty
// filter is left out at both levels.
base::OrderedJson Connection::ToJson() const {
  base::OrderedJson out = base::OrderedJson::object();
  out["from_block"] = from_block_;
  out["to_blocks"] = to_block_;
  out["type"] = Code(type_);
  base::OrderedJson definition = base::OrderedJson::object();
  definition["from_block"] = definition_.from_block;
  definition["to_blocks"] = definition_.to_block;
  definition["type"] = Code(definition_.type);
  if (!definition_.filter_expression.empty()) {
    definition["filter_expression"] = definition_.filter_expression;
  }
  out["connection_definition"] = std::move(definition);
  if (!filter_expression_.empty()) out["filter_expression"] = filter_expression_;
  return out;
}

base::Result<std::string> Connection::Serialize() const {
  return base::ToJsonText(ToJson());
}

// Two names a and b give "[a b]"; an empty list gives "[]".
std::string FormatNames(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  return out + "]";
}

bool IsCanceled(const FlowType* flow) {
  return flow != nullptr && flow->IsCanceled();
}

Flow::Flow(std::string name, std::string description, std::string version)
    : name_(std::move(name)), description_(std::move(description)), version_(std::move(version)) {
  // Copies from the members, because the parameters have already been moved from.
  persistence_.name = name_;
  persistence_.description = description_;
  persistence_.version = version_;
}

std::shared_ptr<Flow> NewFlow(std::string name, std::string description, std::string version) {
  // Flow derives from enable_shared_from_this, which works only for an object owned by a
  // shared_ptr.
  return std::make_shared<Flow>(std::move(name), std::move(description), std::move(version));
}

// Runs the tracer on the caller's own thread. The editing methods call it while they hold
// block_lock_, so a tracer must not call back into a method that takes that lock, such as
// GetBlocks.
void Flow::Trace(std::string_view source, const std::string& text) const {
  if (tracer_) tracer_(Clock::now(), source, text);
}

base::Status Flow::AddBlock(BlockPtr block) {
  if (block == nullptr) return base::Error("block is nil");
  const std::string block_name = block->GetName();
  Trace("AddBlock", "Adding block " + block_name + " to flow " + name_);
  // Held to the end, so the check for a duplicate name and the insertion are one step to other
  // threads.
  std::unique_lock lock(block_lock_);

  if (block_index_.contains(block_name)) {
    Trace("AddBlock", "Block " + block_name + " already exists in flow " + name_);
    return base::Error("block with name " + block_name + " already exists in flow " + name_);
  }
  const TypeBlock kind = block->GetType();
  std::optional<InputChannelRecord> input;
  // Fetched now and stored only further down: a block of the Input type without a channel record
  // must be refused before the lists change.
  if (kind == BlockTypeInput) input = block->InputChannel();
  if (kind == BlockTypeInput && !input) {
    return base::Error("invalid block type for input channel: " + TypeNameOf(*block));
  }
  // The tools a block offers come beside its table (its services); the Label
  // and Extract kinds make their own, and a "tools" entry of theirs is
  // dropped below. Any other kind's table holds none.
  const bool drops_tools = MakesOwnTools(kind);
  ValueMap* params = block->GetBlockDefinition().GetParametersDefinition().get();
  if (const Value* tools = Find(params, "tools"); !drops_tools && tools != nullptr) {
    return base::Error("invalid tools parameter type for block " + block_name + ": " +
                       tools->TypeName());
  }

  // Nothing below can fail.
  blocks_.push_back(block);
  // The index maps a name to its position in blocks_; the first block gets 0.
  block_index_[block_name] = blocks_.size() - 1;
  Trace("AddBlock", "Added block " + block_name + " to flow " + name_);

  // What is removed here is gone from the block's definition too, and the
  // stored parameters are written from what is left: clients, folders and
  // permissions are the services', never the table's.
  Erase(params, "client");
  Erase(params, "_parent_flow_dir");
  Erase(params, "default_tool_permission");
  if (drops_tools) Erase(params, "tools");
  StorageBlockType stored;
  stored.parameters = ParametersJson(block->GetBlockDefinition().GetParametersDefinition());

  if (input) {
    inputs_.push_back(std::move(*input));
    persistence_.inputs.push_back(block_name);
  }
  // Only the provider and model names go into the stored form, not the client itself.
  if (ClientPtr client = block->GetBlockClient()) {
    stored.client_provider = client->GetProviderName();
    stored.client_model = client->ModelName();
  }
  const BlockServices& services = block->Services();
  // With a tool selection the names are the selection's business.
  if (!drops_tools && Find(params, "tool_selection") == nullptr) {
    for (const auto& tool : services.tools) {
      // A name of " grep " is stored as "grep", and a blank one is skipped.
      std::string_view tool_name = base::TrimSpace(tool.function.name);
      if (!tool_name.empty()) stored.tools.emplace_back(tool_name);
    }
    for (const auto& config : services.tool_configs) {
      // An entry with a blank name or an empty permission is left out; the others are stored as
      // they are, name untrimmed.
      if (!base::TrimSpace(config.name).empty() && !IsEmpty(config.permission)) {
        stored.tool_configs.push_back(config);
      }
    }
  }
  stored.default_tool_permission = services.default_tool_permission;
  stored.name = block_name;
  stored.description = block->GetDescription();
  stored.type = String(kind);
  // Appended under the same lock as blocks_, which keeps the stored list in step with the live
  // one.
  persistence_.blocks.push_back(std::move(stored));
  return base::Ok();
}

base::Status Flow::RemoveBlock(const std::string& block_name) {
  Trace("RemoveBlock", "Removing block " + block_name + " from flow " + name_);
  std::unique_lock lock(block_lock_);
  auto found = block_index_.find(block_name);
  if (found == block_index_.end()) {
    Trace("RemoveBlock", "Block " + block_name + " does not exist in flow " + name_);
    return base::Error("block with name " + block_name + " does not exist in flow " + name_);
  }
  blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(found->second));
  // Erasing moves later blocks down: with A, B and C at 0, 1 and 2, removing A puts B at 0 and C
  // at 1. The old positions would then name the wrong blocks, so the index is made anew.
  block_index_.clear();
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    block_index_[blocks_[i]->GetName()] = i;

  // Taken while block_lock_ is still held, so no connection to the removed block can be added in
  // between: AddConnection needs block_lock_ for its checks and its insertion.
  std::unique_lock connection_lock(connection_lock_);
  // Drops edges in both directions, since an edge left behind would name a block the index no
  // longer has.
  std::erase_if(connections_, [&](const ConnectionPtr& c) {
    return c->GetFromBlock() == block_name || c->GetToBlock() == block_name;
  });
  RebuildConnectionIndex();

  auto& stored = persistence_.blocks;
  auto it = std::find_if(stored.begin(), stored.end(),
                         [&](const StorageBlockType& b) { return b.name == block_name; });
  if (it != stored.end()) stored.erase(it);
  Trace("RemoveBlock", "Removed block " + block_name + " from flow " + name_);
  return base::Ok();
}

// The caller must hold connection_lock_ exclusively. Edges are entered in list order, so of two
// between the same blocks, say at positions 0 and 3, the index keeps 3; both stay in connections_.
void Flow::RebuildConnectionIndex() {
  connection_index_.clear();
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    connection_index_[connections_[i]->GetFromBlock()][connections_[i]->GetToBlock()] = i;
  }
}

base::Status Flow::AddConnection(const std::string& from, const std::vector<std::string>& to,
                                 const std::string& filter_expression, TypeConnection kind) {
  Trace("AddConnection", "Adding connection from block " + from + " to blocks " + FormatNames(to) +
                             " in flow " + name_);
  // Shared is enough, as blocks are only read here, yet it must last to the end: it keeps the
  // checked blocks from being removed before their edges exist.
  std::shared_lock lock(block_lock_);
  auto source = block_index_.find(from);
  if (source == block_index_.end()) {
    Trace("AddConnection", "From block '" + from + "' does not exist in flow " + name_);
    return base::Error("from block '" + from + "' does not exist in flow " + name_);
  }
  const std::string kind_name = String(kind);
  if (!blocks_[source->second]->ValidOutputConnection(kind)) {
    Trace("AddConnection", "From block '" + from +
                               "' does not support output connections of type '" + kind_name +
                               "' in flow " + name_);
    return base::Error("from block '" + from + "' does not support output connections of type '" +
                       kind_name + "' in flow '" + name_ + "'");
  }
  // A separate pass of checks: with targets B and a missing C, the call fails on C before an edge
  // to B is made.
  for (const auto& target : to) {
    if (target == from) {
      Trace("AddConnection", "Cannot connect block " + from + " to itself in flow " + name_);
      return base::Error("cannot connect block " + from + " to itself in flow " + name_);
    }
    auto found = block_index_.find(target);
    if (found == block_index_.end()) {
      Trace("AddConnection", "To block '" + target + "' does not exist in flow '" + name_ + "'");
      return base::Error("to block '" + target + "' does not exist in flow '" + name_ + "'");
    }
    if (!blocks_[found->second]->ValidInputConnection(kind)) {
      const std::string rest = " block '" + target +
                               "' does not accept input connections of type '" + kind_name +
                               "' in flow '" + name_ + "'";
      Trace("AddConnection", "To" + rest);
      return base::Error("to" + rest);
    }
  }

  std::unique_lock connection_lock(connection_lock_);
  for (const auto& target : to) {
    connections_.push_back(std::make_shared<Connection>(from, target, kind, filter_expression));
    connection_index_[from][target] = connections_.size() - 1;
  }
  // One stored group for the whole call: three targets make three edges above but a single record
  // here.
  persistence_.connections.push_back({from, to, kind, filter_expression});
  Trace("AddConnection", "Added connection from block " + from + " to blocks " + FormatNames(to) +
                             " in flow " + name_);
  return base::Ok();
}

std::vector<BlockPtr> Flow::GetBlocks() const {
  std::shared_lock lock(block_lock_);
  // Copies the list under the lock, so a caller can walk it while the flow is edited; the blocks
  // themselves are shared, not copied.
  return blocks_;
}

std::vector<ConnectionPtr> Flow::GetConnections() const {
  std::shared_lock lock(connection_lock_);
  return connections_;
}

std::vector<InputChannelRecord> Flow::GetInputs() const {
  std::shared_lock lock(block_lock_);
  return inputs_;
}

FlowStorageFormat Flow::GetStoredForm() const {
  // Both locks are needed, in this order, because the stored blocks and the stored connections are
  // guarded by different ones.
  std::shared_lock lock(block_lock_);
  std::shared_lock connection_lock(connection_lock_);
  return persistence_;
}

void Flow::SetMetadata(std::string name, std::string description, std::string version) {
  std::unique_lock lock(block_lock_);
  // The stored form takes its copies first, as the moves below leave the parameters without their
  // texts.
  persistence_.name = name;
  persistence_.description = description;
  persistence_.version = version;
  name_ = std::move(name);
  description_ = std::move(description);
  version_ = std::move(version);
}

PermissionPtr Flow::GetDefaultToolPermission() const {
  std::shared_lock lock(block_lock_);
  return persistence_.default_tool_permission;
}

void Flow::SetDefaultToolPermission(PermissionPtr permission) {
  std::unique_lock lock(block_lock_);
  persistence_.default_tool_permission = std::move(permission);
}

ParamsPtr Flow::GetStudioLayout() const {
  std::shared_lock lock(block_lock_);
  return persistence_.studio ? persistence_.studio->layout : nullptr;
}

void Flow::SetStudioLayout(ParamsPtr layout) {
  std::unique_lock lock(block_lock_);
  if (layout == nullptr || layout->empty()) {
    persistence_.studio.reset();
  } else {
    persistence_.studio = StudioStorageFormat{std::move(layout)};
  }
}

// Hands out a shared pointer, so callers can use the scope after run_lock_ is released, even if
// another run has become the newest by then.
RunScopePtr Flow::NewestRun() const {
  std::lock_guard guard(run_lock_);
  return newest_scope_;
}

schemas::TokenUsage Flow::GetTotalTokenUsage() const {
  if (const RunScopePtr run = NewestRun()) return run->TokenUsage();
  return {total_prompt_tokens_.load(), total_response_tokens_.load(), total_total_tokens_.load()};
}

// Clears both places, the newest run's totals and the counters kept outside runs, although
// GetTotalTokenUsage reads only one of them.
void Flow::ResetTotalTokenUsage() {
  if (const RunScopePtr run = NewestRun()) run->ResetTokenUsage();
  total_prompt_tokens_.store(0);
  total_response_tokens_.store(0);
  total_total_tokens_.store(0);
}

void Flow::AddTokenUsage(const schemas::TokenUsage& usage) {
  // Returns here so that usage is counted in one place only; the flow's own counters move only
  // when there is no run.
  if (const RunScopePtr run = NewestRun()) return run->AddTokenUsage(usage);
  total_prompt_tokens_.fetch_add(usage.prompt_tokens);
  total_response_tokens_.fetch_add(usage.response_tokens);
  total_total_tokens_.fetch_add(usage.total_tokens);
}

// Goes by the message's own run, not the flow's newest, so a thread still going after its run
// timed out does not add to the totals of a later run.
void AddTokenUsage(FlowMessageType& message, const schemas::TokenUsage& usage) {
  if (const RunScopePtr run = message.GetRun()) return run->AddTokenUsage(usage);
  // The FlowType interface has no AddTokenUsage, hence the cast. With no flow, or one of another
  // class, the usage is dropped.
  if (auto* flow = dynamic_cast<Flow*>(message.GetFlow().get())) flow->AddTokenUsage(usage);
}

base::Status Flow::SetTimeout(std::chrono::nanoseconds timeout) {
  Trace("SetTimeout", "Setting timeout for flow " + name_ + " to " + base::FormatDuration(timeout));
  execute_timeout_ = timeout;
  return base::Ok();
}

base::Result<std::string> Flow::Serialize() const {
  base::OrderedJson out = base::OrderedJson::object();
  out["name"] = name_;
  out["description"] = description_;
  out["version"] = version_;
  // Held to the end, since the input records written last are read under it too; connection_lock_
  // is needed only for the edges.
  std::shared_lock lock(block_lock_);
  auto& blocks = out["blocks"] = base::OrderedJson::array();
  for (const auto& block : blocks_) {
    std::string text = TRY(block->Serialize());
    // The block's text is parsed back so that it nests as an object instead of a quoted string.
    // TRY ends the whole call on the first block that fails, and no partial JSON is returned.
    blocks.push_back(TRY(base::ParseOrderedJson(text)));
  }
  {
    std::shared_lock connection_lock(connection_lock_);
    auto& edges = out["input_connections"] = base::OrderedJson::array();
    for (const auto& c : connections_) {
      std::string text = TRY(c->Serialize());
      edges.push_back(TRY(base::ParseOrderedJson(text)));
    }
  }
  auto& inputs = out["inputs"] = base::OrderedJson::array();
  for (const auto& input : inputs_)
    inputs.push_back(ToJson(input));
  return base::ToJsonText(out);
}

}  // namespace flowmanager
