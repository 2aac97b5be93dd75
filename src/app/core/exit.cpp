#include "app/core/exit.h"

#include <string>

#include "app/core/console_layout.h"
#include "app/core/journal.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/file_checks.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/runtime/exit_chain.h"
#include "platform/runtime/files.h"

namespace znr {
namespace {
const char* const kHelpLines[10] = {
    "Format : ZNR [mask] {mask..mask} {/BASE=nnnnnnnn} {/DRIVE=d} {/TOOLD=mmyy}",
    "                                 {/NORESTART} {/MANUAL}                   ",
    "",
    "Where  : /BASE=nnnnnnnn      name of the ORBINAX <tm> database",
    "         /TOOLD=mmyy         select files when older than mmyy",
    "         /DRIVE=d            use [d] as drive containing files",
    "         /NORESTART          start new selection even if there",
    "                             are restartfiles left on disk    ",
    "         /MANUAL             using manual ORBINAX <tm> mode   ",
    "",
};
}  // namespace

void ExitWithMessage(std::string_view messageIn) {
  std::string message(messageIn.substr(0, 255));
  RunSettings& run = Settings();
  // A run stopped by a host check ends as an error with its reason, which
  // is no text of the screen.
  const std::string& stopped = Report().stopped;
  const RunOutcome outcome = stopped.empty() ? OutcomeOf(message, run.cleanUpWorkFiles) : RunOutcome::kError;
  RestoreCursor();
  MoveCursor(1, run.exitRow);
  if (message == "?") {
    SetForeground(11);
    AttentionBeep();
    for (const char* line : kHelpLines) ConsoleWriteLine(line);
  } else if (!message.empty()) {
    SetForeground(12);
    ConsoleWriteLine(message);
    ErrorBeep();
  }
  if (run.cleanUpWorkFiles) {
    // The restart file goes first, and the selection file only once the
    // restart file is gone: a restart file left alone would make every later
    // run end on the missing selection file, while a selection file left
    // alone only makes the next run go over its diskettes once more.
    EraseFile(kRestartFileName);
    if (!FileExists(kRestartFileName)) EraseFile(kSelectionFileName);
  } else if (message.empty() && FileExists(kSelectionFileName)) {
    // Only a selection file makes a restart possible: input that ends at the
    // pick list or the drive prompt leaves nothing to restart from.
    WriteWarningEdge(2);
    WriteWarningLine("WARNING, ZNR$$FIL.DSK is left on disk, restart is possible !");
    WriteWarningEdge(1);
  }
  ReportRunEnd(outcome, message == "?" ? "" : message.empty() ? stopped : message);
  CloseJournal(RunJournal());
  rt::Halt(ProcessExitCode(outcome, Report()));
}

bool EraseFile(std::string_view name) { return EraseFileReason(name) == dos::kOk; }

uint16_t EraseFileReason(std::string_view nameIn) {
  std::string name(nameIn.substr(0, 79));
  rt::File f;
  rt::Assign(f, name);
  rt::SetFileMode(0);
  // The open is the test that the file exists and can be read; it works on
  // read-only, hidden and system files alike.
  if (uint16_t e = rt::Reset(f, 128); e != 0) {
    rt::SetFileMode(2);
    return e;
  }
  rt::Close(f);
  rt::SetFileMode(2);
  dos::SetAttributes(name, dos::kAttrArchive);
  return dos::Erase(name);
}

}  // namespace znr
