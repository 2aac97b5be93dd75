#include "app/run/run_sequence.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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
#include "platform/runtime/exit_chain.h"
#include "platform/runtime/host_settings.h"
#include "platform/runtime/work_lock.h"
#include "platform/setup/host_layers.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/locale_text.h"
#include "platform/terminal/signals.h"
#include "removal/mount_check.h"
#include "removal/removal_pass.h"
#include "removal/safety_nets.h"
#include "runner/dos_child.h"
#include "runner/host_child.h"
#include "runner/swap_exec.h"
#include "selection/selection_pass.h"
#include "selection/sort_engine.h"
#include "selection/sort_selection.h"
#include "selection/volume_overview.h"
#include "platform/hostio/host_io.h"

namespace znr {
namespace {
// The selection pass is offering files (its selection file is being made).
bool selecting = false;
// ZNR_QUARANTINE, as the set-up handed it down.
std::string quarantineRoot;

// Input has ended while a prompt waits (a script ran out): the run stops as
// an interrupted run does, with its work files left for a restart. A
// selection stopped before its first choice holds nothing to restart from:
// its file goes, as that of a selection that chose nothing does.
void InputEnded() {
  if (selecting && Settings().selectedCount == 0) EraseFile(kSelectionFileName);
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
  platform::Console().HostNotice(platform::NoticeText(text));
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
  if (std::string refusal = TakeWorkDirectoryLock(dir); !refusal.empty()) StopBeforeStart(refusal);
}
}  // namespace

std::string TakeWorkDirectoryLock(const std::string& dir) {
  std::string why;
  switch (rt::LockWorkDirectory(dir, why)) {
    case rt::LockOutcome::kTaken:
      return "";
    case rt::LockOutcome::kHeldElsewhere:
      return "another ZNR run is using the work directory " + dir + "; this run stops without touching its work files";
    case rt::LockOutcome::kUnavailable:
      break;
  }
  return "the work directory cannot be locked for this run (" + why + "); ZNR stops";
}

void HandDownHostSettings(const rt::HostSettings& host) {
  SetSafetyNetSettings({host.verify, host.minCopies, host.quarantine});
  quarantineRoot = host.quarantine;
  SetChangerInsertion(host.changerAuto);
  SetSortWorkPlace(!host.Drive('C').builtIn);
  SetDosChildHostSettings({host.dosPath, host.dosRunner, host.dosTimeoutSeconds, host.dosKeepPc});
}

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
  const rt::HostSettings host = layers.settings;
  std::vector<std::string> problems = setup::StartHostLayers(std::move(layers));
  HandDownHostSettings(host);
  StartRunReport(host);
  // Also without a terminal: an ending signal erases the swap file, if one
  // is held, before the process ends by it.
  platform::InstallTerminalSignalHandlers();
  for (const auto& p : problems) platform::Console().HostNotice(p);
  return problems;
}

namespace {
// Why the quarantine directory cannot take copies, empty when it can: it is
// made now if need be (the first copy would make it), and a file is created
// and erased in it, which is the one test that holds for every user and
// file system.
std::string QuarantineProblem(const std::string& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec && !std::filesystem::is_directory(root)) return root + ": " + ec.message();
  std::string probe = root + "/.znr-probe-XXXXXX";
  int fd = hostio::Calls().mkstemp(probe.data());
  if (fd < 0) return root + ": " + std::strerror(errno);
  hostio::Calls().close(fd);
  hostio::Calls().unlink(probe.c_str());
  return "";
}

// What would make the removal pass fail only after it deleted files, found
// before anything is deleted: no catalog program (the database would still
// list the deleted files, and the next run offer them again), a quarantine
// that cannot take copies, a diskette drive that no setting gives. Empty
// when none is found.
std::string ProblemBeforeRemoval(const RunSettings& run) {
  const char letter = run.diskDrive.empty() ? '\0' : UpperChar(uint8_t(run.diskDrive.str()[0]));
  if (!dos::DriveFor(letter))
    return std::string("drive ") + letter + ": is not configured (ZNR_DRIVE_" + letter + " is not set)";
  const std::string program = AddBackslash(dos::GetEnv("ORBBASE").value_or("")) + "ORBINAX.EXE";
  uint8_t attr = 0;
  if (!run.manualMode && (dos::GetAttributes(program, attr) != dos::kOk || (attr & dos::kAttrDirectory)))
    return "the catalog program " + program + " does not exist (/MANUAL runs without it)";
  if (!quarantineRoot.empty())
    if (std::string why = QuarantineProblem(quarantineRoot); !why.empty())
      return "ZNR_QUARANTINE cannot be written (" + why + ")";
  return "";
}

// Ends the run before the removal pass with a host message: nothing is
// deleted, the selection stays for a restart once the problem is mended,
// and the run ends as an error.
void CheckBeforeRemoval(const RunSettings& run) {
  std::string problem = ProblemBeforeRemoval(run);
  if (problem.empty()) return;
  Report().stopped = problem + "; nothing is deleted";
  platform::Console().HostNotice(Report().stopped);
  ExitWithMessage("");
}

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
    selecting = true;
    SelectFiles();
    selecting = false;
    if (run.selectedCount == 0) {
      run.cleanUpWorkFiles = true;
      ExitWithMessage("No files found !");
    }
    SortSelection();
  } else {
    SortPendingSelection();
  }
  ShowVolumes();
  CheckBeforeRemoval(run);
  RemovalPass();
  ExitWithMessage("");
}

}  // namespace znr
