/*
 * Calls the start-up steps one after another on the caller's thread. The three steps that return a
 * status can end the run early with 1, and Shutdown is then skipped as well.
 */
#include "cmd/orlune/startup.h"

namespace orlune {

int RunStartup(StartupSteps& steps) {
  steps.InitPackages();
  steps.InitRegistry();
  steps.SetAppRootDir();
  steps.ConstructServices();
  steps.SetDeployHook();
  steps.WireServices();
  steps.StartDefaultServer();
  steps.LinkToolManager();
  steps.StartInitialGeneLoad();
  steps.StartSignalRepair();
  if (!steps.CreateApplication().ok()) return 1;
  steps.GiveAppHandle();
  steps.StartScheduler();
  if (!steps.OpenMainWindow().ok()) return 1;
  steps.SetupTray();
  steps.StartEmitters();
  if (!steps.RunEventLoop().ok()) return 1;
  steps.Shutdown();
  return 0;
}

}  // namespace orlune
