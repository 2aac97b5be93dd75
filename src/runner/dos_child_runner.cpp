#include "runner/dos_child_runner.h"

#include <chrono>
#include <sstream>

#include "platform/dos/dos.h"
#include "platform/hostio/host_io.h"
#include "runner/dos_child.h"
#include "runner/dos_child_host.h"
#include "runner/host_child.h"

#ifndef ZNR_DOSRUN_DEFAULT
#define ZNR_DOSRUN_DEFAULT ""
#endif

namespace znr {

namespace {
DosChildHostSettings handedDown;
}  // namespace

void SetDosChildHostSettings(const DosChildHostSettings& settings) { handedDown = settings; }
const DosChildHostSettings& DosChildHostSettingsInUse() { return handedDown; }

std::string DosRunnerPath() {
  const std::string& given = handedDown.runner;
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

unsigned DosChildTimeoutSeconds() { return handedDown.timeoutSeconds; }

namespace dos_child {
namespace {

// The DOS runner ends the run itself at the limit; this much later the
// host kills it, should it hang.
constexpr unsigned kKillGrace = 20;
constexpr int kAttempts = 3;

// The runner of this project can keep one emulated PC for every DOS child
// of a run (given each job in turn on a socket); a runner of another name
// (a stand-in) is started afresh for each, with the job and result files.
bool CanServe(const std::string& runner) {
  std::string leaf = runner.substr(runner.find_last_of('/') + 1);
  return leaf == "dosrun.js" || leaf == "dosrun";
}

struct KeptRunner {
  host::KeptHelper helper;
  std::string runner;
  // Its standard error: a file without a name (taken off the directory at
  // once), so that nothing is left behind however ZNR ends.
  int errorFd = -1;
} kept;

void StopKeptRunner() {
  host::StopKeptHelper(kept.helper);
  if (kept.errorFd >= 0) hostio::Calls().close(kept.errorFd);
  kept.errorFd = -1;
}

// The last line of a runner's log (at most 120 characters).
std::string LastLine(std::string log) {
  while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
  return log.substr(log.find_last_of('\n') + 1).substr(0, 120);
}

std::string LastWords(const std::string& logFile) {
  std::string log;
  return ReadWholeFile(logFile, log) ? LastLine(log) : "";
}

std::string LastWords(int fd) {
  std::string log;
  char buffer[4096];
  off_t at = 0;
  for (ssize_t got; (got = hostio::Calls().pread(fd, buffer, sizeof buffer, at)) > 0; at += got) log.append(buffer, size_t(got));
  return LastLine(log);
}

unsigned MsSince(std::chrono::steady_clock::time_point t0) {
  return unsigned(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
}

void ReadLines(const std::string& text, std::vector<std::string>& lines) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
}

RunnerRun RunKept(const std::string& runner, const std::string& jobDir, unsigned timeoutSeconds) {
  const std::string resultFile = jobDir + "/result.txt";
  RunnerRun out;
  bool freshAsked = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    hostio::Calls().unlink(resultFile.c_str());
    RemoveTree(jobDir + "/out");
    const auto t0 = std::chrono::steady_clock::now();
    if (!host::KeptHelperRunning(kept.helper) || kept.runner != runner) {
      StopKeptRunner();
      std::string errorFile = jobDir + "/dosrun-XXXXXX";
      int fd = hostio::Calls().mkostemp(errorFile.data(), O_CLOEXEC);
      if (fd >= 0) hostio::Calls().unlink(errorFile.c_str());
      host::ChildProgram child;
      child.path = runner;
      child.args = {"--serve"};
      for (const auto& [n, v] : dos::EnvironmentTable()) child.environment.push_back(n + "=" + v);
      child.workingDirectory = "/";
      if (fd < 0 || host::StartKeptHelper(child, fd, kept.helper) != 0) {
        if (fd >= 0) hostio::Calls().close(fd);
        out.started = false;
        return out;
      }
      kept.runner = runner;
      kept.errorFd = fd;
    }
    std::string answer;
    host::HelperAnswer said = host::AskKeptHelper(kept.helper, jobDir, timeoutSeconds + kKillGrace, answer);
    out.totalMs = MsSince(t0);
    if (said == host::HelperAnswer::kTimedOut) {
      StopKeptRunner();
      out.killed = true;
      return out;
    }
    if (said == host::HelperAnswer::kAnswered && answer == "again" && !freshAsked) {
      // The job needs a PC of another layout: a fresh runner takes it.
      StopKeptRunner();
      freshAsked = true;
      --attempt;
      continue;
    }
    std::string resultText;
    bool haveResult = ReadWholeFile(resultFile, resultText);
    if (said != host::HelperAnswer::kAnswered || answer != "kept") {
      if (!haveResult) out.lastWords = LastWords(kept.errorFd);
      StopKeptRunner();
    }
    if (haveResult) {
      ReadLines(resultText, out.lines);
      out.lastWords.clear();
      return out;
    }
    // The emulator died without a result (a fault inside it): nothing of
    // such a run has reached the host, so it is run again.
  }
  return out;
}

}  // namespace

std::string RunnerUnusable(const std::string& runner) {
  struct stat st {};
  if (runner.empty() || hostio::Calls().stat(runner.c_str(), &st) != 0) return "is not there";
  if (hostio::Calls().access(runner.c_str(), hostio::kMayExecute) != 0)
    return std::string("cannot be run (") + (S_ISREG(st.st_mode) ? "no execute permission" : "not a file") + ")";
  return "";
}

RunnerRun RunRunner(const std::string& runner, const std::string& jobDir, unsigned timeoutSeconds) {
  if (DosChildHostSettingsInUse().keepPc && CanServe(runner)) return RunKept(runner, jobDir, timeoutSeconds);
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
    out.totalMs = MsSince(t0);
    out.started = run.error == 0;
    out.killed = run.killed;
    if (!out.started || out.killed) break;
    haveResult = ReadWholeFile(resultFile, resultText);
  }
  if (haveResult) ReadLines(resultText, out.lines);
  // What the runner said last, when it ended without a word of its own.
  if (out.lines.empty()) out.lastWords = LastWords(jobDir + "/dosrun.log");
  return out;
}

}  // namespace dos_child
}  // namespace znr
