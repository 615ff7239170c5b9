// The runner: one run walks the graph from a start block in forking threads and
// gathers what reaches Output blocks. Everything a run's threads share lives in
// the run's own state, so threads of a timed-out run can neither stop, count
// towards nor answer into a later run.
#include <algorithm>
#include <exception>
#include <thread>
#include <tuple>

#include "base/text.h"
#include "flowmanager/cancel_answers.h"
#include "flowmanager/flow.h"
#include "flowmanager/footprint.h"

namespace flowmanager {

const base::ErrorKind ErrFlowCanceled{"flow execution canceled"};

struct RunState {
  std::mutex lock;
  std::condition_variable changed;
  std::int64_t alive = 0;  // threads of this run
  bool timed_out = false;
  // The last thread ended before the time limit. A thread woken by the time-out
  // (a block's wait) may end before Execute looks, and the run still timed out.
  bool completed = false;
  bool closed = false;  // Execute has returned; late answers and errors are dropped
  std::vector<MessagePtr> answers;
  std::vector<base::Error> errors;
  // Flags, context and totals that the run's messages carry to its blocks.
  RunScopePtr scope;

  bool Stopping() const { return scope->Stopping(); }

  void SendAnswer(MessagePtr message) {
    std::lock_guard guard(lock);
    if (!closed && !Stopping()) answers.push_back(std::move(message));
  }
  // Stops every thread and ends the run at once with this error.
  void Abort(base::Error error) {
    std::lock_guard guard(lock);
    if (closed || scope->Aborted()) return;
    abort_error = std::move(error);
    scope->Abort();
    changed.notify_all();
  }
  std::optional<base::Error> abort_error;

