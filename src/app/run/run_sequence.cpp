#include "app/run/run_sequence.h"

#include <cstdio>
#include <cstdlib>

#include "app/core/command_line.h"
#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/journal.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "catalog/database_choice.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/drives/drive_table.h"
#include "platform/ems/ems.h"
#include "platform/fat/block_device.h"
#include "platform/runtime/exit_chain.h"
#include "platform/runtime/host_settings.h"
#include "platform/runtime/work_lock.h"
#include "platform/setup/host_layers.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/signals.h"
#include "platform/xms/xms.h"
#include "removal/removal_pass.h"
#include "runner/host_child.h"
#include "runner/swap_exec.h"
#include "selection/selection_pass.h"
#include "selection/sort_engine.h"
#include "selection/sort_selection.h"
#include "selection/volume_overview.h"

namespace znr {
namespace {
std::string operationCountFile;

void ShutdownConsole(int) {
  platform::Console().Shutdown(platform::Video());
  // For the fault harness: how many DOS file operations, EMS and XMS calls
  // and block writes on FAT drives this run made.
  if (!operationCountFile.empty()) {
    if (FILE* f = std::fopen(operationCountFile.c_str(), "w")) {
      std::fprintf(f, "%llu %u %u %llu\n", static_cast<unsigned long long>(dos::OperationCount()),
                   ems::CallCount(ems::Call::kAny), xms::CallCount(xms::Call::kAny),
                   static_cast<unsigned long long>(fat::BlockWriteCount()));
      std::fclose(f);
    }
  }
}

// ZNR_FAULT_DOS=n[:error[:short]] makes the n-th DOS file operation fail with
// the DOS error (default 31, general failure); "short" makes a write store
// half its bytes instead, as on a full disk. For tests of the whole program.
void ReadFaultSettings() {
  if (const char* v = std::getenv("ZNR_FAULT_DOS")) {
    dos::FaultPlan plan;
    unsigned long long n = 0;
    unsigned error = dos::kGeneralFailure;
    char mode[16] = {};
    int got = std::sscanf(v, "%llu:%u:%15s", &n, &error, mode);
    if (got >= 1 && n > 0) {
      plan.failAt = n;
      plan.error = uint16_t(error);
      plan.shortWrite = std::string(mode) == "short";
      dos::SetFaultPlan(plan);
    }
  }
  // ZNR_FAULT_EMS=n and ZNR_FAULT_XMS=n make the driver refuse its n-th call
  // (of any function). ZNR_FAULT_BLOCK_WRITE is read by the FAT drives.
  if (const char* v = std::getenv("ZNR_FAULT_EMS")) ems::FailNth(ems::Call::kAny, uint32_t(std::strtoul(v, nullptr, 10)));
  if (const char* v = std::getenv("ZNR_FAULT_XMS")) xms::FailNth(xms::Call::kAny, uint32_t(std::strtoul(v, nullptr, 10)));
  if (const char* v = std::getenv("ZNR_OPCOUNT_FILE")) operationCountFile = v;
  // ZNR_TRACE_DOS=file lists every counted operation, for the fault harness.
  if (const char* v = std::getenv("ZNR_TRACE_DOS")) dos::SetOperationTrace(v);
}

// Input has ended while a prompt waits (a script ran out): the run stops as
// an interrupted run does, with its work files left for a restart.
void InputEnded() {
  Report().interruption = "input ended";
  platform::Console().HostNotice("input ended while a prompt was waiting; the run stops here");
  ExitWithMessage("");
}
// The journal (ZNR_LOG=FILE) and the exit status (ZNR_EXIT_STATUS=1), both
// off unless asked for. An ending signal then records the end and, with the
// exit status, ends the process as an interrupted run.
void StartRunReport(const rt::HostSettings& host) {
  ResetRunReport();
  Report().exitStatusWanted = host.exitStatus;
  if (!host.journalPath.empty()) OpenJournal(RunJournal(), host.journalPath);
  if (Report().exitStatusWanted) platform::SetEndingSignalExitCode(ExitStatusOf(RunOutcome::kInterrupted));
  if (JournalOpen(RunJournal())) platform::SetEndingSignalHook(ReportSignalEnd);
  if (Report().exitStatusWanted || JournalOpen(RunJournal())) platform::InstallTerminalSignalHandlers();
}

// The start event, once the database and the drive are settled.
void LogStart(const RunSettings& run) {
  std::string masks;
  for (uint16_t k = 0; k < run.maskCount; ++k) masks += (k ? " " : "") + run.masks[k].str();
  std::string restart = "fresh";
  if (run.restartVolume == kFirstVolumeMarker) restart = "restart at first volume";
  else if (!run.restartVolume.empty()) restart = "restart after " + run.restartVolume.str();
  LogEvent({"start", masks, run.catalogPath.str(), run.diskDrive.str().substr(0, 2), restart});
  Report().started = true;
}

// The catalog program is told the database only by its name, and looks for
// it in the ORBBASE directory: a database chosen elsewhere is not the one it
// updates.
void WarnOfDatabaseElsewhere(const RunSettings& run) {
  if (DatabaseInCatalogDirectory(run.catalogPath.str(), dos::GetEnv("ORBBASE").value_or(""))) return;
  std::string text = "database " + run.catalogPath.str() +
                     " is not in ORBBASE: the catalog program is told only its name, " + run.databaseShortName.str();
  platform::Console().HostNotice(text);
  LogEvent({"warning", text});
}
// A run that cannot own its work directory ends before it reads or writes
// any file, before the screen is taken: the text goes to standard error.
[[noreturn]] void StopBeforeStart(const std::string& text) {
  std::string line = "znr: " + text + "\n";
  host::WriteStandardError(line);
  std::_Exit(kNoWorkDirectoryExitCode);
}

// The work files live in the current directory: it must be the host
// working directory as a drive shows it, and no other run may use it.
void TakeWorkDirectory(const setup::HostLayers& layers) {
  const std::string& dir = layers.workingDirectory;
  if (!drives::DirectoryDriveHolds(layers.settings, dir))
    StopBeforeStart("the working directory " + dir +
                    " lies in no configured drive (ZNR_DRIVE_x); ZNR keeps its work files there and stops");
  std::string why;
  switch (rt::LockWorkDirectory(dir, why)) {
    case rt::LockOutcome::kTaken:
      return;
    case rt::LockOutcome::kHeldElsewhere:
      StopBeforeStart("another ZNR run is using the work directory " + dir +
                      "; this run stops without touching its work files");
    case rt::LockOutcome::kUnavailable:
      StopBeforeStart("the work directory cannot be locked for this run (" + why + "); ZNR stops");
  }
}
}  // namespace

std::vector<std::string> StartHostLayers(int argc, char** argv) {
  setup::HostLayers layers = setup::FromProcess(argc, argv);
  // A terminal that cannot show the screen is refused before anything is
  // set up or touched.
  std::string refusal = platform::ConsoleRefusal(0, 1, layers.settings.term);
  if (!refusal.empty()) {
    std::fprintf(stderr, "znr: %s\n", refusal.c_str());
    std::exit(1);
  }
  TakeWorkDirectory(layers);
  std::vector<std::string> problems = setup::StartHostLayers(std::move(layers));
  const rt::HostSettings& host = rt::HostSettingsInUse();
  rt::SetHostShutdown(ShutdownConsole);
  ReadFaultSettings();
  StartRunReport(host);
  // Also without a terminal: an ending signal erases the swap file, if one
  // is held, before the process ends by it.
  platform::InstallTerminalSignalHandlers();
  for (const auto& p : problems) platform::Console().HostNotice(p);
  return problems;
}

namespace {
// Files that only a killed run leaves and no later run would use: the new
// restart file that never replaced the old one, the swap file, and the
// sorted copy and work files of a sort that did not finish.
void EraseStaleWorkFiles() {
  EraseFile(kRestartSideFileName);
  EraseFile(kSwapFileName);
  EraseStaleSortFiles();
}
}  // namespace

void RunZnr() {
  SetInputEndedHandler(InputEnded);
  InitSortEngine();
  InitRunner();
  SetUpScreen();
  ReadCommandLine();
  EraseStaleWorkFiles();
  ChooseDatabaseAndDrive();
  RunSettings& run = Settings();
  LogStart(run);
  WarnOfDatabaseElsewhere(run);
  if (run.restartVolume.empty()) {
    SelectFiles();
    if (run.selectedCount == 0) {
      run.cleanUpWorkFiles = true;
      ExitWithMessage("No files found !");
    }
    SortSelection();
  } else {
    SortPendingSelection();
  }
  ShowVolumes();
  RemovalPass();
  ExitWithMessage("");
}

}  // namespace znr
