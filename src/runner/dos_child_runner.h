// Finding the DOS runner (tools/dosrun) and running it on a job: the
// runner reads the job file in the job directory and writes its result
// file there, one fact a line.
#pragma once

#include <string>
#include <vector>

namespace znr::dos_child {

// Why the DOS runner at path cannot be used ("is not there", "cannot be
// run (no execute permission)"); empty when it can.
std::string RunnerUnusable(const std::string& runner);

struct RunnerRun {
  bool started = true;   // the host could start the runner
  bool killed = false;   // it was still running past the time limit and was stopped
  std::vector<std::string> lines;  // its result; empty when it left none
  std::string lastWords;  // the last line of its log, when it left no result
  unsigned totalMs = 0;  // the run as the host saw it
};
// Runs the runner on jobDir/job.json (result in jobDir/result.txt, the
// changed files in jobDir/out) with the time limit of the job.
RunnerRun RunRunner(const std::string& runner, const std::string& jobDir, unsigned timeoutSeconds);

}  // namespace znr::dos_child
