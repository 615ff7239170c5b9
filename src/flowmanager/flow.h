// The flow graph: named blocks joined by typed edges, its name indexes, its
// run state and its stored form, kept in step by every edit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/timers.h"
#include "flowmanager/block.h"
#include "flowmanager/flow_file.h"
#include "flowmanager/kinds.h"
#include "flowmanager/message.h"
#include "flowmanager/run_scope.h"
#include "flowmanager/tool_permission.h"
#include "platform/expr/expr.h"
#include "schemas/chat.h"

namespace flowmanager {

// Receives the progress texts of a flow's operations, with the operation's
// name as source.
using Tracer =
    std::function<void(Clock::time_point when, std::string_view source, const std::string& text)>;

// One connection decision of a run, told to the flow's connection callback.
struct ConnectionCallbackData {
  std::string from_block;
  std::string to_block;
  std::string type;  // the edge kind's display name; empty for a code without one
  std::string connection_filter;
  std::int64_t thread_id = 0;
  std::string message;  // why
  bool allowed = false;
};
using ConnectionCallback = std::function<void(const ConnectionCallbackData&)>;

// One edge.
class ConnectionType {
 public:
  virtual ~ConnectionType() = default;
  virtual std::string GetFilterExpression() const = 0;
  virtual std::string GetFromBlock() const = 0;
  virtual std::string GetToBlock() const = 0;
  virtual TypeConnection GetType() const = 0;
  virtual base::Result<std::string> Serialize() const = 0;
};
using ConnectionPtr = std::shared_ptr<ConnectionType>;

// The edge's definition record; edges made by AddConnection carry it empty.
struct ConnectionDefinitionType {
  std::string from_block;
  std::string to_block;
  TypeConnection type{};
  std::string filter_expression;
};

class Connection : public ConnectionType {
 public:
  Connection(std::string from, std::string to, TypeConnection type, std::string filter)
      : from_block_(std::move(from)),
        to_block_(std::move(to)),
        type_(type),
        filter_expression_(std::move(filter)) {}

  std::string GetFilterExpression() const override { return filter_expression_; }
  std::string GetFromBlock() const override { return from_block_; }
  std::string GetToBlock() const override { return to_block_; }
  TypeConnection GetType() const override { return type_; }
  base::Result<std::string> Serialize() const override;
  const ConnectionDefinitionType& GetConnectionDefinition() const { return definition_; }
  // The compiled filter; null for an empty expression or one that did not
  // compile. Compiled on the first call only; a failure is kept in `error`.
  const platform::expr::Program* GetFilter(std::string* error = nullptr) const;

  base::OrderedJson ToJson() const;

 private:
  mutable std::once_flag filter_once_;
  mutable std::optional<platform::expr::Program> filter_;
  mutable std::string filter_error_;
  std::string from_block_;
  std::string to_block_;
  TypeConnection type_;
  ConnectionDefinitionType definition_;
  std::string filter_expression_;
};

// The flow as blocks and messages see it.
class FlowType {
 public:
  virtual ~FlowType() = default;
  virtual base::Status AddBlock(BlockPtr block) = 0;
  virtual void CancelExecution() = 0;
  virtual std::vector<BlockPtr> GetBlocks() const = 0;
  virtual std::vector<ConnectionPtr> GetConnections() const = 0;
  virtual PermissionPtr GetDefaultToolPermission() const = 0;
  virtual std::string GetDescription() const = 0;
  virtual std::string GetName() const = 0;
  virtual schemas::TokenUsage GetTotalTokenUsage() const = 0;
  virtual std::string GetVersion() const = 0;
  virtual bool IsCanceled() const = 0;
  virtual base::Status RemoveBlock(const std::string& name) = 0;
  virtual void ResetTotalTokenUsage() = 0;
  virtual base::Result<std::string> Serialize() const = 0;
  virtual base::Status SetTimeout(std::chrono::nanoseconds timeout) = 0;
  virtual void SetTracer(Tracer tracer) = 0;
  virtual void Trace(std::string_view source, const std::string& text) const = 0;
  virtual base::Status UnSerialize(std::string_view data) = 0;
  // One run from the start block; the messages that reached Output blocks.
  virtual base::Result<std::vector<MessagePtr>> Execute(const std::string& start_block,
                                                        MessagePtr message,
                                                        std::chrono::nanoseconds timeout) = 0;
};

// The error of a run that was cancelled from outside.
extern const base::ErrorKind ErrFlowCanceled;

// The verdict on one edge for one message.
struct FilterVerdict {
  bool denied = false;
  ConnectionEvalResult result;
  std::string reason;
  std::optional<ValueMap> env;  // none when no filter ran
  std::string decision;         // what the connection callback hears
  std::string trace;            // why a denied edge was denied; empty when allowed
};

struct RunState;

// "text" for a text, "image", "audio" or "binary" for bytes by their content,
// "unknown" for anything else.
std::string ClassifyInput(const Value& value);

// The names in square brackets, separated by single blanks, as error texts list them.
std::string FormatNames(const std::vector<std::string>& names);

// Whether the flow has been cancelled; false for no flow.
bool IsCanceled(const FlowType* flow);

// Adds to the totals of the message's run; outside a run, to its flow's.
void AddTokenUsage(FlowMessageType& message, const schemas::TokenUsage& usage);

class Flow : public FlowType, public std::enable_shared_from_this<Flow> {
 public:
  Flow(std::string name, std::string description, std::string version);
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;

