#include "cmd/orlune/app.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "auditmanager/auditmanager.h"
#include "base/heap_trim.h"
#include "base/path.h"
#include "cachemanager/cachemanager.h"
#include "cmd/orlune/endpoint.h"
#include "cmd/orlune/log_handler.h"
#include "cmd/orlune/signal_repair.h"
#include "cmd/orlune/startup_report.h"
#include "cmd/orlune/tray.h"
#include "coreTools/dataspace/dataspace.h"
#include "coreTools/genebuilder/genebuilder.h"
#include "coreTools/journal/journal.h"
#include "coreTools/resources/resources.h"
#include "coreTools/system/system.h"
#include "flowmanager/blocks/blocks.h"
#include "genemanager/register_gene.h"
#include "machineid/machineid.h"
#include "mcpservermanager/default_server.h"
#include "mcpservermanager/mount_router.h"
#include "mcpservermanager/session_ids.h"
#include "modelmanager/modelmanager.h"
#include "platform/dbus/connection.h"
#include "platform/wasm/wasm.h"
#include "providers/registry.h"
#include "registrymanager/config.h"
#include "registrymanager/folders.h"
#include "registrymanager/prompt_templates.h"
#include "secretsmanager/keyring.h"
#include "serviceGenes/gene_loading.h"

namespace orlune {

base::EmbeddedFiles FrontendFiles() {
  return orlune_frontend_files();
}

std::string_view AppIcon() {
  const auto* icon = base::FindEmbedded(orlune_icon_files(), "appicon.png");
  return icon ? icon->data : std::string_view();
}

platform::webview::AppOptions ShellOptions(std::vector<platform::webview::BoundService> services) {
  platform::webview::AppOptions o;
  o.name = "Orlune";
  o.description = "Orlune hosts your genes.";
  o.program_name = "Orlune";
  o.icon_png = AppIcon();
  o.services = std::move(services);
  o.logger = std::make_shared<auditLoggerHandler>();
  o.assets = FrontendFiles();
  o.not_found_page = kNotFoundPage;
  // Loaded out of sight at start: the sheets and scripts every page loads, ready before the
  // first window asks for them.
  o.prepared_page = "/prepare.html";
  return o;
}

base::Result<std::shared_ptr<platform::webview::Window>> OpenMainWindow(platform::webview::App& app,
                                                                        const std::string& page) {
  platform::webview::WindowOptions options;
  options.title = "Orlune";
  options.url = page.empty() ? std::string(kStartPage) : page;
  options.background = kBackground;
  options.context_menu = false;
  options.developer_tools = false;
  options.center = false;  // centred below, once sized
  auto window = TRY(app.OpenWindow(options));
  const WindowSize size = MainWindowSize(app.Screens());
  window->SetSize(size.width, size.height);
  window->Center();
  return window;
}

void RegisterMainWindowHooks(platform::webview::App& app, platform::webview::Window& window) {
  window.OnRuntimeReady([&app] { app.Emit("bindings-ready", nullptr); });
  window.OnClosing([&window] { window.ExecJS(""); });
}

OrluneStartup::~OrluneStartup() {
  // Runs report to the application handle, which goes before this member would.
  run_flows_.reset();
  // The hook reaches into the servers that go with this object; the builder stays.
  genebuilder::DefaultGeneBuilder().SetDeployReloadHook(nullptr);
  // The registration waits for the configuration; a start-up that ended before
  // loading it lets it go on, and then waits for it: it must not write into the
  // provider registry once exit destroys it.
  if (!configuration_set_) configuration_loaded_.set_value();
  if (provider_registration_.joinable()) provider_registration_.join();
}

namespace {

// Every MCP connection, gene call and page costs descriptors; the usual soft limit of 1024
// is far below what the system allows, and running out would fail the window's own calls.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::fprintf(stderr, "orlune: could not raise the open-file limit to %llu\n",
                 static_cast<unsigned long long>(limit.rlim_max));
  }
}

// Read once at start: the pages ask for them on every visit to the dashboard.
serviceUtil::MachineRecords ReadMachineRecords() {
  serviceUtil::MachineRecords records;
  if (auto [os, status] = machineid::GetOSInfoLinux(); status.ok()) records.os = std::move(os);
  if (auto user = machineid::CurrentLoggedInUser(); user.ok()) records.user = std::move(*user);
  return records;
}

}  // namespace

