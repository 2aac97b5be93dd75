// DOS programs as children: a DOS executable that the runner is to start is
// run by the DOS runner (tools/dosrun, an emulated PC under Node.js) in its
// place, on the drives as ZNR sees them.
//
// The emulated PC gets: the diskette drive as the medium that is in (a FAT
// drive's image, or an image made from a directory drive), read-only; the directory
// of the program, the directory named by ORBBASE and the current directory,
// each at its DOS path on its drive letter, with the files they hold. After
// the run, every file the program created or changed in those directories
// is written back to the host (a new file, then a rename) and every file it
// deleted is deleted; nothing else reaches the host. A program still
// running ZNR_DOS_TIMEOUT seconds (default 300) after its start is stopped
// and nothing is written back; nor is anything when the program crashed,
// rebooted, halted with interrupts off or waited for input that nobody
// gives, which ends it as soon as the runner sees it. The text it left on
// the screen comes back with the outcome.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/host_settings.h"

namespace znr {

// What the caller of the runner knows about the run: the diskette drive
// the child is to see (0: none), and whether it runs without a user (with
// a user needed, the child cannot be reached through the emulator, which
// has no display, and is not started).
struct DosChildSettings {
  char disketteDrive = 0;
  bool unattended = true;
  std::string database;  // the chosen database's DOS path ("C:\CAT\DEMO.DTA"), when there is one
};
void SetDosChildSettings(const DosChildSettings& settings);

// Whether a program runs in the emulated PC, decided as DOS decides what it
// loads: a host executable (an ELF file, a "#!" script) runs on the host;
// a file with an "MZ" (or "ZM") header, or any other file named ".EXE" or
// ".COM", is a DOS program (the emulated DOS loads a file without the
// header as a COM image).
bool IsDosExecutable(std::string_view dosPath, const char* header, uint32_t headerBytes);

// How the last DOS child ended. kAbnormal: the program ran and was ended
// where it could never have gone on (a processor exception, a reboot, a
// halt with interrupts off, a wait for input that nobody will give);
// nothing it wrote is written back.
struct DosChildOutcome {
  enum class Kind { kNone, kExited, kAbnormal, kNotStarted, kTimedOut, kRefused, kFailed };
  Kind kind = Kind::kNone;
  int exitCode = 0;     // kExited: the program's exit code (0..255)
  // kExited: how it ended, as DOS function 4Dh tells it.
  enum class Termination { kNormal = 0, kCtrlC = 1, kCriticalError = 2, kResident = 3 };
  Termination termination = Termination::kNormal;
  uint16_t dosError = 0;  // what the runner returned
  std::string text;     // kFailed, kRefused, kTimedOut, kAbnormal: why, in words
  bool noticed = false;  // the runner has told the user already
  std::string screen;   // the text the program left on the screen, DOS bytes, one line each
  unsigned filesWritten = 0, filesDeleted = 0;
  // What of the program's changes did not come back, for the journal
  // (each part also shown in a notice); empty when everything did.
  std::string writeBackNote;
  // Milliseconds: the whole run as the host saw it, and the DOS runner's
  // own phases (the emulator's start-up, the autoexec with the program,
  // reading the drives back); 0 when not known.
  unsigned totalMs = 0, startupMs = 0, programMs = 0, readBackMs = 0;
  // The emulated PC was started for this run (not kept from the one before).
  bool freshPc = false;
};
const DosChildOutcome& LastDosChildOutcome();
// Back to kNone: the next child is not a DOS one until RunDosChild says so.
void ForgetDosChildOutcome();

// Runs the DOS program at dosPath with the command tail (as built, with
// its leading blank). 0 when it ran to its end (its exit code is in
// LastDosChildOutcome), also when it ended abnormally; otherwise a DOS
// error code: the one DOS gave when it could not start the program, 31
// (general failure) when it was stopped at the time limit (which counts
// from the program's start) or the program needs a user, 11 (bad format)
// when the DOS runner cannot be used on this host.
uint16_t RunDosChild(std::string_view dosPath, std::string_view tail);

// The host settings of DOS children, handed down by the set-up: the DOS
// directories of their search path (ZNR_DOS_PATH), the DOS runner
// (ZNR_DOSRUN; empty: the one of this build) and the time limit
// (ZNR_DOS_TIMEOUT). The defaults until then.
struct DosChildHostSettings {
  std::vector<std::string> dosPath;
  std::string runner;
  unsigned timeoutSeconds = rt::kDefaultDosTimeoutSeconds;
  // One emulated PC kept for every DOS child (ZNR_DOS_KEEP_PC); off: a
  // fresh PC for each.
  bool keepPc = true;
};
void SetDosChildHostSettings(const DosChildHostSettings& settings);
const DosChildHostSettings& DosChildHostSettingsInUse();

// The DOS runner's program (the one handed down, else the one of this
// build) and the time limit.
std::string DosRunnerPath();
unsigned DosChildTimeoutSeconds();

}  // namespace znr
