// What a run reports outside the 80 x 25 screen: its counts, how it ended,
// the summary line at the end, and the exit status when ZNR_EXIT_STATUS asks
// for one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace znr {

enum class RunOutcome { kCompleted, kError, kInterrupted, kNothingChosen, kHelp };

struct RunReport {
  uint32_t deleted = 0;           // files deleted ("OK")
  uint32_t failed = 0;            // deletions that showed "ERROR"
  uint32_t diskettes = 0;         // diskettes whose mount check passed
  uint32_t catalogRuns = 0;
  uint32_t catalogFailures = 0;   // catalog runs that could not start or ended with a non-zero code
  uint32_t askNumber = 0;         // the diskette the removal pass asks for now, from 1; 0 outside it
  uint32_t askCount = 0;          // how many it will ask for; 0 when not known
  std::string mounted;            // label of the diskette that passed the last mount check, as shown
  // What went wrong on the diskette just finished, carried into the next
  // prompt's notice so that the one notice row still tells it.
  uint32_t failedOnMounted = 0;   // deletions that failed on it
  bool catalogFailedOnMounted = false;
  bool started = false;           // the start event was recorded
  std::string interruption;       // how an interrupted run was stopped ("Esc at the mount prompt", …)
  // Why the run was stopped before the removal pass by a host check (no
  // catalog program, …); the run then ends as an error with this text.
  std::string stopped;
  bool exitStatusWanted = false;  // ZNR_EXIT_STATUS: 0/1/2/3/5 instead of always 0
};

RunReport& Report();
// Counts and the interruption back to a fresh run; the exit-status choice stays.
void ResetRunReport();

// How the run ends, from the text given to the common exit and the clean-up
// flag: "" with the flag is a completed removal, "" without it an
// interruption (Esc, input ended), "?" the help text, "No files found !"
// nothing chosen, anything else an error text.
RunOutcome OutcomeOf(std::string_view message, bool cleanUpWorkFiles);
// 0 completed (and the help text), 1 error text, 2 interrupted, 3 nothing chosen.
int ExitStatusOf(RunOutcome outcome);
// The status of a completed run in which a chosen file was not deleted (its
// row showed "ERROR") or a catalog run failed. (4 is taken: a run that did
// not start.)
constexpr int kCompletedWithErrorsStatus = 5;
// The process exit code when the exit status was asked for, else 0:
// ExitStatusOf, but kCompletedWithErrorsStatus for a completed run with
// errors, so that 0 means everything chosen was deleted and every catalog
// run succeeded.
int ProcessExitCode(RunOutcome outcome, const RunReport& report);
// "completed", "error", "interrupted", "nothing chosen", "help".
const char* OutcomeName(RunOutcome outcome);

// The one summary line: "completed: 5 files deleted, 1 error, 4 diskettes,
// 1 catalog run failed".
std::string SummaryLine(RunOutcome outcome, const RunReport& report);

// The journal's end event and the summary notice, from the exit. The text is
// the error text or empty.
void ReportRunEnd(RunOutcome outcome, std::string_view text);

// The journal's end event for a run ended by a signal; safe in a signal
// handler.
void ReportSignalEnd(int signal);

// Words for a DOS error code, as the reasons outside the screen give them
// ("not found", "access denied", "write-protected", …), with the code.
std::string DosErrorText(uint16_t code);

}  // namespace znr