void OrluneStartup::InitPackages() {
  RaiseOpenFileLimit();
  cachemanager::SharedCache().StartSweep();
  auditmanager::DefaultEventLog().SetSink("serviceGenes",
                                          GeneFailurePrinter([](const std::string& line) {
                                            std::fprintf(stderr, "%s\n", line.c_str());
                                          }));
  auditmanager::DefaultEventLog().StartDrain();
  // HOOK (privacy filters, document readers): compile patterns, register readers.
  // In the background: a bus that is slow to start the keyring must not hold up the window.
  secretsmanager::StartKeyringProbe();
  // Provider layer: the four API dialects, then the built-in providers. Each
  // looks up its key in the keyring, which waits for the probe above, so this
  // runs beside the window; the preconfigured set closes once both the
  // built-in providers and the configuration are in.
  // The custom providers the person stored come back after that, so none is taken for a
  // built-in one.
  provider_registration_ = std::thread([this, loaded = configuration_loaded_.get_future()] {
    modelmanager::Init();
    loaded.wait();
    providers::DefaultRegistry().MarkPreconfiguredComplete();
    providers_.RestoreProvidersFromConfig();
  });
  registrymanager::InitFolders(registrymanager::SystemEnv());
  registrymanager::InstallDefaultConfiguration(registrymanager::CurrentFolders().documents_dir);
  // HOOK (core tools, gene builder): register their tool records.
  dataspace::Init();
  systemtool::RegisterSystemTool();
  resources::RegisterResourcesTool();
  journal::RegisterJournalTool();
  genebuilder::RegisterGeneBuilderTool();
  mcpservermanager::EvictGeneSessionDataWhenSessionsEnd();
  // Not an hour later, as the sweep of idle journals would: a journal's reading is large.
  (void)mcpservermanager::AddSessionEndedHook(
      [](const std::string& session) { journal::DefaultJournalTool().EndSession(session); });
  if (auto status = flowmanager::blocks::RegisterBlockKinds(); !status.ok()) {
    (void)auditmanager::LogEvent("flowmanager", "error", status.error().message());
  }
  flowmanager::blocks::SetAgentFlowPreRunHook(reinstallSignalHandlers);
}

void OrluneStartup::InitRegistry() {
  (void)auditmanager::LogEvent("registrymanager", "info", "Initializing registry with %d functions",
                               {"count", 0});
  registrymanager::LoadPromptsFromDir();
}

void OrluneStartup::SetAppRootDir() {
  const registrymanager::Folders folders = registrymanager::CurrentFolders();
  genemanager::SetAppRootDir(folders.documents_dir);
  // Rewriting a gene's module costs more than compiling it, and the genes are mostly the same
  // from one start to the next.
  platform::wasm::SetModuleCacheDir(base::JoinPath({folders.cache_dir, "modules"}));
}

void OrluneStartup::ConstructServices() {
  // First: constructing it loads the stored configuration (a failed load leaves the
  // defaults) that the other services read. The built-in providers register beside the
  // window, so the preconfigured set closes once they are in too.
  settings_ = std::make_unique<serviceSettings::SettingsService>(
      serviceSettings::SettingsOptions{.close_preconfigured = [this] {
        configuration_loaded_.set_value();
        configuration_set_ = true;
      }});
  services_.push_back(serviceSettings::BindSettingsService(*settings_));
  services_.push_back(serviceSecrets::BindSecretsService(secrets_));
  services_.push_back(serviceMCPServer::BindMCPServerService(servers_));
  services_.push_back(serviceGenes::BindGeneService(genes_));
  // After the settings: the Workbench reads its tool selection from the loaded configuration.
  workbench_ = std::make_unique<serviceWorkbench::WorkbenchService>();
  services_.push_back(serviceWorkbench::BindWorkbenchService(*workbench_));
  // Starts with its empty default flow; the Workbench is handed to it by the wiring step.
  studio_ = std::make_unique<serviceStudio::StudioService>(
      serviceStudio::StudioOptions{.frontend = FrontendFiles()});
  services_.push_back(serviceStudio::BindStudioService(*studio_));
  // After the settings: the catalogue reads the flows folder of the loaded configuration.
  run_flows_ = std::make_unique<serviceRunFlows::RunFlowsService>(serviceRunFlows::RunFlowsOptions{
      .timers = build_.run_flows_timers, .now = build_.run_flows_now});
  services_.push_back(serviceRunFlows::BindRunFlowsService(*run_flows_));
  // The stored providers come back beside the window, once the built-in ones are in
  // (InitPackages).
  services_.push_back(serviceProviders::BindProviderService(providers_));
  // A folder that cannot be made shows as the journal pages' own failure.
  (void)journal_.EnsureJournalDir();
  services_.push_back(serviceJournal::BindJournalService(journal_));
  services_.push_back(serviceMessages::BindMessagesService(messages_));
  util_ = std::make_unique<serviceUtil::UtilService>(
      serviceUtil::UtilOptions{.app_version = registrymanager::kAppVersion,
                               .machine = ReadMachineRecords(),
                               .update = build_.update,
                               .download_page = build_.download_page});
  services_.push_back(serviceUtil::BindUtilService(*util_));
}

