/*
 * Turns the lines a finished runner left into the child's outcome, the DOS error code for its
 * caller and a verdict on what remains to be done. The first word of the first line picks the
 * branch; later lines add times, screen and PC state for programs that ran or ended abnormally.
 * Only kRan leaves changes for the caller to apply.
 */
#include "runner/dos_child_result.h"

#include <map>
#include <sstream>

#include "platform/dos/dos.h"
#include "runner/dos_child_host.h"
#include "runner/host_child.h"

namespace znr::dos_child {

// A cause missing from the table is quoted in the text, so "xyz" gives "ended abnormally (xyz)";
// an empty where adds nothing.
std::string AbnormalCause(const std::string& cause, const std::string& where) {
  static const std::map<std::string, std::string> kCauses = {
      {"divide", "divide overflow"},
      {"opcode", "invalid opcode"},
      {"reboot", "reboot (int 19h)"},
      {"keyboard", "waited for a key (int 16h) with none to come"},
      {"console", "waited for console input with none to come"},
      {"table", "ran into the interrupt table"},
      {"halted", "halted with interrupts off"},
  };
  auto known = kCauses.find(cause);
  std::string text = known != kCauses.end() ? known->second : "ended abnormally (" + cause + ")";
  if (!where.empty()) text += " at " + where;
  return text;
}

Taken TakeResult(const RunnerRun& run, unsigned timeoutSeconds, const std::string& name, const std::string& screenFile,
                 DosChildOutcome& outcome, uint16_t& result, std::string& failure) {
  // Stays kOk on kFailed too, so the caller must look at the returned value, not at result alone.
  result = dos::kOk;
  outcome.totalMs = run.totalMs;
  const std::vector<std::string>& lines = run.lines;
  std::string first = lines.empty() ? "" : lines.front();
  std::istringstream head(first);
  std::string kind;
  head >> kind;
  // Lines starting with other words, such as the reported changes, are passed over.
  auto readTimesAndScreen = [&] {
    for (const std::string& line : lines) {
      std::istringstream t(line);
      std::string word;
      if (!(t >> word)) continue;
      if (word == "time") t >> outcome.startupMs >> outcome.programMs >> outcome.readBackMs;
      if (word == "screen") ReadWholeFile(screenFile, outcome.screen);
      if (word == "pc") outcome.freshPc = (t >> word) && word == "fresh";
    }
  };
  // A killed run brings no lines, so without the flag it would fall through to kFailed.
  if (run.killed || kind == "timeout") {
    outcome.kind = DosChildOutcome::Kind::kTimedOut;
    result = dos::kGeneralFailure;
    outcome.text = "stopped after " + std::to_string(timeoutSeconds) + " s (ZNR_DOS_TIMEOUT)";
    outcome.noticed = true;
    DosNotice(name + " was stopped after " + std::to_string(timeoutSeconds) +
              " s (ZNR_DOS_TIMEOUT); nothing was written back");
    return Taken::kEnded;
  }
  if (kind == "abnormal") {
    // It ran: the EXEC came back, as under DOS once the program was ended.
    std::string cause, where;
    head >> cause >> where;
    outcome.kind = DosChildOutcome::Kind::kAbnormal;
    outcome.text = AbnormalCause(cause, where);
    outcome.noticed = true;
    readTimesAndScreen();
    Notice(name + " ended abnormally: " + outcome.text + "; nothing was written back");
    return Taken::kEnded;
  }
  if (kind == "ran") {
    int code = 0, type = 0;
    head >> code >> type;
    outcome.kind = DosChildOutcome::Kind::kExited;
    outcome.exitCode = code;
    // The enum takes the low two bits only, while the return code keeps the whole byte: type 3
    // with code 5 gives 0x0305.
    outcome.termination = DosChildOutcome::Termination(type & 3);
    // As DOS function 4Dh gives it: how it ended, then the exit code.
    host::SetChildReturnCode(uint16_t(((type & 0xFF) << 8) | (code & 0xFF)));
    readTimesAndScreen();
    return Taken::kRan;
  }
  if (kind == "notstarted") {
    // Without a number on the line this preset stands; an explicit 0 becomes kGeneralFailure,
    // since 0 would read as success.
    unsigned code = dos::kFileNotFound;
    head >> code;
    outcome.kind = DosChildOutcome::Kind::kNotStarted;
    result = uint16_t(code ? code : dos::kGeneralFailure);
    return Taken::kEnded;
  }
  // Drops the line's first seven characters and keeps the reason after them.
  failure = first.size() > 7 ? first.substr(7) : "it ended without a result";
  if (!run.started) failure = "it could not be started";
  if (first.empty() && !run.lastWords.empty()) failure += " (" + run.lastWords + ")";
  return Taken::kFailed;
}

}  // namespace znr::dos_child