  void SendError(base::Error error) {
    std::lock_guard guard(lock);
    if (!closed && !scope->Canceled()) errors.push_back(std::move(error));
  }
};

namespace {

// The run whose thread this is: a block asking its flow whether it is cancelled
// hears about its own run, also when its run timed out and a later one began.
struct ThreadRun {
  const Flow* flow = nullptr;
  const RunState* run = nullptr;
};
thread_local ThreadRun this_thread_run;

std::string ConnectionTypeName(TypeConnection kind) {
  const auto& names = ConnectionTypeNames();
  const auto found = names.find(kind);
  return found == names.end() ? "" : found->second;
}

TraceEvent Event(std::int64_t thread, std::string type, const std::string& block) {
  TraceEvent event;
  event.timestamp = Clock::now();
  event.thread_id = thread;
  event.event_type = std::move(type);
  event.block_name = block;
  return event;
}

TraceEvent FlowEnd(std::int64_t thread, const std::string& block, const std::string& flow,
                   std::string status, std::string info) {
  TraceEvent end = Event(thread, "flow_end", block);
  end.detail.flow_name = flow;
  end.detail.flow_status = std::move(status);
  end.detail.info = std::move(info);
  return end;
}

// The output kind is taken by an edge of the same kind, and Default on either
// side takes anything.
bool TakesOutput(TypeConnection output, TypeConnection edge) {
  return output == ConnectionTypeDefault || edge == ConnectionTypeDefault || output == edge;
}

bool BreaksFlow(TypeConnection kind) {
  return kind == ConnectionTypeErrorLLMGeneric || kind == ConnectionTypeErrorLLMWrongMessageType;
}

}  // namespace

void Flow::CancelExecution() {
  // From a thread of a run, that run: a thread of an older run cancels its
  // own, never the newest.
  if (this_thread_run.flow == this) return this_thread_run.run->scope->Cancel();
  std::shared_ptr<RunState> run;
  {
    std::lock_guard guard(run_lock_);
    if (run_ == nullptr) {
      canceled_ = true;
      return;
    }
    run = run_;
  }
  run->scope->Cancel();
}

void Flow::Retire() {
  std::shared_ptr<RunState> run;
  {
    std::lock_guard guard(run_lock_);
    retired_ = true;
    canceled_ = true;
    run = run_;
  }
  if (run != nullptr) run->scope->Cancel();
}

base::ContextPtr Flow::RunContext() const {
  std::lock_guard guard(run_lock_);
  if (run_ != nullptr) return run_->scope->Context();
  auto idle = base::WithTimers(base::Background(), *timers_);
  if (!canceled_) return idle;
  auto [ended, end] = base::WithCancel(idle);
  end();
  return ended;
}

bool Flow::IsCanceled() const {
  if (this_thread_run.flow == this) return this_thread_run.run->Stopping();
  std::lock_guard guard(run_lock_);
  return run_ != nullptr ? run_->Stopping() : canceled_;
}

void Flow::WaitForThreads() {
  std::unique_lock guard(threads_lock_);
  threads_done_.wait(guard, [this] { return threads_alive_ == 0; });
}

bool Flow::StartThread(const std::shared_ptr<RunState>& run, std::int64_t id,
                       std::string block_name, MessagePtr message) {
  {
    std::lock_guard guard(run->lock);
    if (run->alive >= kMaxRunThreads) return false;
    ++run->alive;
  }
  {
    std::lock_guard guard(threads_lock_);
    ++threads_alive_;
  }
  std::thread(&Flow::ExecuteThread, shared_from_this(), run, id, std::move(block_name),
              std::move(message))
      .detach();
  return true;
}

base::Result<std::vector<MessagePtr>> Flow::Execute(const std::string& start_block,
                                                    MessagePtr message,
                                                    std::chrono::nanoseconds timeout) {
  Trace("Execute", "Starting execution of flow " + name_ + " at block " + start_block);
  std::lock_guard execute(execute_lock_);

  auto run = std::make_shared<RunState>();
  run->scope =
      std::make_shared<RunScope>(base::WithTimers(base::Background(), *timers_), memory_bound_);
  bool retired = false;
  {
    std::lock_guard guard(run_lock_);
    // Decided under the lock Retire takes: a run either begins before it, and is
    // cancelled by it, or never begins.
    retired = retired_;
    if (!retired) {
      run_ = run;
      newest_scope_ = run->scope;
      canceled_ = false;
    }
  }
  if (retired) {
    Trace("Execute", "Flow execution was canceled externally");
    return base::Error(ErrFlowCanceled);
  }
  ResetTotalTokenUsage();

  if (message != nullptr) {
    message->SetFlow(shared_from_this());
    message->SetRun(run->scope);
    TraceEvent start = Event(0, "flow_start", "");
    start.detail.input_snapshot = SnapshotMessage(message.get());
    start.detail.flow_name = name_;
    message->AddTraceEvent(std::move(start));
  }

  const base::Timers::Id timer = timers_->Schedule(timers_->Now() + timeout, [run] {
    {
      std::lock_guard guard(run->lock);
      run->timed_out = true;
      run->changed.notify_all();
    }
    run->scope->EndContext();
  });
  StartThread(run, 0, start_block, std::move(message));

  std::unique_lock guard(run->lock);
  // A time-out of zero or less has expired before anything could run.
  if (timeout <= std::chrono::nanoseconds::zero()) run->timed_out = true;
  run->changed.wait(guard,
                    [&] { return run->alive == 0 || run->timed_out || run->scope->Aborted(); });
  run->closed = true;
  // An aborted run has failed in its own right, not by a time limit: its
  // threads stop at their next check, and waits inside the run have ended
  // with its context. The run ends when they have, so none runs on after
  // the caller (or the process) has let go of the flow and its blocks.
  if (run->scope->Aborted()) run->changed.wait(guard, [&] { return run->alive == 0; });
  std::optional<base::Error> aborted = std::move(run->abort_error);
  if (!aborted && run->scope->PassedMemoryBound()) {
    aborted = base::Error("flow " + name_ + " passed its memory bound of " +
                          std::to_string(memory_bound_ >> 20) + " MiB");
  }
  const bool timed_out = !run->completed || timeout <= std::chrono::nanoseconds::zero();
  std::vector<base::Error> errors = std::move(run->errors);
  std::vector<MessagePtr> answers = std::move(run->answers);
  guard.unlock();
  timers_->Cancel(timer);

  if (aborted) {
    Trace("Execute", "Flow execution failed: " + aborted->message());
    return *std::move(aborted);
  }
  if (timed_out) {
    run->scope->Cancel();
    const std::string duration = base::FormatDuration(timeout);
    Trace("Execute", "Flow execution timed out after " + duration);
    return base::Error("flow execution timed out after " + duration);
  }
  if (run->scope->Canceled()) {
    Trace("Execute", "Flow execution was canceled externally");
    return base::Error(ErrFlowCanceled)
        .WithDetail(AnswersBeforeCancel{std::move(answers), run->scope->CutOffs()});
  }
  if (!errors.empty()) {
    Trace("Execute", "Flow execution failed: " + errors.front().message());
    return errors.front();
  }
  Trace("Execute", "Flow execution completed successfully with " + std::to_string(answers.size()) +
                       " responses");
  return answers;
}

// The thread's share of the flow is let go before the run hears of its end: once a
// completed Execute returns, no run thread holds the flow, so the flow and its
// blocks are destroyed by their owner and not by a thread that may outlive it
// (at exit, after the process's registries are gone).
void Flow::ExecuteThread(std::shared_ptr<Flow> self, std::shared_ptr<RunState> run, std::int64_t id,
                         std::string block_name, MessagePtr message) {
  self->RunThreadToEnd(run, id, std::move(block_name), std::move(message));
  {
    std::lock_guard guard(self->threads_lock_);
    if (--self->threads_alive_ == 0) self->threads_done_.notify_all();
  }
  self.reset();
  // Last of all, so a caught fault's error is queued before the run can see no
  // threads left.
  std::lock_guard guard(run->lock);
  if (--run->alive == 0 && !run->timed_out) run->completed = true;
  run->changed.notify_all();
}

void Flow::RunThreadToEnd(const std::shared_ptr<RunState>& run, std::int64_t id,
                          std::string block_name, MessagePtr message) {
  this_thread_run = {this, run.get()};  // `run` outlives every block call of the thread
  const std::string thread = "Thread " + std::to_string(id);
  Trace("ExecuteThread",
        "Starting thread " + std::to_string(id) + " at block " + block_name + " in flow " + name_);
  try {
    RunThread(run, id, std::move(block_name), std::move(message));
  } catch (const std::exception& fault) {
    Trace("ExecuteThread", thread + " panicked in flow " + name_ + ": " + fault.what());
    run->SendError(base::Error("panic in flow " + name_ + " thread " + std::to_string(id) + ": " +
                               fault.what()));
  } catch (...) {
    Trace("ExecuteThread", thread + " panicked in flow " + name_ + ": unknown fault");
    run->SendError(base::Error("panic in flow " + name_ + " thread " + std::to_string(id) +
                               ": unknown fault"));
  }
}

// What one thread knows while it walks: its run, its id and the texts its
// traces start with.
struct Flow::Walk {
  const std::shared_ptr<RunState>& shared;
  RunState& run;
  std::int64_t id;
  std::string thread;   // "Thread <id>"
  std::string in_flow;  // " in flow <name>"
};

void Flow::RunThread(const std::shared_ptr<RunState>& shared, std::int64_t id,
                     std::string block_name, MessagePtr message) {
  Walk walk{shared, *shared, id, "Thread " + std::to_string(id), " in flow " + name_};
  if (Stopped(walk)) return;

  std::shared_lock blocks(block_lock_);
  std::shared_lock connections(connection_lock_);
  // What the thread's message keeps, in the run's account: a loop whose
  // messages outgrow the bound stops the run.
  MemoryCharge charge;
  std::optional<Step> step = Step{FindBlock(walk, block_name), std::move(message)};
  while (step && step->block != nullptr) {
    if (Stopped(walk)) return;
    ExecuteResult result = RunBlock(walk, *step->block, step->message);
    if (const MessagePtr& kept = result.message != nullptr ? result.message : step->message)
      (void)charge.Hold(*shared->scope, Footprint(*kept));
    if (Stopped(walk)) return;
    step = Route(walk, *step->block, std::move(result));
  }
}

bool Flow::Stopped(const Walk& walk) const {
  if (!walk.run.Stopping()) return false;
  Trace("ExecuteThread", walk.thread + " canceled" + walk.in_flow);
  return true;
}

// A missing block ends the run with an error; the thread ends.
BlockPtr Flow::FindBlock(const Walk& walk, const std::string& name) const {
  if (const auto found = block_index_.find(name); found != block_index_.end())
    return blocks_[found->second];
  const std::string text = "startBlock " + name + " does not exist" + walk.in_flow;
  Trace("ExecuteThread", text);
  walk.run.SendError(base::Error(text));
  return nullptr;
}

ExecuteResult Flow::RunBlock(const Walk& walk, BlockType& block, const MessagePtr& message) {
  const std::string name = block.GetName();
  if (message != nullptr) {
    TraceEvent enter = Event(walk.id, "block_enter", name);
    enter.block_type = block.GetType();
    enter.detail.input_snapshot = SnapshotMessage(message.get());
    message->AddTraceEvent(std::move(enter));
  }
  ExecuteResult result = block.Execute(message);
  // A block that fails without a message leaves its input to carry the trace.
  MessagePtr output = result.message != nullptr ? result.message : message;
  if (output != nullptr) {
    // A message a block made anew travels in this run too.
    if (output->GetRun() != walk.run.scope) output->SetRun(walk.run.scope);
    TraceEvent exit = Event(walk.id, "block_exit", name);
    exit.block_type = block.GetType();
    exit.detail.output_snapshot = SnapshotMessage(output.get());
    exit.detail.output_connection_type = result.connection;
    if (!result.status.ok()) exit.detail.error = result.status.error().message();
    output->AddTraceEvent(std::move(exit));
  }
  return result;
}

void Flow::FailThread(const Walk& walk, const std::string& block, base::Error cause) const {
  base::Error error = base::Error::Wrap("error executing block " + block, std::move(cause));
  Trace("ExecuteThread",
        walk.thread + " encountered an error" + walk.in_flow + ": " + error.message());
  walk.run.SendError(std::move(error));
}

std::optional<Flow::Step> Flow::Route(const Walk& walk, BlockType& block, ExecuteResult result) {
  const std::string name = block.GetName();
  const bool failed = !result.status.ok();
  if (failed && (BreaksFlow(result.connection) || result.message == nullptr)) {
    FailThread(walk, name, result.status.error());
    return std::nullopt;
  }
  if (result.message == nullptr) {
    FailThread(walk, name, base::Error("block returned no message"));
    return std::nullopt;
  }
  const MessagePtr& message = result.message;

  std::vector<std::size_t> positions;
  if (auto out = connection_index_.find(name); out != connection_index_.end()) {
    for (const auto& [target, position] : out->second)
      positions.push_back(position);
  }
  std::sort(positions.begin(), positions.end());
  if (positions.empty()) {
    Trace("ExecuteThread", walk.thread + " reached end of flow " + name_ + " at block " + name);
    if (failed) {
      FailThread(walk, name, result.status.error());
    } else {
      EndOfPath(walk, block, message);
    }
    return std::nullopt;
  }

  std::optional<Step> next = Follow(walk, block, message, result.connection, positions);
  if (!next) return std::nullopt;  // a fork failed the run
  if (next->block == nullptr && next->missing.empty()) {
    if (failed) {
      FailThread(walk, name, result.status.error());
      return std::nullopt;
    }
    Tell(*message, {.trace = walk.thread + " completed execution" + walk.in_flow,
                    .event = FlowEnd(walk.id, name, name_, "completed",
                                     "all outgoing connections filtered \u2014 end of thread")});
    return std::nullopt;
  }
  if (next->block == nullptr) {
    const std::string text = "startBlock " + next->missing + " does not exist" + walk.in_flow;
    Trace("ExecuteThread", text);
    walk.run.SendError(base::Error(text));
    return std::nullopt;
  }
  return next;
}

// A block without outgoing connections: the thread ends there, and an Output
// block answers.
void Flow::EndOfPath(const Walk& walk, BlockType& block, const MessagePtr& message) {
  const std::string name = block.GetName();
  std::string status = "completed";
  std::string info = "Flow thread completed";
  if (!block.GetAllowedOutputConnections().empty()) {
    Trace("ExecuteThread", walk.thread + " detected loose end at block " + name + walk.in_flow);
    status = "loose_end";
    info = "Error: Loose end detected, no outgoing connections";
  }
  Tell(*message, {.decision = ConnectionCallbackData{name, "", "", "", walk.id, info, true},
                  .event = FlowEnd(walk.id, name, name_, status, info)});
  if (block.GetType() == BlockTypeOutput) walk.run.SendAnswer(message);
  // Told only once the answer is queued, so whoever waits on this line finds it there.
  Trace("ExecuteThread", walk.thread + " completed execution" + walk.in_flow);
}

// Evaluates every outgoing connection in order: the first one followed is the
// thread's next step, each further one a fork. No step when a fork failed the
// run; an empty step when none was followed.
std::optional<Flow::Step> Flow::Follow(const Walk& walk, BlockType& block,
                                       const MessagePtr& message, TypeConnection output,
                                       const std::vector<std::size_t>& positions) {
  const std::string name = block.GetName();
  std::int64_t followed = 0;
  Step next;
  for (const std::size_t position : positions) {
    const auto& connection = static_cast<const Connection&>(*connections_[position]);
    const std::string to = connection.GetToBlock();
    const std::string filter = connection.GetFilterExpression();
    const std::string kind_name = ConnectionTypeName(connection.GetType());
    TraceEvent eval = Event(walk.id, "connection_eval", name);
    eval.detail.from_block = name;
    eval.detail.to_block = to;
    eval.detail.connection_type = connection.GetType();
    eval.detail.filter_expression = filter;
    if (!TakesOutput(output, connection.GetType())) {
      eval.detail.filter_result = "denied_type_mismatch";
      eval.detail.filter_result_reason = "connection type mismatch";
      Tell(*message, {.trace = walk.thread + " skipping connection from block " + name +
                               " to block " + to + walk.in_flow + " due to type mismatch",
                      .decision = ConnectionCallbackData{name, to, kind_name, filter, walk.id,
                                                         "Skipping due to type mismatch", false},
                      .event = std::move(eval)});
      continue;
    }
    Trace("ExecuteThread", walk.thread + " evaluating connection from block " + name +
                               " to block " + to + " with type '" + String(connection.GetType()) +
                               "'" + walk.in_flow);
    FilterVerdict verdict = FilterConnection(walk.id, block, message, connection);
    eval.detail.filter_result = verdict.result;
    eval.detail.filter_result_reason = verdict.reason;
    if (verdict.env) eval.detail.filter_env = std::move(*verdict.env);
    ConnectionCallbackData decision{
        name, to, kind_name, filter, walk.id, std::move(verdict.decision), !verdict.denied};
    if (verdict.denied) {
      Tell(*message, {.source = "ExecuteThread/filterConnection",
                      .trace = std::move(verdict.trace),
                      .decision = std::move(decision),
                      .event = std::move(eval)});
      continue;
    }
    Tell(*message, {.trace = walk.thread + " following connection from block " + name +
                             " to block " + to + walk.in_flow,
                    .decision = std::move(decision),
                    .event = std::move(eval)});
    const auto target = block_index_.find(to);
    if (followed++ == 0) {
      next.message = message;
      if (target != block_index_.end()) {
        next.block = blocks_[target->second];
      } else {
        next.missing = to;
      }
      continue;
    }
    if (!Fork(walk, name, to, message)) return std::nullopt;
  }
  return next;
}

void Flow::Tell(FlowMessageType& message, Told told) const {
  if (!told.trace.empty()) Trace(told.source, told.trace);
  if (told.decision) Callback(*told.decision);
  if (told.event) message.AddTraceEvent(std::move(*told.event));
}

bool Flow::Fork(const Walk& walk, const std::string& from, const std::string& to,
                const MessagePtr& message) {
  const std::int64_t child = walk.run.scope->NextThreadId();
  MessagePtr copy = message->DeepCopy();
  TraceEvent spawn = Event(walk.id, "thread_spawn", from);
  spawn.detail.spawned_thread_id = child;
  spawn.detail.target_block = to;
  message->AddTraceEvent(std::move(spawn));
  if (!StartThread(walk.shared, child, to, std::move(copy))) {
    const std::string text = "flow " + name_ + " would run more than " +
                             std::to_string(kMaxRunThreads) + " threads at once: a fork in a loop?";
    Trace("ExecuteThread", walk.thread + " " + text);
    walk.run.Abort(base::Error(text));
    return false;
  }
  Trace("ExecuteThread", walk.thread + " spawned new thread " + std::to_string(child) +
                             " for block " + to + walk.in_flow);
  return true;
}

}  // namespace flowmanager
