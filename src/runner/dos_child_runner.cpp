#include "runner/dos_child_runner.h"

#include <chrono>
#include <sstream>

#include "platform/dos/dos.h"
#include "platform/hostio/host_io.h"
#include "platform/runtime/host_settings.h"
#include "runner/dos_child.h"
#include "runner/dos_child_host.h"
#include "runner/host_child.h"

#ifndef ZNR_DOSRUN_DEFAULT
#define ZNR_DOSRUN_DEFAULT ""
#endif

namespace znr {

std::string DosRunnerPath() {
  const std::string& given = rt::HostSettingsInUse().dosRunner;
  if (!given.empty()) return given;
  // An installed znr finds the runner installed beside it (bin/../share/znr/dosrun),
  // a build tree the one of its sources.
  char self[4096];
  ssize_t n = hostio::Calls().readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string exe(self, size_t(n));
    size_t slash = exe.rfind('/');
    if (slash != std::string::npos) {
      std::string installed = exe.substr(0, slash) + "/../share/znr/dosrun/dosrun.js";
      struct stat st;
      if (hostio::Calls().stat(installed.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return installed;
    }
  }
  return ZNR_DOSRUN_DEFAULT;
}

unsigned DosChildTimeoutSeconds() { return rt::HostSettingsInUse().dosTimeoutSeconds; }

namespace dos_child {
namespace {

// The DOS runner ends the run itself at the limit; this much later the
// host kills it, should it hang.
constexpr unsigned kKillGrace = 20;
constexpr int kAttempts = 3;

}  // namespace

std::string RunnerUnusable(const std::string& runner) {
  struct stat st {};
  if (runner.empty() || hostio::Calls().stat(runner.c_str(), &st) != 0) return "is not there";
  if (hostio::Calls().access(runner.c_str(), hostio::kMayExecute) != 0)
    return std::string("cannot be run (") + (S_ISREG(st.st_mode) ? "no execute permission" : "not a file") + ")";
  return "";
}

RunnerRun RunRunner(const std::string& runner, const std::string& jobDir, unsigned timeoutSeconds) {
  const std::string resultFile = jobDir + "/result.txt";
  host::ChildProgram child;
  child.path = runner;
  child.args = {jobDir + "/job.json", resultFile};
  for (const auto& [n, v] : dos::EnvironmentTable()) child.environment.push_back(n + "=" + v);
  child.workingDirectory = jobDir;
  // The emulator dies now and then without a result (a fault inside it).
  // Nothing of such a run has reached the host, so it is run again.
  RunnerRun out;
  std::string resultText;
  bool haveResult = false;
  for (int attempt = 0; attempt < kAttempts && !haveResult; ++attempt) {
    hostio::Calls().unlink(resultFile.c_str());
    RemoveTree(jobDir + "/out");
    const auto t0 = std::chrono::steady_clock::now();
    host::HelperRun run = host::RunHelper(child, jobDir + "/dosrun.log", timeoutSeconds + kKillGrace);
    out.totalMs = unsigned(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    out.started = run.error == 0;
    out.killed = run.killed;
    if (!out.started || out.killed) break;
    haveResult = ReadWholeFile(resultFile, resultText);
  }
  if (haveResult) {
    std::istringstream in(resultText);
    for (std::string line; std::getline(in, line);) out.lines.push_back(line);
  }
  // What the runner said last, when it ended without a word of its own.
  std::string log;
  if (out.lines.empty() && ReadWholeFile(jobDir + "/dosrun.log", log)) {
    while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
    out.lastWords = log.substr(log.find_last_of('\n') + 1).substr(0, 120);
  }
  return out;
}

}  // namespace dos_child
}  // namespace znr
