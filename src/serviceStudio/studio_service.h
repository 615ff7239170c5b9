// StudioService — the Studio page's service: the flow being designed on the canvas, the
// block palette and the lists and checks the page's editors offer. It keeps one piece of
// state, the current Studio flow; everything else is built afresh on every call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/embedded.h"
#include "flowmanager/flow.h"
#include "flowmanager/tool_offer.h"
#include "platform/webview/webview.h"
#include "serviceStudio/canvas.h"
#include "serviceStudio/palette.h"
#include "serviceStudio/records.h"
#include "servicekit/servicekit.h"

namespace providers {
class Registry;
}
namespace registrymanager {
class Registries;
}
namespace secretsmanager {
class GeneVaultType;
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
  // Where flows built from the canvas or opened find their providers and clients; the
  // process's when null.
  providers::Registry* providers = nullptr;
  flowmanager::LLMClientCache* clients = nullptr;
};

// The page the Studio leads to after handing a flow to the Workbench.
struct DebugFlowResult {
  std::string next_url = "/workbench.html";
  std::string entry_route = "studio";
  base::OrderedJson ToJson() const;
};

// A flow a gene offers, as the open dialog lists it.
struct RegistryFlowListItem {
  std::string name;
  std::string description;
  base::OrderedJson ToJson() const;
};

class StudioService {
 public:
  explicit StudioService(StudioOptions options = {});
  StudioService(const StudioService&) = delete;
  StudioService& operator=(const StudioService&) = delete;

  // Start-up hands these over once they exist; pages may already call in.
  void SetApp(servicekit::AppHandle* app) { dialogs_.SetApp(app); }
  // Where "Debug" hands the flow it built: the chat page, given at start-up.
  using DebugTarget = std::function<void(std::shared_ptr<flowmanager::Flow> flow)>;
  void SetDebugTarget(DebugTarget target);
  servicekit::Dialogs& dialogs() { return dialogs_; }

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

  // The canvas as a flow file, named after the current flow (else `flow_id`); the current
  // flow is read, never changed.
  base::Result<std::string> FlowToSaveFormat(const std::string& flow_id, const base::Json& nodes,
                                             const base::Json& connections) const;
  // Writes the canvas where the person chooses: the file written, or empty when the person
  // cancelled the dialog, which writes nothing.
  base::Result<std::string> SaveFlow(const std::string& flow_id, const base::Json& nodes,
                                     const base::Json& connections);
  // Hands the canvas, loaded as its saved file would be, to the Workbench.
  base::Result<DebugFlowResult> DebugFlow(const std::string& flow_id, const base::Json& nodes,
                                          const base::Json& connections);

  // The current flow's settings; each creates an empty current flow when there is none.
  base::Status SetFlowMetadata(const std::string& name, const std::string& description,
                               const std::string& version);
  base::Status SetFlowDefaultToolPermission(const base::Json& permission);
  std::optional<base::Json> GetFlowDefaultToolPermission() const;

  // The native file dialogs for flow files; "" when nothing was chosen or there is no
  // window shell. A chosen save path always ends in the flow-file suffix once.
  std::string DialogSaveFlow() const;
  std::string DialogOpenFlow() const;
  // The flows folder, made when missing; "" when none is configured.
  std::string ResolveDefaultFlowDirectory() const;

  // Opening: the flow comes onto the canvas and into the current flow. None (and no
  // error) when the person cancels the dialog.
  std::vector<RegistryFlowListItem> ListRegistryFlows() const;
  base::Result<std::optional<FlowCanvasPayload>> OpenFlow(const std::string& flow_id);
  base::Result<std::optional<FlowCanvasPayload>> OpenFlowFromPath(const std::string& file_path);
  base::Result<std::optional<FlowCanvasPayload>> OpenRegistryFlow(const std::string& flow_name);

  // The flow files of the flows folder: the newest `limit` (5 unless 1 to 50), or all by
  // lower-cased name. No folder set: an empty list; one that cannot be read: its error.
  base::Result<std::vector<FlowListEntry>> ListRecentFlows(std::int64_t limit) const;
  base::Result<std::vector<FlowListEntry>> ListAllFlows() const;

  // The lists the page's editors offer, built afresh on every call. None fails: a source
  // that cannot be read gives an empty answer, none where the page expects null.
  std::optional<std::vector<StudioToolInfo>> GetToolInventory() const;
  // What the block of a canvas node would offer its model once saved, counted as Run Flows,
  // the interactive window and the Workbench count a flow's offer; a node that does not
  // convert fails as Save would.
  base::Result<flowmanager::ToolOffer> GetNodeToolOffer(const base::Json& node) const;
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
  flowmanager::LoadServices load_services() const;
  // The current flow as one call found it: which flow, and how often it had been
  // replaced or changed by then.
  struct CurrentFlow {
    std::shared_ptr<flowmanager::Flow> flow;
    std::uint64_t revision = 0;
  };
  CurrentFlow Current() const;
  // Refuses, warns, merges and makes the result current; `current` is what the opening
  // found when it began, `source` names where the text came from in a parse error.
  base::Result<std::optional<FlowCanvasPayload>> ImportFlow(const CurrentFlow& current,
                                                            std::string_view data,
                                                            std::string_view source);
  // The file at `path` exactly as given, read whole, then imported.
  base::Result<std::optional<FlowCanvasPayload>> ImportFile(const CurrentFlow& current,
                                                            const std::string& path);
  base::Error Refuse(const std::string& shown, base::Error error);
  secretsmanager::GeneVaultType& gene_vault() const;

  StudioOptions options_;
  servicekit::Dialogs dialogs_;
  mutable std::mutex debug_mu_;
  DebugTarget debug_target_;

  mutable std::shared_mutex mu_;
  std::shared_ptr<flowmanager::Flow> flow_;
  // Counts every replacement of `flow_` and every change of its settings in place, so that
  // an import can tell whether what it merged into is still what is current.
  std::uint64_t revision_ = 0;
};

platform::webview::BoundService BindStudioService(StudioService& service);

}  // namespace serviceStudio
