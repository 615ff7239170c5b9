// Tool calls run as tasks: create, poll until the task ends, fetch its result.
#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "platform/mcp/client.h"

namespace platform::mcp {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDefaultPollInterval{500};
constexpr milliseconds kMinPollInterval{100};
constexpr milliseconds kMaxPollInterval{5000};
// While nothing changes, a "still running" report this often tells the caller the task lives.
constexpr std::chrono::seconds kQuietReportInterval{10};
constexpr auto kCancelTimeout = std::chrono::seconds(5);

bool IsFinal(const std::string& status) {
  return status == "completed" || status == "failed" || status == "cancelled";
}

struct TaskState {
  std::string id;
  std::string status;
  std::string message;
  std::optional<double> poll_interval_ms;
};

// Reads a Task object; a field of the wrong kind makes it unreadable.
base::Result<TaskState> ReadTask(const Json& task) {
  if (!task.is_object()) return base::Error("the task is not an object");
  TaskState state;
  auto text = [&](const char* key, std::string& into) -> base::Status {
    auto it = task.find(key);
    if (it == task.end() || it->is_null()) return base::Ok();
    if (!it->is_string()) return base::Error(std::string("\"") + key + "\" is not a string");
    into = it->get<std::string>();
    return base::Ok();
  };
  TRY(text("taskId", state.id));
  TRY(text("status", state.status));
  TRY(text("statusMessage", state.message));
  if (auto it = task.find("pollInterval"); it != task.end() && !it->is_null()) {
    if (!it->is_number()) return base::Error("\"pollInterval\" is not a number");
    state.poll_interval_ms = it->get<double>();
  }
  return state;
}

milliseconds PollInterval(const std::optional<double>& asked) {
  milliseconds interval = kDefaultPollInterval;
  // Compared as a double first: a huge value must not overflow the conversion.
  if (asked && *asked > 0) {
    interval = *asked >= double(kMaxPollInterval.count()) ? kMaxPollInterval
                                                          : milliseconds(std::int64_t(*asked));
  }
  return std::clamp(interval, kMinPollInterval, kMaxPollInterval);
}

// Waits for `interval` on the context's clock; false when the context ended first.
bool Sleep(const base::ContextPtr& ctx, milliseconds interval) {
  struct Waker {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  auto waker = std::make_shared<Waker>();
  auto wake = [waker](bool fired) {
    std::lock_guard lock(waker->mu);
    if (fired) waker->fired = true;
    waker->cv.notify_all();
  };
  base::Timers& timers = ctx->timers();
  const auto timer = timers.Schedule(timers.Now() + interval, [wake] { wake(true); });
  const auto done = ctx->OnDone([wake] { wake(false); });
  {
    std::unique_lock lock(waker->mu);
    waker->cv.wait(lock, [&] { return waker->fired || ctx->Done(); });
  }
  timers.Cancel(timer);
  ctx->RemoveOnDone(done);
  return !ctx->Done();
}

std::string StatusOrWorking(const std::string& status) {
  return status.empty() ? "working" : status;
}

}  // namespace

void Client::SendTaskCancel(const std::string& task_id) {
  // Not waited for: the caller has given up, and a server that never answers must not keep
  // it. The answer, when it comes, finds no waiter and is dropped.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kCancelTimeout);
  (void)transport_->Send(ctx, MakeRequest(Json(++next_id_), "tasks/cancel", {{"taskId", task_id}}));
  cancel();
}

base::Result<Json> Client::CallTaskAugmentedTool(const base::ContextPtr& ctx,
                                                 const std::string& name, Json arguments, Json meta,
                                                 const TaskProgressCallback& on_progress) {
  Json params = {{"name", name},
                 {"arguments", arguments.is_null() ? Json::object() : std::move(arguments)},
                 {"task", Json::object()}};
  if (meta.is_object() && !meta.empty()) params["_meta"] = std::move(meta);

  auto created = Exchange(ctx, Json(++next_id_), "tools/call", std::move(params));
  if (!created.ok()) return base::Error::Wrap("failed to call task tool " + name, created.error());
  if (created->error) return RpcErrorToError(*created->error);
  const Json& answer = created->result;
  // A server may run the call directly after all (it need not run every call as a task);
  // its answer is then the tool's result.
  if (answer.is_object() && !answer.contains("task") && answer.contains("content")) return answer;
  auto read = answer.is_object() && answer.contains("task")
                  ? ReadTask(answer["task"])
                  : base::Result<TaskState>(base::Error("the answer holds no task"));
  if (!read.ok()) {
    return base::Error::Wrap("failed to parse task creation result for " + name, read.error());
  }
  TaskState seen = std::move(*read);
  if (seen.id.empty()) return base::Error("task tool " + name + " returned no task id");
  const std::string task_id = seen.id;

  auto report = [&](const std::string& status, std::string message) {
    if (on_progress)
      on_progress(TaskProgressUpdate{task_id, name, StatusOrWorking(status), std::move(message)});
  };
  report(seen.status, seen.message.empty() ? "task started" : seen.message);
  const milliseconds interval = PollInterval(seen.poll_interval_ms);
  base::Timers& clock = ctx->timers();
  auto last_report = clock.Now();

  auto give_up = [&]() -> base::Error {
    SendTaskCancel(task_id);
    return *ctx->Err();
  };
  for (;;) {
    if (ctx->Done()) return give_up();
    auto polled = GetTask(ctx, task_id);
    if (!polled.ok()) {
      // The caller ending its wait is not the server failing.
      if (ctx->Done()) return give_up();
      return base::Error::Wrap("failed to get task status for " + name, polled.error());
    }
    auto now_state = ReadTask(*polled);
    if (!now_state.ok()) {
      return base::Error::Wrap("failed to get task status for " + name, now_state.error());
    }
    base::KickIdleTimeout(ctx);
    if (now_state->status != seen.status || now_state->message != seen.message) {
      seen.status = now_state->status;
      seen.message = now_state->message;
      std::string message = seen.message;
      if (message.empty() && !IsFinal(seen.status)) message = "still running";
      report(seen.status, std::move(message));
      last_report = clock.Now();
    } else if (!IsFinal(seen.status) && clock.Now() - last_report >= kQuietReportInterval) {
      report(seen.status, "still running");
      last_report = clock.Now();
    }
    if (IsFinal(seen.status)) break;
    if (!Sleep(ctx, interval)) return give_up();
  }

  if (seen.status == "cancelled") {
    if (!seen.message.empty()) return base::Error("task cancelled: " + seen.message);
    return base::Error(base::kCanceled);
  }
  if (seen.status == "failed") {
    if (!seen.message.empty()) return base::Error("task failed: " + seen.message);
    return base::Error("task failed");
  }
  auto result = GetTaskResult(ctx, task_id);
  if (!result.ok())
    return base::Error::Wrap("failed to get task result for " + name, result.error());
  return std::move(*result);
}

}  // namespace platform::mcp
