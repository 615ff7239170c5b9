#include "flowruns/run.h"

#include <exception>
#include <mutex>
#include <variant>

#include "base/text.h"
#include "base/utf8.h"
#include "flowactivity/entry.h"
#include "flowactivity/render.h"
#include "flowmanager/cancel_answers.h"
#include "flowruns/stored_text.h"
#include "flowruns/trimmed.h"

namespace flowruns {
namespace {

std::string Now() {
  return flowactivity::StampTime(std::chrono::system_clock::now());
}

}  // namespace

RunInstance::RunInstance(Sink sink, std::shared_ptr<flowmanager::Flow> flow, RunSummary summary,
                         std::chrono::system_clock::time_point started_at)
    : sink_(std::move(sink)),
      flow_(std::move(flow)),
      started_at_(started_at),
      owner_(
          std::make_shared<flowactivity::Owner>(flowactivity::LineStyle::kBackgroundRun,
                                                [this](const std::string& html) { Report(html); })),
      summary_(std::move(summary)) {}

void RunInstance::Append(std::string_view kind, const std::string& html, const std::string& text,
                         bool only_while_running) {
  if (base::EqualFoldASCII(base::TrimSpace(kind), "response") && Blank(html) && Blank(text)) {
    return;
  }
  CompressedLogEntry entry{Now(), std::string(kind), BrotliCompress(html), BrotliCompress(text)};
  base::Json event;
  std::lock_guard order(log_order_mu_);
  {
    std::unique_lock lock(mu_);
    // Decided under the lock Finish marks the run done under, so no line of a thread that
    // was still winding down lands after the entry that ends the log.
    if (only_while_running && summary_.done) return;
    logs_.push_back(entry);
    while (logs_.size() > kMaxLogEntries)
      logs_.pop_front();
    event["runId"] = summary_.run_id;
    event["name"] = summary_.name;
    event["path"] = summary_.path;
  }
  event["time"] = entry.time;
  event["kind"] = entry.kind;
  if (!html.empty()) event["html"] = html;
  if (!text.empty()) event["text"] = text;
  if (sink_.log) sink_.log(event);
}

void RunInstance::Report(const std::string& html) {
  if (stop_requested_.load()) {
    // A stop that came before the engine had begun the run found nothing to cancel;
    // the run's own threads cancel it at their first report.
    flow_->CancelExecution();
    return;
  }
  Append("activity", html, "", /*only_while_running=*/true);
}

void RunInstance::Execute(const std::string& input, std::chrono::nanoseconds timeout) {
  try {
    ExecuteFlow(input, timeout);
  } catch (const std::exception& e) {
    Finish(base::Error(std::string("run panicked: ") + e.what()));
  } catch (...) {
    Finish(base::Error("run panicked: unknown fault"));
  }
  // Threads of a timed-out run may still report; the run is over for its log.
  owner_->Mute();
  flow_->WaitForThreads();
}

void RunInstance::ExecuteFlow(const std::string& input, std::chrono::nanoseconds timeout) {
  if (auto set = flow_->SetTimeout(timeout); !set.ok()) return Finish(set.error());
  flowactivity::InstallFlowCallbacks(flow_.get(), owner_);
  auto results = flow_->Input(flowmanager::Value(input));
  if (!results.ok()) {
    if (!results.error().Is(flowmanager::ErrFlowCanceled)) return Finish(results.error());
    // What the flow had answered before it was stopped stays in the log, and so do the
    // words of an answer that was under way, as cut off.
    const auto* before = results.error().Detail<flowmanager::AnswersBeforeCancel>();
    if (before != nullptr) {
      AppendAnswers(before->answers);
      for (const std::string& words : before->cut_off)
        Append("cutoff", "", words);
    }
    return Finish(std::nullopt);
  }
  AppendAnswers(*results);
  Finish(std::nullopt);
}

void RunInstance::AppendAnswers(const std::vector<flowmanager::MessagePtr>& answers) {
  for (const flowmanager::MessagePtr& message : answers) {
    if (message == nullptr) continue;
    const auto payload = message->GetPayload();
    if (const auto* llm = std::get_if<const flowmanager::LLMFlowMessagePayload*>(&payload)) {
      Append("response", "", (*llm)->message);
      Append("activity", flowactivity::LabelsActivityHTML(message->GetLabels()), "");
    } else {
      Append("response", "", flowmanager::FormatPayload(message.get()));
    }
  }
}

void RunInstance::Finish(std::optional<base::Error> error) {
  const bool stopped = !error && stop_requested_.load();
  {
    std::unique_lock lock(mu_);
    summary_.done = true;
    summary_.stopped = stopped;
    summary_.finished = Now();
    if (error) summary_.error = error->message();
  }
  if (error) {
    Append("error", "", error->message());
  } else {
    Append("status", "", stopped ? "Stopped" : "Finished");
  }
  if (sink_.retire) sink_.retire(summary_.run_id);
}

base::Status RunInstance::Stop() {
  if (Done()) return base::Ok();
  stop_requested_.store(true);
  Append("status", "", "Stop requested");
  // The flow's threads may be reporting right now, so its callbacks stay; from now on
  // they report nothing (see Report).
  flow_->CancelExecution();
  return base::Ok();
}

RunSummary RunInstance::Summary() const {
  std::shared_lock lock(mu_);
  return summary_;
}

bool RunInstance::Done() const {
  std::shared_lock lock(mu_);
  return summary_.done;
}

std::vector<RunLogEntry> RunInstance::Log() const {
  std::shared_lock lock(mu_);
  std::vector<RunLogEntry> out;
  out.reserve(logs_.size());
  for (const CompressedLogEntry& e : logs_)
    out.push_back({e.time, e.kind, BrotliDecompress(e.html), BrotliDecompress(e.text)});
  return out;
}

}  // namespace flowruns
