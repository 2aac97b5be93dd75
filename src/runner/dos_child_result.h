// How a DOS child ended, as the DOS runner's result tells it (see
// tools/dosrun/dosrun.js for its lines), taken into the child's outcome.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/dos_child.h"
#include "runner/dos_child_runner.h"

namespace znr::dos_child {

// The runner's words for why it ended a program (the cause as the result
// names it), and where.
std::string AbnormalCause(const std::string& cause, const std::string& where);

// What the result leaves to the caller.
enum class Taken {
  kEnded,   // the outcome is complete (timed out, ended abnormally, not started)
  kRan,     // the program ran to its end: the result's lines after the first are its changes
  kFailed,  // the runner could not run it: failure tells why
};
// Takes the run into the outcome (kind, exit code and termination, cause,
// times, the screen from screenFile) and gives the DOS error code for the
// caller of the child in result; notices name the program (name).
Taken TakeResult(const RunnerRun& run, unsigned timeoutSeconds, const std::string& name, const std::string& screenFile,
                 DosChildOutcome& outcome, uint16_t& result, std::string& failure);

}  // namespace znr::dos_child
