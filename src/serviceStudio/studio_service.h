// StudioService — the Studio page's service: the flow being designed on the canvas, the
// block palette and the lists and checks the page's editors offer. It keeps one piece of
// state, the current Studio flow; everything else is built afresh on every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/embedded.h"
#include "flowmanager/flow.h"
#include "platform/webview/webview.h"
#include "serviceStudio/palette.h"
#include "serviceStudio/records.h"
#include "servicekit/servicekit.h"

namespace registrymanager {
class Registries;
}
namespace secretsmanager {
class GeneVaultType;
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
  secretsmanager::GeneVaultType* gene_vault = nullptr;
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

  // The flow files of the flows folder: the newest `limit` (5 unless 1 to 50), or all by
  // lower-cased name. No folder set: an empty list; one that cannot be read: its error.
  base::Result<std::vector<FlowListEntry>> ListRecentFlows(std::int64_t limit) const;
  base::Result<std::vector<FlowListEntry>> ListAllFlows() const;

  // The lists the page's editors offer, built afresh on every call. None fails: a source
  // that cannot be read gives an empty answer, none where the page expects null.
  std::optional<std::vector<StudioToolInfo>> GetToolInventory() const;
  ToolVariants GetToolVariants(const std::string& gene) const;
  std::optional<std::vector<StudioDataspaceInfo>> GetDataspaceInventory() const;
  std::vector<IconOption> GetAvailableIcons() const;

  // Agent flows: the flow files of the flows folder by display name (none when there are
  // none), and whether a reference names a usable one.
  std::optional<std::vector<StudioFlowFileInfo>> GetAvailableFlowFiles() const;
  AgentReferenceCheck ValidateAgentReference(const std::string& reference) const;

  // The page's canvas edits, checked and answered; the current flow is not touched.
  base::Result<std::string> NewNodeInFlow(const std::string& block_type,
                                          const NodeSpatialData& position) const;
  base::Result<std::string> SaveNodeEdits(const NodeEditPayload& payload) const;
  base::Status UpdateNodePosition(const std::string& node_id, const NodeSpatialData& spatial) const;
  base::Status DeleteNode(const std::string& node_id) const;
  base::Status NewConnection(const std::string& id, const std::string& from,
                             const std::string& to) const;
  base::Status DeleteConnection(const std::string& id, bool cascaded) const;
  base::Status SetConnectionFilter(const std::string& id, const std::string& filter) const;

 private:
  // The tool lists of "tool-selection" fields are left empty where only the kinds matter.
  std::vector<PaletteBlock> Palette(bool with_tools) const;
  toolmanager::ToolManager& tools() const;
  registrymanager::Registries& registries() const;
  secretsmanager::GeneVaultType& gene_vault() const;

  StudioOptions options_;
  servicekit::Dialogs dialogs_;
  std::atomic<serviceWorkbench::WorkbenchService*> workbench_{nullptr};

  mutable std::shared_mutex mu_;
  std::shared_ptr<flowmanager::Flow> flow_;
};

platform::webview::BoundService BindStudioService(StudioService& service);

}  // namespace serviceStudio