void OrluneStartup::SetDeployHook() {
  // A deployed gene is loaded again at once and reaches the running "Default" server.
  genebuilder::DefaultGeneBuilder().SetDeployReloadHook(
      [this](const std::string& path) -> base::Status {
        TRY(serviceGenes::RefreshGeneFile(path));
        servers_.HotReloadGeneFile(path);
        return base::Ok();
      });
}

void OrluneStartup::WireServices() {
  studio_->SetDebugTarget([workbench = workbench_.get()](std::shared_ptr<flowmanager::Flow> flow) {
    workbench->TakeStudioFlow(std::move(flow));
  });
  settings_->SetThemeCSSPath(serviceSettings::kDefaultThemeCSSPath);
}

void OrluneStartup::StartDefaultServer() {
  std::string stored_mode;
  std::string stored_address;
  {
    std::shared_lock lock(registrymanager::ConfigLock());
    stored_mode = registrymanager::CurrentConfig().run_mode;
    stored_address = registrymanager::CurrentConfig().run_address;
  }
  const McpEndpoint endpoint = ChooseMcpEndpoint(flags_, stored_mode, stored_address);
  const char* name = mcpservermanager::kDefaultServerName;
  std::string message = servers_.NewMCPServer(name, endpoint.run_mode, endpoint.run_address,
                                              mcpservermanager::kDefaultMountPath, {}, {}, {});
  if (message.empty()) message = servers_.StartMCPServer(name);
  if (message.empty()) message = servers_.LastError(name);
  // The person who started the app learns at once where clients connect, or why nobody
  // can; the health page and the Servers page show the same.
  const std::string listening = servers_.ListeningAddress(name);
  if (message.empty() && !listening.empty()) {
    std::fprintf(stderr, "%s\n", ServingLine(name, endpoint.run_mode, listening).c_str());
  } else {
    if (message.empty()) message = "not listening";
    std::fprintf(
        stderr, "%s\n",
        NotServingLine(name, mcpservermanager::normalizeHostPort(endpoint.run_address), message)
            .c_str());
    (void)auditmanager::LogEvent("main", "warn", message);
  }
}

void OrluneStartup::LinkToolManager() {
  // The engine of "Default" over in-memory pipes as the stdio provider "Orlune" (20
  // attempts, 750 ms apart); each rebuild of "Default" links again. Nothing to link while
  // "Default" is missing.
  tool_link_.LinkAtStartup();
}

void OrluneStartup::StartInitialGeneLoad() {
  // Each gene file's items go onto "Default" as soon as that file is registered, so a
  // slow or stuck gene hides nobody else's tools; each hot reload tells the open sessions
  // what changed. No rebuild follows the load (it would only redo what the reloads did).
  // The tool manager keeps the tools "Orlune" had when it was linked, so the link is made
  // again once the load has put every gene's items onto "Default".
  genes_.StartInitialLoadAsync(
      [this](base::Status loaded) {
        if (!loaded.ok())
          std::fprintf(stderr, "orlune: genes not loaded: %s\n", loaded.error().message().c_str());
        else
          tool_link_.Relink();
      },
      [servers = &servers_](const std::string& path, const base::Status& result) {
        if (result.ok()) servers->HotReloadGeneFile(path);
      });
}

void OrluneStartup::StartSignalRepair() {
  reinstallSignalHandlers();
  stop_signal_repair_ = startSignalRepairLoop(kSignalRepairPeriod);
}

base::Status OrluneStartup::CreateApplication() {
  auto app = platform::webview::App::Create(ShellOptions(services_));
  if (!app.ok()) {
    std::fprintf(stderr, "orlune: %s\n", app.error().message().c_str());
    return std::move(app).error();
  }
  app_ = std::move(*app);
  return base::Ok();
}

void OrluneStartup::GiveAppHandle() {
  app_handle_ = servicekit::ShellHandle(*app_);
  servers_.SetApp(app_handle_.get(),
                  [handle = app_handle_](platform::webview::MessageDialogOptions options) {
                    return handle->MessageDialog(std::move(options));
                  });
  genes_.SetApp(app_handle_.get());
  util_->SetApp(app_handle_.get());
  secrets_.SetApp(app_handle_.get());
  run_flows_->SetApp(app_handle_.get());
  journal_.SetApp(app_handle_.get());
  providers_.SetApp(app_handle_.get());
  workbench_->SetApp(app_handle_.get());
  studio_->SetApp(app_handle_.get());
}

