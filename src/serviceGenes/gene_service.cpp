/*
 * Runs the initial gene load on a thread of its own, keeps the latest status and sends it to the
 * application as an event. Each report of the load goes through setStatus, which stores it under
 * mu_ and then has emitStatus send it. StopLoad cancels the load's context and drops the
 * application handle, and the destructor joins the thread after that.
 */
#include "serviceGenes/gene_service.h"

#include <ctime>

#include "base/text.h"
#include "servicekit/servicekit.h"

namespace serviceGenes {

base::Json GeneLoadStatus::ToJson() const {
  base::Json out = {{"phase", phase}, {"ready", ready}};
  if (!error.empty()) out["error"] = error;
  out["updatedAt"] = updatedAt;
  if (progress) out["progress"] = progress->ToJson();
  return out;
}

std::string FormatUpdatedAt(std::chrono::system_clock::time_point time) {
  return base::FormatRfc3339NanoLocal(time);
}

GeneService::GeneService(registrymanager::Registries& registries, Clock clock)
    : registries_(registries), clock_(std::move(clock)) {
  std::tie(load_ctx_, stop_load_) = base::WithCancel(base::Background());
  status_.phase = "idle";
  status_.updatedAt = FormatUpdatedAt(clock_());
}

GeneService::~GeneService() {
  // Cancelling comes first, or the join would wait for the whole load. Without a started load
  // there is no thread to join.
  StopLoad();
  if (load_.joinable()) load_.join();
}

void GeneService::StopLoad() {
  stop_load_();
  // Waits for an event being sent under the shared lock, so StopLoad must not be called from
  // within Emit on the same thread.
  std::unique_lock lock(mu_);
  app_ = nullptr;
}

GeneLoadStatus GeneService::GetInitialLoadStatus() const {
  std::shared_lock lock(mu_);
  return status_;
}

GeneLoadProgress GeneService::GetRegistryCounts() const {
  GeneLoadProgress counts;
  snapshotRegistryCounts(counts, registries_);
  return counts;
}

void GeneService::SetApp(platform::webview::EventSink* app) {
  GeneLoadStatus status;
  {
    // The status is copied and the lock released before sending, because emitStatus locks mu_
    // itself and the mutex is not recursive.
    std::unique_lock lock(mu_);
    app_ = app;
    status = status_;
  }
  emitStatus(status);
}

void GeneService::setStatus(std::string phase, bool ready, const base::Status& error,
                            std::optional<GeneLoadProgress> progress) {
  // Built anew each time, so no error or progress of an earlier phase carries over.
  GeneLoadStatus status;
  status.phase = std::move(phase);
  status.ready = ready;
  if (!error.ok()) status.error = error.error().message();
  status.updatedAt = FormatUpdatedAt(clock_());
  status.progress = std::move(progress);
  {
    std::unique_lock lock(mu_);
    status_ = status;
  }
  emitStatus(status);
}

// Sent under the lock, so that StopLoad, once it returns, knows that no event is still on its
// way to the application.
void GeneService::emitStatus(const GeneLoadStatus& status) {
  std::shared_lock lock(mu_);
  if (app_) app_->Emit(kLoadStatusEvent, status.ToJson());
}

void GeneService::StartInitialLoadAsync(std::function<void(base::Status)> on_done,
                                        FileDoneFunc file_done) {
  // Later calls do nothing and their callbacks are dropped. "loading" is set before the thread
  // starts, so a status read right after the first call no longer says "idle".
  std::call_once(started_, [&] {
    setStatus("loading", false, base::Ok(), GeneLoadProgress{});
    load_ = std::thread([this, on_done = std::move(on_done), file_done = std::move(file_done)] {
      GeneLoadProgress last;
      base::Status loaded = LoadGenesFromConfigWithProgress(
          [&](GeneLoadProgress report) {
            last = report;
            setStatus("loading", false, base::Ok(), report);
          },
          registries_, file_done, load_ctx_);
      // After StopLoad neither the status nor on_done is touched; the stored phase stays
      // "loading".
      if (load_ctx_->Done()) return;
      if (loaded.ok()) {
        setStatus("ready", true, base::Ok(), last);
      } else {
        setStatus("error", false, loaded, last);
      }
      if (on_done) on_done(loaded);
    });
  });
}

platform::webview::BoundService BindGeneService(GeneService& service) {
  using base::Json;
  using R = base::Result<Json>;
  // The bound functions keep this pointer, so the service must outlive them.
  GeneService* s = &service;
  servicekit::Binder b("GeneService");
  b.Add("GetInitialLoadStatus",
        [s](const Json&) -> R { return s->GetInitialLoadStatus().ToJson(); });
  b.Add("GetRegistryCounts", [s](const Json&) -> R { return s->GetRegistryCounts().ToJson(); });
  b.Add("StartInitialLoadAsync", [s](const Json&) -> R {
    s->StartInitialLoadAsync(nullptr);
    return Json(nullptr);
  });
  return b.Take();
}

}  // namespace serviceGenes
