/*
 * Keeps the one shared record of a run and turns it, together with the way the run ended, into an
 * exit code, a journal end event and a one-line summary. The outcome comes first, from the exit
 * text and the clean-up flag, and the exit code, name and summary follow from it. A normal end
 * goes through ReportRunEnd; an end by signal goes through ReportSignalEnd, which builds matching
 * fields without allocating.
 */
#include "app/core/run_report.h"

#include "app/core/journal.h"
#include "platform/dos/dos_types.h"
#include "platform/terminal/console_device.h"

namespace znr {
namespace {
std::string Count(uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

RunReport& Report() {
  // Built on the first call. StartRunReport makes that call before it sets the signal hook, so the
  // handler finds the record already constructed.
  static RunReport report;
  return report;
}

void ResetRunReport() {
  RunReport& r = Report();
  bool wanted = r.exitStatusWanted;
  r = RunReport{};
  r.exitStatusWanted = wanted;
}

RunOutcome OutcomeOf(std::string_view message, bool cleanUpWorkFiles) {
  if (message == "?") return RunOutcome::kHelp;
  if (message.empty()) return cleanUpWorkFiles ? RunOutcome::kCompleted : RunOutcome::kInterrupted;
  // The main sequence sets the clean-up flag just before this one text.
  if (message == "No files found !" && cleanUpWorkFiles) return RunOutcome::kNothingChosen;
  // "No files found !" without the flag also lands here and counts as an error.
  return RunOutcome::kError;
}

int ExitStatusOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kCompleted:
    case RunOutcome::kHelp: return 0;
    case RunOutcome::kError: return 1;
    case RunOutcome::kInterrupted: return 2;
    case RunOutcome::kNothingChosen: return 3;
  }
  // Reached only by a value that is no enumerator; with no default label, a compiler can warn when
  // a new outcome lacks its case.
  return 0;
}

int ProcessExitCode(RunOutcome outcome, const RunReport& report) {
  if (!report.exitStatusWanted) return 0;
  // Only a completed run is raised to 5: one failed deletion turns its 0 into 5, while an
  // interrupted run with failures still gives 2.
  if (outcome == RunOutcome::kCompleted && (report.failed > 0 || report.catalogFailures > 0))
    return kCompletedWithErrorsStatus;
  return ExitStatusOf(outcome);
}

const char* OutcomeName(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::kCompleted: return "completed";
    case RunOutcome::kError: return "error";
    case RunOutcome::kInterrupted: return "interrupted";
    case RunOutcome::kNothingChosen: return "nothing chosen";
    case RunOutcome::kHelp: return "help";
  }
  return "";
}

std::string SummaryLine(RunOutcome outcome, const RunReport& r) {
  return std::string(OutcomeName(outcome)) + ": " + Count(r.deleted, "file deleted", "files deleted") + ", " +
         Count(r.failed, "error", "errors") + ", " + Count(r.diskettes, "diskette", "diskettes") + ", " +
         Count(r.catalogFailures, "catalog run failed", "catalog runs failed");
}

void ReportRunEnd(RunOutcome outcome, std::string_view text) {
  const RunReport& r = Report();
  std::string detail(text);
  // OutcomeOf gives this outcome only for an empty text, so the reason has to come from the
  // record.
  if (outcome == RunOutcome::kInterrupted) detail = r.interruption.empty() ? "Esc at the mount prompt" : r.interruption;
  // The temporary strings behind these views live until the call returns, so the views stay valid
  // during it.
  LogEvent({"end", OutcomeName(outcome), detail, "deleted " + std::to_string(r.deleted),
            "errors " + std::to_string(r.failed), "diskettes " + std::to_string(r.diskettes),
            "catalog failures " + std::to_string(r.catalogFailures)});
  // A run that ended before it chose its database has nothing to sum up.
  if (r.started && outcome != RunOutcome::kHelp) platform::Console().HostNotice(SummaryLine(outcome, r));
}

namespace {
// Appends to a fixed buffer without allocating (for the signal path).
struct FixedText {
  char text[256];
  size_t length = 0;
  // Stops one short of the buffer size to leave room for the terminating zero; longer text is cut.
  void Add(const char* s) {
    while (*s && length + 1 < sizeof text) text[length++] = *s++;
    text[length] = 0;
  }
  void Add(uint32_t n) {
    char digits[12];
    // Digits come out lowest first and are copied back in reverse: 305 is stored as 5, 0, 3. The
    // do loop makes 0 yield one digit, and 32 bits need at most ten.
    int k = 0;
    do digits[k++] = char('0' + n % 10);
    while ((n /= 10) != 0);
    while (k > 0 && length + 1 < sizeof text) text[length++] = digits[--k];
    text[length] = 0;
  }
};
}  // namespace

void ReportSignalEnd(int signal) {
  const RunReport& r = Report();
  FixedText t;
  // The tabs are written by hand, and the field order must match the end event in ReportRunEnd.
  // With every number at ten digits the line is 119 characters, well within the buffer.
  t.Add("end\tinterrupted\tsignal ");
  t.Add(uint32_t(signal));
  t.Add("\tdeleted ");
  t.Add(r.deleted);
  t.Add("\terrors ");
  t.Add(r.failed);
  t.Add("\tdiskettes ");
  t.Add(r.diskettes);
  t.Add("\tcatalog failures ");
  t.Add(r.catalogFailures);
  LogEventFromSignal(t.text);
}

std::string DosErrorText(uint16_t code) {
  const char* words = nullptr;
  switch (code) {
    case dos::kFileNotFound: words = "not found"; break;
    case dos::kPathNotFound: words = "path not found"; break;
    case dos::kTooManyOpenFiles: words = "too many open files"; break;
    case dos::kAccessDenied: words = "access denied"; break;
    case dos::kInvalidHandle: words = "invalid handle"; break;
    case dos::kNotEnoughMemory: words = "not enough memory"; break;
    case dos::kBadEnvironment: words = "environment too large"; break;
    case dos::kBadFormat: words = "bad format"; break;
    case dos::kInvalidAccess: words = "invalid access"; break;
    case dos::kInvalidData: words = "damaged entry"; break;
    case dos::kInvalidDrive: words = "no such drive"; break;
    // A search reports this code when nothing matches, hence the same words as for a missing file;
    // the appended number still tells the two apart.
    case dos::kNoMoreFiles: words = "not found"; break;
    case dos::kWriteProtected: words = "write-protected"; break;
    case dos::kNotReady: words = "not ready: no diskette, or the device is busy"; break;
    case dos::kCrcError:
    case dos::kSeekError:
    case dos::kSectorNotFound:
    case dos::kReadFault: words = "read error"; break;
    case dos::kWriteFault: words = "write error"; break;
    case dos::kGeneralFailure: words = "general failure"; break;
    case dos::kSharingViolation: words = "in use (sharing violation)"; break;
    case dos::kDiskFull: words = "disk full"; break;
    default: break;
  }
  if (!words) return "DOS error " + std::to_string(code);
  return std::string(words) + " (DOS error " + std::to_string(code) + ")";
}

}  // namespace znr