void OrluneStartup::StartScheduler() {
  // The app runs on without the file's schedules; the person who started it learns why.
  if (auto started = run_flows_->StartScheduler(); !started.ok()) {
    std::fprintf(stderr, "%s\n", started.error().message().c_str());
    (void)auditmanager::LogEvent("scheduler", "warn", started.error().message());
  }
}

base::Status OrluneStartup::OpenMainWindow() {
  main_window_ = std::make_shared<MainWindowKeeper>(
      [app = app_.get()](
          const std::string& page) -> base::Result<std::shared_ptr<platform::webview::Window>> {
        auto window = TRY(orlune::OpenMainWindow(*app, page));
        RegisterMainWindowHooks(*app, *window);
        return window;
      });
  auto window = main_window_->Get();
  if (!window.ok()) return std::move(window).error();
  return base::Ok();
}

MainWindowSource OrluneStartup::TrayMainWindow() const {
  return [keeper = main_window_](const std::string& page) -> MainWindowShown {
    bool made = false;
    auto window = keeper->Get(page, &made);
    if (window.ok()) return {*window, made};
    std::fprintf(stderr, "orlune: the main window: %s\n", window.error().message().c_str());
    return {};
  };
}

void OrluneStartup::SetupTray() {
  SetupSystemTray(app_.get(), TrayMainWindow(), AppIcon());
}

void OrluneStartup::StartEmitters() {
  auto* app = app_.get();
  EmitFunc emit = [app](std::string_view name, const base::Json& data) { app->Emit(name, data); };
  ListenedFunc listened = [app](std::string_view name) { return app->Listened(name); };
  loading_emitters_ = StartLoadingEmitters(emit, RealClock(), listened);
  HealthSources sources;
  sources.config_db_path = [] { return registrymanager::CurrentFolders().config_db_path; };
  sources.documents_dir = [] { return registrymanager::CurrentFolders().documents_dir; };
  sources.mcp_address = [servers = &servers_] {
    return servers->ListeningAddress(mcpservermanager::kDefaultServerName);
  };
  sources.mcp_error = [servers = &servers_] {
    return servers->LastError(mcpservermanager::kDefaultServerName);
  };
  sources.bus = [] { return platform::dbus::SessionBus(); };
  health_emitters_ =
      StartHealthChecks(emit, DefaultHealthChecks(std::move(sources)), RealClock(), listened);
}

base::Status OrluneStartup::RunEventLoop() {
  return app_->Run();
}

void OrluneStartup::Shutdown() {
  if (stop_signal_repair_) stop_signal_repair_();
  // A gene stuck in its start code must not hold up the quit, and the load must send nothing
  // to the application, which goes first.
  genes_.StopLoad();
  // A reply still coming holds the page call that sent the message; cancelled, it returns.
  if (workbench_) workbench_->CancelExecution("quit");
  // Page calls run inside the services and may still be reporting through the handle. The
  // loop has ended: those waiting for a dialog or a script give up at once.
  if (app_ && !app_->WaitForCalls(kPageCallsAtQuit))
    std::fprintf(stderr, "orlune: page calls still running at quit\n");
  // From here on a call that ran past the wait finds the handle refusing; the application
  // may go once the uses under way have ended.
  if (app_handle_) app_handle_->Close();
  genes_.SetApp(nullptr);
  servers_.SetApp(nullptr);
  if (util_) util_->SetApp(nullptr);
  secrets_.SetApp(nullptr);
  if (run_flows_) run_flows_->SetApp(nullptr);
  journal_.SetApp(nullptr);
  providers_.SetApp(nullptr);
  if (workbench_) workbench_->SetApp(nullptr);
  if (studio_) studio_->SetApp(nullptr);
}

int Main(int argc, char** argv) {
  // First of all: constructing the start-up already starts threads, and any of them may read
  // the environment while setenv changes it.
  platform::webview::PrepareProcessEnvironment();
  base::BoundHeap();
  const std::string program = argc > 0 ? argv[0] : "orlune";
  const auto parse = ParseFlags(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (parse.outcome) {
    case FlagParse::Outcome::kHelp:
      std::fputs(UsageText(program).c_str(), stdout);
      return 0;
    case FlagParse::Outcome::kError:
      std::fprintf(stderr, "%s\n%s", parse.error.c_str(), UsageText(program).c_str());
      return 2;
    case FlagParse::Outcome::kRun:
      break;
  }
  int status = 0;
  {
    OrluneStartup startup(parse.flags);
    status = RunStartup(startup);
    // A failed event loop ends the process at once: no waiting for servers or threads.
    if (status != 0) std::_Exit(status);
  }
  // The genes' compiled code goes while the WebAssembly engine is still up, not with the
  // registries at exit.
  serviceGenes::clearWASMEntries("");
  return status;
}

}  // namespace orlune
