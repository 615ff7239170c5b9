// The order of start-up. Each step is a method, so the order is kept in one place
// (RunStartup) and tests can check it with a recording implementation.
#pragma once

#include "base/result.h"

namespace orlune {

class StartupSteps {
 public:
  virtual ~StartupSteps() = default;
  // Package initialisation: cache sweep, event-log drain, Secret Service probe, folders and
  // default configuration (later subsystems add their own initialisation here).
  virtual void InitPackages() = 0;
  // Records the registry's start and loads the prompt templates.
  virtual void InitRegistry() = 0;
  // Hands the work folder to the gene runtime as its root.
  virtual void SetAppRootDir() = 0;
  // Constructs the page services; the settings service loads the stored configuration.
  virtual void ConstructServices() = 0;
  // The gene builder's deploy hook: refresh the gene file, then hot-reload it into "Default".
  virtual void SetDeployHook() = 0;
  // The Studio gets the Workbench, the page tree and the theme stylesheet.
  virtual void WireServices() = 0;
  // Chooses transport and address, then creates and starts "Default" under "/mcp".
  virtual void StartDefaultServer() = 0;
  // Links the tool manager to "Default" in process.
  virtual void LinkToolManager() = 0;
  // Starts the initial gene load; when it succeeds "Default" is rebuilt and linked again.
  virtual void StartInitialGeneLoad() = 0;
  // Repairs the crash-signal handlers once and starts the 2 s repair loop.
  virtual void StartSignalRepair() = 0;
  // The window-shell application with the services bound.
  virtual base::Status CreateApplication() = 0;
  // Gives the application handle to the services that need it.
  virtual void GiveAppHandle() = 0;
  virtual void StartScheduler() = 0;
  // Opens, sizes and centres the main window, and registers its two hooks.
  virtual base::Status OpenMainWindow() = 0;
  virtual void SetupTray() = 0;
  // The loading and health event emitters.
  virtual void StartEmitters() = 0;
  virtual base::Status RunEventLoop() = 0;
  // After a normal end of the event loop: stops the signal repair loop.
  virtual void Shutdown() = 0;
};

// Runs the steps in order. Returns the process status: 0 after a normal end of the event
// loop; 1 when the application, its main window or the event loop fails (nothing after
// the failed step runs).
int RunStartup(StartupSteps& steps);

}  // namespace orlune
