#include "removal/recatalog.h"

#include <array>
#include <string>

#include "app/core/journal.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/heap/heap.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/locale_text.h"
#include "runner/dos_child.h"
#include "runner/host_child.h"
#include "runner/swap_exec.h"

namespace znr {
namespace {
constexpr uint32_t kScreenBytes = 80 * 25 * 2;
constexpr size_t kMaxParameters = 127;
constexpr size_t kMaxCommandLine = 255;
const ScreenArea kWholeScreen{1, 1, 80, 25};

// Where the screen goes when the heap cannot give its buffer: kept outside
// the heap, so the screen still comes back as it was.
std::array<uint8_t, kScreenBytes> fallbackScreen;

// The options the catalog program needs for an unattended run, each added
// once: the search ignores case, the parameter string keeps its own.
void AddCatalogOptions(RunSettings& run) {
  std::string params = run.catalogParameters;
  for (const char* option : {"/CATALOG", "/NW", "/NP"}) {
    if (UpperCase(params).find(option) != std::string::npos) continue;
    params = (params + " " + option).substr(0, kMaxParameters);
  }
  run.catalogParameters = params;
}

std::string BuildCommandLine(const RunSettings& run) {
  std::string line = AddBackslash(dos::GetEnv("ORBBASE").value_or(""));
  line += "ORBINAX.EXE ";
  line += run.catalogParameters.str();
  line += " /" + run.diskDrive.str().substr(0, 2);
  line += " /F" + run.databaseShortName.str();
  return line.substr(0, kMaxCommandLine);
}

// Why SwapExec could not run the child, in words.
constexpr int16_t kNoRunner = -1;

std::string NotStartedText(int16_t result) {
  if (result == kNoRunner) return "no runner is bound";
  if (result == 1) return "the swap-out was abandoned";
  if (result == -5) return "no swap storage could be had";
  return DosErrorText(uint16_t(result));
}

// How a DOS catalog program ended, for the journal, and the notice when it
// failed; true when it failed. The notice stays empty when the DOS runner
// has told the user already.
bool DescribeDosChild(const DosChildOutcome& o, const std::string& label, std::string& outcome, std::string& notice) {
  using Kind = DosChildOutcome::Kind;
  using End = DosChildOutcome::Termination;
  const std::string program = "catalog program for " + label;
  switch (o.kind) {
    case Kind::kExited: {
      std::string code = std::to_string(o.exitCode);
      switch (o.termination) {
        case End::kNormal:
          outcome = "exit " + code;
          if (o.exitCode != 0) notice = program + " ended with exit code " + code;
          return o.exitCode != 0;
        case End::kCtrlC:
          outcome = "ended by Ctrl-C, exit " + code;
          notice = program + " was ended by Ctrl-C (exit code " + code + ")";
          return true;
        case End::kCriticalError:
          outcome = "ended by a critical error, exit " + code;
          notice = program + " was ended by a critical error (exit code " + code + ")";
          return true;
        case End::kResident:
          outcome = "stayed resident, exit " + code;
          notice = program + " stayed resident (exit code " + code + ")";
          return true;
      }
      return false;
    }
    case Kind::kAbnormal: outcome = "abnormal end: " + o.text; break;
    case Kind::kTimedOut: outcome = o.text; break;
    case Kind::kNotStarted: outcome = "not started: " + DosErrorText(o.dosError); break;
    default: outcome = "not started: " + o.text; break;
  }
  if (!o.noticed)
    notice = program + (o.kind == Kind::kAbnormal || o.kind == Kind::kTimedOut ? ": " : " could not start: ") +
             (o.kind == Kind::kNotStarted ? DosErrorText(o.dosError) : o.text);
  return true;
}

// The run does not act on how the catalog program ended; the journal and
// the notice outside the screen tell the user.
void ReportCatalogRun(const std::string& command, int16_t result) {
  RunReport& report = Report();
  ++report.catalogRuns;
  std::string outcome;
  std::string notice;
  std::string screen;
  bool failed = false;
  const std::string& label = report.mounted;
  const DosChildOutcome& dosChild = LastDosChildOutcome();
  if (dosChild.kind != DosChildOutcome::Kind::kNone) {
    failed = DescribeDosChild(dosChild, label, outcome, notice);
    if (!dosChild.screen.empty()) {
      std::string kept = KeepBesideJournal("screen", dosChild.screen);
      if (!kept.empty()) screen = "screen " + kept;
    }
  } else if (result != 0) {
    outcome = "not started: " + NotStartedText(result);
    notice = "catalog program for " + label + " could not start: " + NotStartedText(result);
    failed = true;
  } else {
    uint16_t code = host::ChildReturnCode();
    if (code >> 8) {
      outcome = "ended by signal " + std::to_string(code & 0xFF);
      notice = "catalog program for " + label + " was ended by signal " + std::to_string(code & 0xFF);
    } else {
      outcome = "exit " + std::to_string(code & 0xFF);
      if (code != 0) notice = "catalog program for " + label + " ended with exit code " + std::to_string(code);
    }
    failed = !notice.empty();
  }
  // What of a DOS program's changes did not come back.
  if (!LastDosChildOutcome().writeBackNote.empty()) outcome += "; " + LastDosChildOutcome().writeBackNote;
  if (screen.empty()) LogEvent({"catalog", label, command, outcome});
  else LogEvent({"catalog", label, command, outcome, screen});
  if (!failed) return;
  ++report.catalogFailures;
  report.catalogFailedOnMounted = true;
  if (!notice.empty()) platform::Console().HostNotice(platform::NoticeText(notice));
}
}  // namespace

std::string CatalogCommandLine(RunSettings& run) {
  if (!run.manualMode) AddCatalogOptions(run);
  return BuildCommandLine(run);
}

void RunCatalogProgram() {
  RunSettings& run = Settings();
  uint8_t* buffer = static_cast<uint8_t*>(heap::GetMem(kScreenBytes));
  SaveScreenArea(kWholeScreen, buffer ? buffer : fallbackScreen.data());
  NormalCursor();
  SetForeground(7);
  std::string command = CatalogCommandLine(run);
  // A DOS catalog program sees the diskette drive; it cannot be reached by
  // a user, so with /MANUAL it is not started.
  SetDosChildSettings({run.diskDrive.str().empty() ? '\0' : run.diskDrive.str()[0], !run.manualMode, run.catalogPath.str()});
  // What the child gives back is not acted upon: the removal pass goes on.
  int16_t result = kNoRunner;
  if (SwapExecProc exec = CatalogExec()) result = exec(command, false, nullptr, kSwapFileName);
  RefreshVideoState();
  while (KeyWaiting()) GetKey();
  SetForeground(7);
  HideCursor();
  RestoreScreenArea(kWholeScreen, buffer ? buffer : fallbackScreen.data());
  if (buffer) heap::FreeMem(buffer, kScreenBytes);
  ReportCatalogRun(command, result);
}

}  // namespace znr