  // Adds a block and its stored form. Every check runs before anything
  // changes, so a refused block leaves the flow as it was.
  base::Status AddBlock(BlockPtr block) override;
  // Adds one edge per target and one stored connection group. Every target is
  // checked before the first edge is made, so a refusal changes nothing.
  base::Status AddConnection(const std::string& from, const std::vector<std::string>& to,
                             const std::string& filter_expression, TypeConnection kind);
  base::Status RemoveBlock(const std::string& name) override;

  // Cancels the run going on, or the next check when none is.
  void CancelExecution() override;
  // Cancels the run going on and every later one, which ends at once with
  // ErrFlowCanceled: for an owner that lets the flow go while an input may
  // still be on its way in (a plain cancel is lost on a run not yet begun).
  void Retire();
  // The run's flag (set by a cancel, a time-out or a failed fork): on a thread
  // of a run, that run's; elsewhere the newest run's.
  bool IsCanceled() const override;
  // The current run's context on the flow's timers: it ends when the run is
  // cancelled, aborted or timed out. Without a run, one that never ends
  // (ended already after a cancel).
  base::ContextPtr RunContext() const;

  base::Result<std::vector<MessagePtr>> Execute(const std::string& start_block, MessagePtr message,
                                                std::chrono::nanoseconds timeout) override;
  // Runs the flow from every Input block that takes the input's kind, one run
  // after the other; a failed run fails the call and drops earlier answers.
  base::Result<std::vector<MessagePtr>> Input(const Value& value);
  // The same for a ready message of the given kind, without the size check.
  base::Result<std::vector<MessagePtr>> InputMessage(MessagePtr message, const std::string& kind);
  // The clock of run time-outs; the system timers unless a test sets others.
  void SetTimers(base::Timers* timers) { timers_ = timers; }
  // What one run may keep (messages, traces, conversations) before it ends
  // with an error; DefaultRunMemoryBound() unless set. Set while no run is going.
  void SetMemoryBound(std::uint64_t bytes) { memory_bound_ = bytes; }
  std::uint64_t GetMemoryBound() const { return memory_bound_; }
  // Waits until every thread of every run has ended, timed-out runs included.
  void WaitForThreads();
  // Threads a single run may have alive at once; a fork beyond fails the run.
  static constexpr std::int64_t kMaxRunThreads = 256;

  std::vector<BlockPtr> GetBlocks() const override;
  std::vector<ConnectionPtr> GetConnections() const override;
  // The live list, without a lock: only for callers that know no edit is going on.
  const std::vector<BlockPtr>& GetToBlocks() const { return blocks_; }

  std::string GetName() const override { return name_; }
  std::string GetDescription() const override { return description_; }
  std::string GetVersion() const override { return version_; }

  // Renames the flow and its stored form; while no run of it is going.
  void SetMetadata(std::string name, std::string description, std::string version);

  PermissionPtr GetDefaultToolPermission() const override;
  void SetDefaultToolPermission(PermissionPtr permission);
  // The Studio's layout map, or null when there is none.
  ParamsPtr GetStudioLayout() const;
  // A non-empty map becomes the Studio record (the map itself, not a copy);
  // null or an empty map removes the record.
  void SetStudioLayout(ParamsPtr layout);

  // The totals of the newest run; without a run, what was added outside any.
  schemas::TokenUsage GetTotalTokenUsage() const override;
  void ResetTotalTokenUsage() override;
  // Adds outside any run, or to the newest run; blocks add to their message's
  // run (flowmanager::AddTokenUsage).
  void AddTokenUsage(const schemas::TokenUsage& usage);

  base::Status SetTimeout(std::chrono::nanoseconds timeout) override;
  std::chrono::nanoseconds GetTimeout() const { return execute_timeout_; }
  void SetTracer(Tracer tracer) override { tracer_ = std::move(tracer); }
  void Trace(std::string_view source, const std::string& text) const override;
  void SetConnectionCallback(ConnectionCallback callback) {
    connection_callback_ = std::move(callback);
  }

