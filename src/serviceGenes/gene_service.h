// The gene service: the initial gene load in the background with its load status, and
// the counts the dashboard polls. Every status change goes to the pages as the event
// "genes.load-status" once an application handle is set; before that it is only kept.
//
// Status: "idle" until the first StartInitialLoadAsync, "loading" (with each report of
// the load), then "ready" or "error", which are final for the life of the service.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "base/result.h"
#include "platform/webview/bound_service.h"
#include "platform/webview/event_sink.h"
#include "registrymanager/registries.h"
#include "serviceGenes/gene_loading.h"

namespace serviceGenes {

inline constexpr const char* kLoadStatusEvent = "genes.load-status";

struct GeneLoadStatus {
  std::string phase;  // "idle", "loading", "ready" or "error"
  bool ready = false;
  std::string error;      // left out of the JSON when empty
  std::string updatedAt;  // local time, RFC 3339 with up to nine fraction digits
  std::optional<GeneLoadProgress> progress;

  base::Json ToJson() const;
};

// "2026-03-05T09:07:02.5+01:00": local time, the fraction without trailing zeros (none
// when whole), "Z" for UTC.
std::string FormatUpdatedAt(std::chrono::system_clock::time_point time);

class GeneService {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit GeneService(
      registrymanager::Registries& registries = registrymanager::DefaultRegistries(),
      Clock clock = [] { return std::chrono::system_clock::now(); });
  // Stops a running initial load (StopLoad) and waits for its thread.
  ~GeneService();
  GeneService(const GeneService&) = delete;
  GeneService& operator=(const GeneService&) = delete;

  // Bound to the pages.
  GeneLoadStatus GetInitialLoadStatus() const;
  // The six registry counts of the moment; the load counters are 0.
  GeneLoadProgress GetRegistryCounts() const;

  // Starts loading the configured genes folder in the background; only the first call
  // does anything. `on_done` (may be empty) gets the load's result when it has ended;
  // `file_done` (may be empty) each file's as it finishes (see FileDoneFunc).
  void StartInitialLoadAsync(std::function<void(base::Status)> on_done,
                             FileDoneFunc file_done = nullptr);

  // Not bound: stores the handle, then sends the current status.
  void SetApp(platform::webview::EventSink* app);

  // Not bound, for quitting: stops a running initial load at once (registrations stuck in a
  // gene's start code included) and lets go of the handle, so that nothing is sent to an
  // application that is going; the load then reports neither its status nor its end.
  void StopLoad();

 private:
  void setStatus(std::string phase, bool ready, const base::Status& error,
                 std::optional<GeneLoadProgress> progress);
  void emitStatus(const GeneLoadStatus& status);

  registrymanager::Registries& registries_;
  const Clock clock_;
  mutable std::shared_mutex mu_;  // guards status_ and app_
  GeneLoadStatus status_;
  platform::webview::EventSink* app_ = nullptr;
  std::once_flag started_;
  base::ContextPtr load_ctx_;
  base::CancelFunc stop_load_;
  std::thread load_;
};

// The service as the window shell binds it, under the name "GeneService".
platform::webview::BoundService BindGeneService(GeneService& service);

}  // namespace serviceGenes
