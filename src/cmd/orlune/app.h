// The application: the real start-up steps and the pieces of the window shell they set up.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "base/embedded.h"
#include "cmd/orlune/emitters.h"
#include "cmd/orlune/flags.h"
#include "cmd/orlune/startup.h"
#include "cmd/orlune/tool_link.h"
#include "cmd/orlune/tray.h"
#include "platform/webview/webview.h"
#include "serviceGenes/gene_service.h"
#include "serviceJournal/journal_service.h"
#include "serviceMCPServer/mcp_server_service.h"
#include "serviceMessages/messages_service.h"
#include "serviceProviders/provider_service.h"
#include "serviceRunFlows/run_flows_service.h"
#include "serviceSecrets/secrets_service.h"
#include "serviceSettings/settings_service.h"
#include "serviceStudio/studio_service.h"
#include "serviceUtil/util_service.h"
#include "serviceWorkbench/workbench_service.h"
#include "servicekit/servicekit.h"

// The embedded page tree (frontend/, built by Vite) and the application icon.
base::EmbeddedFiles orlune_frontend_files();
base::EmbeddedFiles orlune_icon_files();

namespace orlune {

// The page tree the shell serves (set at start-up for the services that serve pages).
base::EmbeddedFiles FrontendFiles();
// The 512 × 512 PNG icon.
std::string_view AppIcon();

inline constexpr platform::webview::Colour kBackground{27, 38, 54, 255};
// Answers a page path that names no page, with a link back to the start page.
inline constexpr const char* kNotFoundPage = "/not_found.html";

// The shell's options: name, description, icon, program name, the services in binding
// order, the discarding logger and the page tree.
platform::webview::AppOptions ShellOptions(std::vector<platform::webview::BoundService> services);

// Opens the main window on `page` (the start page when empty), sizes it from the screens
// and centres it.
base::Result<std::shared_ptr<platform::webview::Window>> OpenMainWindow(
    platform::webview::App& app, const std::string& page = {});

// "bindings-ready" (null) to the pages when the window's page runtime reports ready; an
// empty script run in the window when it is closing.
void RegisterMainWindowHooks(platform::webview::App& app, platform::webview::Window& window);

// How long the quit waits for page calls still running before the services go.
inline constexpr std::chrono::seconds kPageCallsAtQuit{5};

// What a build fixes and a test may choose otherwise.
struct BuildSettings {
  serviceUtil::UpdateEndpoint update = serviceUtil::BuiltInUpdateEndpoint();
  std::string download_page = serviceUtil::BuiltInDownloadPage();
  // The clock of the flow scheduler and the monitor's updates; the system's when null.
  base::Timers* run_flows_timers = nullptr;
  // The wall clock the flow scheduler reads its schedules against; the system's when not set.
  std::function<std::chrono::system_clock::time_point()> run_flows_now;
};

class OrluneStartup final : public StartupSteps {
 public:
  explicit OrluneStartup(Flags flags, BuildSettings build = {})
      : flags_(std::move(flags)), build_(std::move(build)) {}
  ~OrluneStartup() override;

  void InitPackages() override;
  void InitRegistry() override;
  void SetAppRootDir() override;
  void ConstructServices() override;
  void SetDeployHook() override;
  void WireServices() override;
  void StartDefaultServer() override;
  void LinkToolManager() override;
  void StartInitialGeneLoad() override;
  void StartSignalRepair() override;
  base::Status CreateApplication() override;
  void GiveAppHandle() override;
  void StartScheduler() override;
  base::Status OpenMainWindow() override;
  void SetupTray() override;
  void StartEmitters() override;
  base::Status RunEventLoop() override;
  void Shutdown() override;

  // The application and its main window, once their steps have run (null before).
  platform::webview::App* app() const { return app_.get(); }
  // The main window last made (the tray makes it anew once it was closed).
  std::shared_ptr<platform::webview::Window> main_window() const {
    return main_window_ ? main_window_->Current() : nullptr;
  }
  // What the tray's entries act on: the main window, made anew at the page when it was closed.
  MainWindowSource TrayMainWindow() const;
  // The services bound so far, in binding order (the page rig adjusts them).
  std::vector<platform::webview::BoundService>& bound_services() { return services_; }
  serviceJournal::JournalService& journal() { return journal_; }
  serviceRunFlows::RunFlowsService& run_flows() { return *run_flows_; }
  serviceWorkbench::WorkbenchService& workbench() { return *workbench_; }

 private:
  Flags flags_;
  BuildSettings build_;
  // The built-in providers register beside the window (their keys come from the
  // keyring) and close the preconfigured set once the configuration is loaded.
  std::promise<void> configuration_loaded_;
  bool configuration_set_ = false;
  std::thread provider_registration_;
  std::vector<platform::webview::BoundService> services_;
  std::unique_ptr<serviceSettings::SettingsService> settings_;
  serviceSecrets::SecretsService secrets_;
  serviceMCPServer::MCPServerService servers_;
  // Between the two: it uses the servers, and a load's rebuild may relink until genes_ goes.
  DefaultToolLink tool_link_{servers_, toolmanager::DefaultToolManager()};
  // After the servers: it waits for a running load, whose end rebuilds "Default".
  serviceGenes::GeneService genes_;
  std::function<void()> stop_signal_repair_;
  serviceProviders::ProviderService providers_;
  serviceJournal::JournalService journal_;
  serviceMessages::MessagesService messages_;
  std::unique_ptr<serviceRunFlows::RunFlowsService> run_flows_;
  std::unique_ptr<serviceWorkbench::WorkbenchService> workbench_;
  // After the Workbench, which it hands flows to.
  std::unique_ptr<serviceStudio::StudioService> studio_;
  std::unique_ptr<serviceUtil::UtilService> util_;
  std::unique_ptr<platform::webview::App> app_;
  // What the services reach of the application through; closed at the quit, before the
  // application goes, so that a page call still running then finds it refusing.
  std::shared_ptr<servicekit::ShellAppHandle> app_handle_;
  std::shared_ptr<MainWindowKeeper> main_window_;
  // Declared after the application, so they stop before it goes.
  Emitters loading_emitters_;
  Emitters health_emitters_;
};

// The entry point: flags, then start-up. Returns the process status.
int Main(int argc, char** argv);

}  // namespace orlune
