// StudioService — the Studio page's service: the flow being designed on the canvas, the
// block palette and the lists and checks the page's editors offer. It keeps one piece of
// state, the current Studio flow; everything else is built afresh on every call.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/embedded.h"
#include "flowmanager/flow.h"
#include "platform/webview/webview.h"
#include "serviceStudio/palette.h"
#include "servicekit/servicekit.h"

namespace registrymanager {
class Registries;
}
namespace serviceWorkbench {
class WorkbenchService;
}
namespace toolmanager {
class ToolManager;
}

namespace serviceStudio {

inline constexpr std::string_view kDefaultFlowName = "Studio Default Flow";
inline constexpr std::string_view kDefaultFlowDescription = "A default flow for the Studio";
inline constexpr std::string_view kDefaultFlowVersion = "draft";

// A new empty flow: no blocks, connections, layout, default tool permission or timeout.
std::shared_ptr<flowmanager::Flow> NewStudioDefaultFlow();

struct StudioOptions {
  // The process's when null.
  toolmanager::ToolManager* tools = nullptr;
  registrymanager::Registries* registries = nullptr;
  // The flows and data folders; the running configuration's when not set.
  std::function<std::string()> flows_dir;
  std::function<std::string()> data_dir;
  // The embedded page tree, where the avatar images are.
  base::EmbeddedFiles frontend;
};

class StudioService {
 public:
  explicit StudioService(StudioOptions options = {});
  StudioService(const StudioService&) = delete;
  StudioService& operator=(const StudioService&) = delete;

  // Start-up hands these over once they exist; pages may already call in.
  void SetApp(servicekit::AppHandle* app) { dialogs_.SetApp(app); }
  void SetWorkbench(serviceWorkbench::WorkbenchService* workbench) { workbench_.store(workbench); }
  servicekit::Dialogs& dialogs() { return dialogs_; }
  serviceWorkbench::WorkbenchService* workbench() const { return workbench_.load(); }

  // The current flow. The lock guards which flow is current, not its content: the flow
  // guards its own indexes.
  std::string SetFlow(std::shared_ptr<flowmanager::Flow> flow);
  std::shared_ptr<flowmanager::Flow> GetFlow() const;
  void ResetFlowState();

  // The configured folders, trimmed; empty when none is set.
  std::string FlowsDir() const;
  std::string DataDir() const;

  // Sorted by display name (else label, else type), then type.
  std::vector<PaletteBlock> GetBlockPalette() const;

 private:
  toolmanager::ToolManager& tools() const;
  registrymanager::Registries& registries() const;

  StudioOptions options_;
  servicekit::Dialogs dialogs_;
  std::atomic<serviceWorkbench::WorkbenchService*> workbench_{nullptr};

  mutable std::shared_mutex mu_;
  std::shared_ptr<flowmanager::Flow> flow_;
};

platform::webview::BoundService BindStudioService(StudioService& service);

}  // namespace serviceStudio
