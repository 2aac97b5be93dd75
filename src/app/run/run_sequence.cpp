#include "app/run/run_sequence.h"

#include "app/core/command_line.h"
#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "catalog/database_choice.h"
#include "console/screen.h"
#include "platform/dos/dos.h"
#include "platform/heap/heap.h"
#include "platform/runtime/exit_chain.h"
#include "platform/terminal/console_device.h"
#include "removal/removal_pass.h"
#include "runner/swap_exec.h"
#include "selection/selection_pass.h"
#include "selection/sort_engine.h"
#include "selection/sort_selection.h"
#include "selection/volume_overview.h"

namespace znr {
namespace {
void ShutdownConsole(int) { platform::Console().Shutdown(platform::Video()); }

// Input has ended while a prompt waits (a script ran out): the run stops as
// an interrupted run does, with its work files left for a restart.
void InputEnded() {
  platform::Console().HostNotice("input ended while a prompt was waiting; the run stops here");
  ExitWithMessage("");
}
}  // namespace

std::vector<std::string> StartHostLayers(int argc, char** argv) {
  heap::InitFromEnvironment();
  std::vector<std::string> problems = dos::ConfigureFromProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  dos::SetCommandLine(args);
  platform::SetConsoleForProcess();
  rt::SetHostShutdown(ShutdownConsole);
  for (const auto& p : problems) platform::Console().HostNotice(p);
  return problems;
}

void RunZnr() {
  SetInputEndedHandler(InputEnded);
  InitSortEngine();
  InitRunner();
  SetUpScreen();
  ReadCommandLine();
  ChooseDatabaseAndDrive();
  RunSettings& run = Settings();
  if (run.restartVolume.empty()) {
    SelectFiles();
    if (run.selectedCount == 0) {
      run.cleanUpWorkFiles = true;
      ExitWithMessage("No files found !");
    }
    SortSelection();
  }
  ShowVolumes();
  RemovalPass();
  ExitWithMessage("");
}

}  // namespace znr
