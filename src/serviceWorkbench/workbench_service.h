// WorkbenchService — the Workbench page's service: a person chats with a flow, either the
// default flow (workbench) built from a provider, a model and a tool selection, or one the
// Studio hands over. Answers and the activity of
// the run reach the page as events; the selections live in the stored settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/wait_group.h"
#include "flowactivity/conversation.h"
#include "flowactivity/flowactivity.h"
#include "flowmanager/flow.h"
#include "flowmanager/tool_offer.h"
#include "platform/webview/webview.h"
#include "schemas/items.h"
#include "servicekit/servicekit.h"
#include "workbench/conversation.h"
#include "workbench/default_flow.h"

namespace providers {
class Registry;
}
namespace registrymanager {
class Registries;
}
namespace secretsmanager {
class ProviderVaultType;
}
namespace toolmanager {
class ToolManager;
}

namespace serviceWorkbench {

inline constexpr std::string_view kFlowResponseEvent = "workbench.flowResponse";
// The words of an answer under way when the person cancelled the run; the page shows them
// marked as cut off and never hands them back as an answer.
inline constexpr std::string_view kFlowCutOffEvent = "workbench.flowCutOff";
inline constexpr std::string_view kCallbackOutputEvent = "workbench.callbackOutput";
using flowactivity::kMaxAttachmentBytes;

// The stored settings of the Workbench, entries of the configuration's settings map.
inline constexpr std::string_view kProviderSetting = "workbench_provider";
inline constexpr std::string_view kModelSetting = "workbench_model";
inline constexpr std::string_view kToolsPinnedSetting = "workbench_tools_pinned";
inline constexpr std::string_view kToolsSetting = "workbench_tools";

using workbench::kDefaultSystemMessage;

struct ProviderSelection {
  std::string provider;
  std::string model;
  base::OrderedJson ToJson() const;
};

struct EntryContext {
  std::string entry_source;
  std::string back_url;
  bool custom_flow = false;
  base::OrderedJson ToJson() const;
};

struct ToolInfo {
  std::string name;
  std::string label;
  std::string provider;
  std::string gene_name;
  std::string description;
  std::vector<std::string> categories;
  bool selected = false;
  base::OrderedJson ToJson() const;
};

using workbench::ConversationEntry;

// The flow the next message goes to, as the page shows it.
struct FlowContext {
  std::string name;
  std::vector<std::string> provider_model_pairs;
  flowmanager::ToolOffer tools;
  bool studio = false;  // the flow the Studio handed over
  // Which hand-over: a new one for every flow the Studio hands over, 0 for none.
  std::uint64_t hand_over = 0;
  base::OrderedJson ToJson() const;
};

// How a message ended. Refused (no provider and model) and failed runs are not answered.
enum class InputOutcome { kAnswered, kCancelled, kNotAnswered };
std::string_view InputOutcomeName(InputOutcome outcome);

struct PromptInfo {
  std::string name;
  std::string gene_name;  // empty for a prompt file
  base::OrderedJson ToJson() const;
};

// The file a saved image is proposed as, by its MIME type.
struct ImageFileType {
  std::string extension;
  platform::webview::FileFilter filter;
};
ImageFileType ImageFileTypeFor(const std::string& mime_type);

using flowactivity::Attachment;

// Provider prefix and label of a full tool name, cut at the first underscore.
std::pair<std::string, std::string> SplitToolName(const std::string& name);
// "studio" for " Studio " and the like; "dashboard" for anything else.
std::string NormalizeEntrySource(const std::string& source);
std::string EntryBackURL(const std::string& source);
using flowactivity::NormalizeAudioFormat;
using workbench::NormalizeConversationHistory;

struct WorkbenchOptions {
  // The process's when null.
  toolmanager::ToolManager* tools = nullptr;
  registrymanager::Registries* registries = nullptr;
  providers::Registry* providers = nullptr;
  secretsmanager::ProviderVaultType* vault = nullptr;
  // Where the configuration is saved after a selection changes; the process's
  // configuration file when not set.
  std::function<std::string()> config_path;
};

class WorkbenchService {
 public:
  explicit WorkbenchService(WorkbenchOptions options = {});
  // Cancels every run and waits until the runs' threads and the inputs that started them
  // have ended: none may reach the service once it is gone. Inputs that come meanwhile
  // run nothing.
  ~WorkbenchService();
  WorkbenchService(const WorkbenchService&) = delete;
  WorkbenchService& operator=(const WorkbenchService&) = delete;

  void SetApp(servicekit::AppHandle* app) { dialogs_.SetApp(app); }
  servicekit::Dialogs& dialogs() { return dialogs_; }

