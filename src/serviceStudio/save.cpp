// Saving the canvas as a flow file, handing it to the Workbench, the flow's own settings
// and the native dialogs for flow files.
#include <algorithm>
#include <mutex>

#include "base/path.h"
#include "base/utf8.h"
#include "flowmanager/flow_folder.h"
#include "flowmanager/loader.h"
#include "serviceStudio/save_format.h"
#include "serviceStudio/studio_service.h"

namespace serviceStudio {
namespace {

platform::webview::FileFilter FlowFilter() {
  return {.display_name = "Orlune Flows",
          .patterns = {"*" + std::string(flowmanager::kFlowFileSuffix)}};
}

// The dialog takes the proposed name as if the person had typed it, and a typed "/" leads
// into another folder; the name comes from the flow, which an opened file may have named.
std::string ProposedFileName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '-');
  if (name.empty() || name == "." || name == "..") return "untitled";
  return name;
}

bool Empty(const base::Json& list) {
  return !list.is_array() || list.empty();
}

}  // namespace

base::OrderedJson DebugFlowResult::ToJson() const {
  return {{"nextUrl", next_url}, {"entryRoute", entry_route}};
}

base::Result<std::string> StudioService::FlowToSaveFormat(const std::string& flow_id,
                                                          const base::Json& nodes,
                                                          const base::Json& connections) const {
  std::optional<FlowHeader> header;
  {
    // Under the lock the settings are written under, so a rename is read whole.
    std::shared_lock lock(mu_);
    header = HeaderOf(flow_.get());
  }
  return CanvasToFlowText(flow_id, nodes, connections, header, *load_services().registry);
}

base::Result<std::string> StudioService::SaveFlow(const std::string& flow_id,
                                                  const base::Json& nodes,
                                                  const base::Json& connections) {
  if (Empty(nodes)) return base::Error("cannot save flow " + flow_id + " without nodes");
  const std::string path = DialogSaveFlow();
  if (base::TrimSpace(path).empty()) return std::string();
  auto text = FlowToSaveFormat(flow_id, nodes, connections);
  if (!text.ok()) {
    return base::Error::Wrap("failed to convert flow " + flow_id + " to save format", text.error());
  }
  // Replaced whole, never rewritten in place: a failed save keeps the old file, and a flow
  // file is no program.
  if (auto written = base::ReplaceFile(path, *text, 0644); !written.ok()) {
    return base::Error::Wrap("failed to write flow " + flow_id + " to file", written.error());
  }
  return path;
}

base::Result<DebugFlowResult> StudioService::DebugFlow(const std::string& flow_id,
                                                       const base::Json& nodes,
                                                       const base::Json& connections) {
  if (Empty(nodes)) return base::Error("cannot debug flow " + flow_id + " without nodes");
  const std::string text = TRY(FlowToSaveFormat(flow_id, nodes, connections));
  // Built again from its own text, exactly as the saved file would load.
  auto flow = flowmanager::LoadFlowFromStringWithDir(text, "", load_services());
  if (!flow.ok()) {
    return base::Error::Wrap("failed to load serialized flow " + flow_id, flow.error());
  }
  if (*flow == nullptr) return base::Error("loaded flow " + flow_id + " is nil");
  DebugTarget target;
  {
    std::lock_guard lock(debug_mu_);
    target = debug_target_;
  }
  if (!target) return base::Error("workbench service is not available");
  target(std::move(*flow));
  return DebugFlowResult{};
}

base::Status StudioService::SetFlowMetadata(const std::string& name, const std::string& description,
                                            const std::string& version) {
  std::unique_lock lock(mu_);
  if (flow_ == nullptr) flow_ = flowmanager::NewFlow("", "", "");
  ++revision_;
  flow_->SetMetadata(std::string(base::TrimSpace(name)), std::string(base::TrimSpace(description)),
                     std::string(base::TrimSpace(version)));
  return base::Ok();
}

base::Status StudioService::SetFlowDefaultToolPermission(const base::Json& permission) {
  std::unique_lock lock(mu_);
  if (flow_ == nullptr) flow_ = flowmanager::NewFlow("", "", "");
  ++revision_;
  flow_->SetDefaultToolPermission(
      permission.is_object() && !permission.empty() ? ParseToolPermission(&permission) : nullptr);
  return base::Ok();
}

std::optional<base::Json> StudioService::GetFlowDefaultToolPermission() const {
  std::shared_lock lock(mu_);
  if (flow_ == nullptr) return std::nullopt;
  return ToolPermissionToMap(flow_->GetDefaultToolPermission());
}

std::string StudioService::ResolveDefaultFlowDirectory() const {
  const std::string dir = FlowsDir();
  if (dir.empty()) return "";
  (void)base::MakeDirs(dir, 0755);
  return dir;
}

std::string StudioService::DialogSaveFlow() const {
  servicekit::AppHandle* app = dialogs_.app();
  if (app == nullptr) return "";
  std::string name;
  {
    std::shared_lock lock(mu_);
    if (flow_ != nullptr) name = std::string(base::TrimSpace(flow_->GetName()));
  }
  auto chosen = app->SaveFileDialog({.title = "Save file",
                                     .directory = ResolveDefaultFlowDirectory(),
                                     .file_name = ProposedFileName(std::move(name)),
                                     .filters = {FlowFilter()}});
  if (!chosen.ok()) return "";
  return EnsureOrluneFlowSuffix(*chosen);
}

std::string StudioService::DialogOpenFlow() const {
  servicekit::AppHandle* app = dialogs_.app();
  if (app == nullptr) return "";
  auto chosen = app->OpenFileDialog({.title = "Open flow file",
                                     .directory = ResolveDefaultFlowDirectory(),
                                     .filters = {FlowFilter()}});
  if (!chosen.ok() || chosen->empty()) return "";
  return chosen->front();
}

}  // namespace serviceStudio
