/*
 * Runs a DOS program in the emulated PC and records how that went. RunDosChild goes from early
 * checks through BuildJob and a temporary job directory to the runner, whose result TakeResult
 * sorts into cases; WriteBack follows only for a program that ran. The settings and the outcome
 * are shared by the whole process, so SetDosChildSettings belongs before a run, and
 * LastDosChildOutcome after it but before the next run clears the outcome.
 */
#include "runner/dos_child.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "runner/dos_child_host.h"
#include "runner/dos_child_job.h"
#include "runner/dos_child_result.h"
#include "runner/dos_child_runner.h"
#include "runner/dos_child_write_back.h"

namespace znr {
namespace {

using dos_child::AddDiskette;
using dos_child::BuildJob;
using dos_child::Job;
using dos_child::JobJson;
using dos_child::Notice;
using dos_child::RemoveTree;
using dos_child::WriteWholeFile;

DosChildSettings settings;
DosChildOutcome outcome;

// Records and announces a failure, then hands back the error for the caller to return. It leaves
// the job directory alone, so a caller that has made one removes it first.
uint16_t Failed(const std::string& text) {
  outcome.kind = DosChildOutcome::Kind::kFailed;
  outcome.text = text;
  outcome.dosError = dos::kBadFormat;
  outcome.noticed = true;
  Notice(text);
  return dos::kBadFormat;
}

// Whether the file at a DOS path is a host executable: ELF or "#!".
bool IsHostExecutable(const char* header, uint32_t headerBytes) {
  if (headerBytes >= 2 && header[0] == '#' && header[1] == '!') return true;
  return headerBytes >= 4 && header[0] == '\x7f' && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
}

}  // namespace

void SetDosChildSettings(const DosChildSettings& s) { settings = s; }
const DosChildOutcome& LastDosChildOutcome() { return outcome; }
void ForgetDosChildOutcome() { outcome = DosChildOutcome{}; }

// An "MZ" header decides first, whatever the name; then host executables are ruled out, and only
// then does the extension count, so a "#!" script named RUN.COM stays with the host.
bool IsDosExecutable(std::string_view dosPath, const char* header, uint32_t headerBytes) {
  if (headerBytes >= 2 && ((header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M'))) return true;
  if (IsHostExecutable(header, headerBytes)) return false;
  if (dosPath.size() < 4) return false;
  std::string extension = dos::AsciiUpper(std::string(dosPath.substr(dosPath.size() - 4)));
  return extension == ".COM" || extension == ".EXE";
}

uint16_t RunDosChild(std::string_view dosPath, std::string_view tail) {
  outcome = DosChildOutcome{};
  std::string name(dosPath.substr(dosPath.find_last_of("\\/:") + 1));
  if (!settings.unattended) {
    outcome.kind = DosChildOutcome::Kind::kRefused;
    outcome.text = name + " not started: a DOS program that needs a user cannot be reached in the emulated PC";
    outcome.dosError = dos::kGeneralFailure;
    outcome.noticed = true;
    Notice(outcome.text);
    return dos::kGeneralFailure;
  }
  // An "MZ" file too short for its own header is no program (DOS refuses it
  // in the same way); the emulated PC would hang on it instead.
  uint16_t handle = 0;
  if (dos::Open(dosPath, dos::kReadOnly, handle) == dos::kOk) {
    uint8_t header[28] = {};
    uint32_t got = 0;
    uint16_t e = dos::Read(handle, header, sizeof header, got);
    uint32_t size = 0;
    dos::Seek(handle, 0, 2, size);
    dos::Close(handle);
    bool exe = got >= 2 && ((header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M'));
    // The header length is counted in 16-byte units at bytes 8 and 9: a count of 2 gives 32 bytes
    // and passes if the file is that long; a count of 1 gives 16, less than the 28 read here, and
    // is refused.
    uint32_t headerBytes = got >= 10 ? uint32_t(header[8] | header[9] << 8) * 16 : 0;
    if (e == dos::kOk && exe && (got < sizeof header || headerBytes < sizeof header || headerBytes > size)) {
      // No notice goes out here: noticed stays false and text empty, unlike at the other early
      // returns.
      outcome.kind = DosChildOutcome::Kind::kNotStarted;
      outcome.dosError = dos::kBadFormat;
      return dos::kBadFormat;
    }
  }
  std::string runner = DosRunnerPath();
  std::string unusable = dos_child::RunnerUnusable(runner);
  if (!unusable.empty()) return Failed(name + " is a DOS program, and the DOS runner " + runner + " " + unusable);

  Job job;
  std::string why;
  bool refused = false;
  if (!BuildJob(dosPath, tail, settings.database, job, why, refused)) {
    if (!refused) return Failed(name + " cannot run in the emulated PC: " + why);
    // Run without a file it may need, it could take the file for missing
    // and make a new one in its place: it is not started.
    outcome.kind = DosChildOutcome::Kind::kRefused;
    outcome.text = name + " not started: " + why;
    outcome.dosError = dos::kGeneralFailure;
    outcome.noticed = true;
    Notice(outcome.text);
    return dos::kGeneralFailure;
  }

  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so jobDir then holds the real name.
  std::string jobDir = std::string(tmp && *tmp ? tmp : "/tmp") + "/znr-dos-XXXXXX";
  if (!::mkdtemp(jobDir.data())) return Failed("No room for the DOS runner's job (" + std::string(std::strerror(errno)) + ")");
  // Comes after BuildJob, since a letter already among the job's directories is skipped, and after
  // mkdtemp, since the image goes into jobDir.
  if (settings.disketteDrive) AddDiskette(settings.disketteDrive, jobDir, job);
  job.screenFile = jobDir + "/screen.txt";
  unsigned timeout = DosChildTimeoutSeconds();
  std::string jobText = JobJson(job, timeout);
  if (!WriteWholeFile(jobDir + "/job.json", jobText.data(), jobText.size())) {
    RemoveTree(jobDir);
    return Failed("No room for the DOS runner's job");
  }

  dos_child::RunnerRun run = dos_child::RunRunner(runner, jobDir, timeout);
  uint16_t result = dos::kOk;
  std::string failure;
  switch (dos_child::TakeResult(run, timeout, name, job.screenFile, outcome, result, failure)) {
    case dos_child::Taken::kRan:
      // The first line is not passed on, so kRan relies on run.lines holding at least one. The job
      // directory must still exist here, as the output path lies below it.
      dos_child::WriteBack(job, name, std::vector<std::string>(run.lines.begin() + 1, run.lines.end()),
                           jobDir + "/out", outcome);
      break;
    case dos_child::Taken::kEnded:
      break;
    case dos_child::Taken::kFailed:
      RemoveTree(jobDir);
      return Failed("The DOS runner could not run " + name + ": " + failure);
  }
  outcome.dosError = result;
  RemoveTree(jobDir);
  return result;
}

}  // namespace znr
