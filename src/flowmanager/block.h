// The interface every block kind implements, the record a block reports to
// its observer, and the Input Channel record that a flow keeps.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"
#include "flowmanager/activity_event.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/kinds.h"
#include "flowmanager/message.h"
#include "flowmanager/value.h"
#include "schemas/chat.h"

namespace toolmanager {
class ToolManager;
}

namespace flowmanager {

// "execute" when a block starts, "activity" for a step worth showing, "finish"
// when it sends its output on, "error" when it fails.
using BlockCallbackType = std::string;
inline constexpr std::string_view BlockCallbackExecute = "execute";
inline constexpr std::string_view BlockCallbackActivity = "activity";
inline constexpr std::string_view BlockCallbackFinish = "finish";
inline constexpr std::string_view BlockCallbackError = "error";

struct BlockActivityCallbackData {
  BlockCallbackType event_type;
  std::string block_name;
  std::string block_icon;  // SVG markup of the kind
  std::string type;        // category of an "activity" record, such as "ToolCalls"
  ActivityEvent activity;  // what an "activity" record says
  std::string message;     // the error text of an "error" record
  schemas::TokenUsage token_usage;
  std::optional<base::Error> error;
  MessagePtr output_msg;       // "finish": the message sent on
  TypeConnection conn_type{};  // "finish": the connection it goes out on
};

// Observers are called synchronously on the reporting thread, possibly from
// several threads at once.
using BlockCallback = std::function<void(const BlockActivityCallbackData&)>;

// Makes (or finds) the model client a block names; an error while its provider
// is not registered.
using ClientSource = std::function<base::Result<ClientPtr>()>;

// What a block is given besides its stored parameters when it is built: the
// live handles a loader (or a test) picks for it. None of it is ever part of
// the stored form, and kinds that use none of it ignore it.
struct BlockServices {
  // The model client, when its provider is registered already.
  ClientPtr client;
  // Where the client comes from when there was none at build time: a block
  // loaded before its provider was registered finds the client once it is.
  ClientSource client_source;
  // The tools the block offers the model, with their settings and permissions.
  ToolList tools;
  ToolConfigList tool_configs;
  PermissionPtr default_tool_permission;
  // Where the block's tool calls run; the process's tool manager when null.
  toolmanager::ToolManager* tool_manager = nullptr;
  // The flow file's folder, where relative agent flow files start.
  std::string flow_dir;
};

// The parameter table a block was built from, the table itself: the editor and
// the flow file show and save the parameters as they were entered.
class BlockDefinitionType {
 public:
  explicit BlockDefinitionType(ParamsPtr parameters) : parameters_(std::move(parameters)) {}
  const ParamsPtr& GetParametersDefinition() const { return parameters_; }
  // {"parameters_definition": ...}
  base::OrderedJson ToJson() const;

 private:
  ParamsPtr parameters_;
};

// What a block hands back: the message to pass on, the connection kind the
// runner follows, and a failure. A block may fail with or without a message.
struct ExecuteResult {
  MessagePtr message;
  TypeConnection connection{};
  base::Status status;
};

// The record of an Input Channel block. A flow keeps a copy of it for each of
// its Input blocks, so the input routine can match data without the block.
struct InputChannelRecord {
  std::string name;
  std::string description;
  TypeBlock type = BlockTypeInput;
  BlockDefinitionType block_definition{nullptr};
  std::string input_data_type;           // "text", "json", "image" or "audio"
  std::int64_t input_data_max_size = 0;  // bytes
  std::string avatar;
};
base::OrderedJson ToJson(const InputChannelRecord& record);

class BlockType {
 public:
  virtual ~BlockType() = default;

  virtual ExecuteResult Execute(const MessagePtr& message) = 0;
  // The kinds the palette offers; a fresh list on each call.
  virtual std::vector<TypeConnection> GetAllowedInputConnections() const = 0;
  // Empty only for the Output Channel kind, where a run thread may end.
  virtual std::vector<TypeConnection> GetAllowedOutputConnections() const = 0;
  virtual std::string GetAvatar() const = 0;
  // The block's model client; null for kinds that use no model.
  virtual ClientPtr GetBlockClient() const = 0;
  virtual const BlockDefinitionType& GetBlockDefinition() const = 0;
  virtual std::string GetDescription() const = 0;
  // The kind's SVG icon.
  virtual std::string GetIcon() const = 0;
  virtual std::string GetName() const = 0;
  virtual TypeBlock GetType() const = 0;
  virtual bool IsTriggerBlock() const = 0;
  // The block record as JSON text.
  virtual base::Result<std::string> Serialize() const = 0;
  virtual void SetAvatar(std::string avatar) = 0;
  // Replaces the observer.
  virtual void SetCallback(BlockCallback callback) = 0;
  // Whether an edge of the kind may end at this block.
  virtual bool ValidInputConnection(TypeConnection kind) const = 0;
  // Whether an edge of the kind may start at this block.
  virtual bool ValidOutputConnection(TypeConnection kind) const = 0;

  // The Input Channel record as it stands; none for every other kind.
  virtual std::optional<InputChannelRecord> InputChannel() const { return std::nullopt; }
  // The services the block was built with; none for kinds that take none. A
  // flow stores the picked tools and the permission from here.
  virtual const BlockServices& Services() const;
};

using BlockPtr = std::shared_ptr<BlockType>;

// Whether the message's flow has been cancelled; false for no message and for a
// message that no run has taken up. Every block asks first thing in Execute.
bool ShouldStopForCanceledFlow(const MessagePtr& message);

}  // namespace flowmanager