  // Flows and selections.
  std::string SetFlow(std::shared_ptr<flowmanager::Flow> flow);
  base::Status SetProviderModel(const std::string& provider, const std::string& model);
  ProviderSelection GetProviderSelection() const;
  std::string SetToolSelection(const std::vector<std::string>& names);
  std::vector<ToolInfo> GetToolInventory() const;
  std::string SetEntrySource(const std::string& source);
  // The flow the Studio's "Debug" built: current from now on, entered from the Studio.
  void TakeStudioFlow(std::shared_ptr<flowmanager::Flow> flow);
  EntryContext GetEntryContext() const;
  // The flow the next message goes to: the current one, else the default one it would build.
  FlowContext GetFlowContext() const;

  // Chat. Input lasts the run of the current flow; answers arrive as events, failures as
  // error dialogs.
  InputOutcome Input(const std::string& input, const std::vector<Attachment>& attachments);
  void CancelExecution(const std::string& reason);
  void CallbackOutput(const std::string& html);
  std::vector<flowactivity::ActivityEntry> GetActivityHistory() const;
  void ClearActivityHistory();

  // The conversation the page keeps, replayed into the LLM block of each new flow.
  std::vector<ConversationEntry> GetConversationHistory() const;
  base::Status SetConversationHistory(const std::vector<ConversationEntry>& entries);
  void ClearConversationHistory();

  // Writes a generated image where the person chooses; a cancelled dialog writes nothing.
  base::Status SaveImage(const std::string& base64_data, const std::string& mime_type);

  // The prompt picker.
  std::vector<PromptInfo> ListPrompts() const;
  base::Result<std::vector<schemas::MCPToolParam>> GetPromptParameters(
      const std::string& prompt_name) const;
  base::Result<std::string> GetPromptText(const std::string& prompt_name) const;
  base::Result<std::string> GetPromptTextWithArgs(
      const std::string& prompt_name, const std::map<std::string, std::string>& args) const;

  // The current flow and the default flow, for the Studio and for tests.
  std::shared_ptr<flowmanager::Flow> CurrentFlow() const;
  std::shared_ptr<flowmanager::Flow> DefaultFlow() const;

 private:
  // A flow with the owner of its activity lines; muting the owner silences it.
  struct Watched {
    std::shared_ptr<flowmanager::Flow> flow;
    flowactivity::OwnerPtr owner;
  };
  struct ToolSelection {
    std::vector<std::string> names;
    bool pinned = true;
  };

  Watched Watch(std::shared_ptr<flowmanager::Flow> flow);
  // A copy of the registry's entry, taken under the registry's lock.
  base::Result<schemas::MCPPrompt> FindPrompt(const std::string& name) const;
  // Builds a complete default flow and publishes it; none without provider or model.
  void BuildDefaultFlow(const std::string& provider, const std::string& model);
  std::shared_ptr<flowmanager::Flow> NewDefaultFlow(const std::string& provider,
                                                    const std::string& model);
  void LookupProviderAPIKey(const std::string& provider);
  std::vector<schemas::Tool> ResolveToolset(const ToolSelection& selection) const;
  // Under mu_: silences and cancels the current and the default flow; no flow is current.
  void TeardownCurrentFlowLocked();
  // Under mu_: a flow an input runs or a cancelled one, whose threads may still run, for the
  // destructor to cancel for good and wait on.
  void KeepRunFlowLocked(const std::shared_ptr<flowmanager::Flow>& flow);
  base::Status ApplyConversationHistoryToActiveFlow();
  std::shared_ptr<flowmanager::Flow> FlowForInput();
  void Emit(std::string_view event, const base::Json& payload);

  void PersistProviderSelection(const std::string& provider, const std::string& model);
  ProviderSelection LoadProviderSelection() const;
  void PersistToolSelection(const ToolSelection& selection);
  ToolSelection LoadToolSelection() const;
  void SaveConfiguration();
  std::map<std::string, schemas::Tool> AvailableToolLookup() const;

  toolmanager::ToolManager& tools() const;
  registrymanager::Registries& registries() const;
  providers::Registry& providers() const;
  secretsmanager::ProviderVaultType& vault() const;

  WorkbenchOptions options_;
  servicekit::Dialogs dialogs_;
  flowactivity::ActivityRing ring_{flowactivity::kRingCapacity};

  // Changes of flow and selection one at a time; never held while a flow runs.
  std::mutex change_mu_;
  // Guards the fields below; held only to read or write them.
  mutable std::mutex mu_;
  Watched flow_;
  Watched default_flow_;
  std::string provider_;
  std::string model_;
  std::string entry_source_ = "dashboard";
  bool custom_flow_ = false;
  std::uint64_t hand_overs_ = 0;
  ToolSelection tool_selection_;
  std::vector<ConversationEntry> history_;
  // Flows inputs have run and flows cancelled and let go (one a new selection replaced
  // included); a run's threads hold their flow, so a live one may still have some.
  std::vector<std::weak_ptr<flowmanager::Flow>> run_flows_;
  bool closing_ = false;  // the destructor has begun: inputs run nothing
  base::WaitGroup inputs_;
};

platform::webview::BoundService BindWorkbenchService(WorkbenchService& service);

}  // namespace serviceWorkbench