  // The compact JSON of name, description, version, blocks, edges and input
  // records; not the flow file.
  base::Result<std::string> Serialize() const override;
  base::Status UnSerialize(std::string_view) override { return base::Ok(); }

  // Copies of the Input Channel records, in the order added.
  std::vector<InputChannelRecord> GetInputs() const;
  // A copy of the stored form (parameter tables and layout are shared).
  FlowStorageFormat GetStoredForm() const;
  // The stored form itself, for the loader and for saving.
  FlowStorageFormat& StoredForm() { return persistence_; }

 private:
  void RebuildConnectionIndex();
  RunScopePtr NewestRun() const;
  static void ExecuteThread(std::shared_ptr<Flow> self, std::shared_ptr<RunState> run,
                            std::int64_t id, std::string block_name, MessagePtr message);
  void RunThreadToEnd(const std::shared_ptr<RunState>& run, std::int64_t id, std::string block_name,
                      MessagePtr message);
  // One thread's walk: run a block, route its output, go on to the next.
  void RunThread(const std::shared_ptr<RunState>& run, std::int64_t id, std::string block_name,
                 MessagePtr message);
  struct Walk;
  // Where a thread goes next: a block and the message it takes, or the name
  // of a block that does not exist; neither when no connection was followed.
  struct Step {
    BlockPtr block;
    MessagePtr message;
    std::string missing;
  };
  // One step of a thread as the run's listeners hear it, each once: the
  // flow's tracer, the connection callback and the message's trace.
  struct Told {
    std::string_view source = "ExecuteThread";
    std::string trace;
    std::optional<ConnectionCallbackData> decision;
    std::optional<TraceEvent> event;
  };
  void Tell(FlowMessageType& message, Told told) const;
  bool Stopped(const Walk& walk) const;
  BlockPtr FindBlock(const Walk& walk, const std::string& name) const;
  ExecuteResult RunBlock(const Walk& walk, BlockType& block, const MessagePtr& message);
  // The next step, or none when the thread ends.
  std::optional<Step> Route(const Walk& walk, BlockType& block, ExecuteResult result);
  void EndOfPath(const Walk& walk, BlockType& block, const MessagePtr& message);
  std::optional<Step> Follow(const Walk& walk, BlockType& block, const MessagePtr& message,
                             TypeConnection output, const std::vector<std::size_t>& positions);
  bool Fork(const Walk& walk, const std::string& from, const std::string& to,
            const MessagePtr& message);
  void FailThread(const Walk& walk, const std::string& block, base::Error cause) const;
  bool StartThread(const std::shared_ptr<RunState>& run, std::int64_t id, std::string block_name,
                   MessagePtr message);
  FilterVerdict FilterConnection(std::int64_t thread_id, const BlockType& block,
                                 const MessagePtr& message, const Connection& connection);
  void Callback(const ConnectionCallbackData& data) const {
    if (connection_callback_) connection_callback_(data);
  }

  std::string name_;
  std::string description_;
  std::string version_;

  mutable std::shared_mutex block_lock_;  // taken before connection_lock_
  std::vector<BlockPtr> blocks_;
  std::map<std::string, std::size_t> block_index_;
  std::vector<InputChannelRecord> inputs_;

  mutable std::shared_mutex connection_lock_;
  std::vector<ConnectionPtr> connections_;
  // source -> target -> position of the newest edge between them
  std::map<std::string, std::map<std::string, std::size_t>> connection_index_;

  // Set while no run of the flow is going.
  Tracer tracer_;
  ConnectionCallback connection_callback_;
  std::chrono::nanoseconds execute_timeout_{0};
  std::uint64_t memory_bound_ = DefaultRunMemoryBound();

  std::mutex execute_lock_;  // one run at a time
  base::Timers* timers_ = &base::SystemTimers();
  mutable std::mutex run_lock_;
  std::shared_ptr<RunState> run_;  // the newest run
  RunScopePtr newest_scope_;       // run_'s scope, for the parts that do not run flows
  bool canceled_ = false;          // a cancel before any run
  bool retired_ = false;           // no run starts any more
  std::mutex threads_lock_;
  std::condition_variable threads_done_;
  std::int64_t threads_alive_ = 0;  // of all runs
  std::atomic<std::int64_t> total_prompt_tokens_{0};
  std::atomic<std::int64_t> total_response_tokens_{0};
  std::atomic<std::int64_t> total_total_tokens_{0};

  FlowStorageFormat persistence_;  // block and input lists under block_lock_,
                                   // connections under connection_lock_
};

std::shared_ptr<Flow> NewFlow(std::string name, std::string description, std::string version);

}  // namespace flowmanager
