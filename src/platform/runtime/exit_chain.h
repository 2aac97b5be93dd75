// The run-time's chain of exit procedures and the ways a process ends.
//
// Like a DOS run-time, the chain is a single "current exit procedure" slot.
// A module that wants to run at process end saves the slot's value, puts its
// own procedure there, and when called puts the saved value back, so the
// procedures run newest first, each handing on to the previous one.
#pragma once

#include <cstdint>

namespace znr::rt {

using ExitProc = void (*)();

ExitProc GetExitProc();
void SetExitProc(ExitProc proc);

// Ends the process with the exit code after running the exit procedures.
[[noreturn]] void Halt(int exitCode);

// Ends the process at once: no exit procedure runs (the image may be gone).
// The host terminal is still given back.
[[noreturn]] void Terminate(int exitCode);

// Hooks of the host layers that must run on every end of the process, after
// the exit procedures (the console's final screen, terminal restore).
using HostShutdown = void (*)(int exitCode);
void SetHostShutdown(HostShutdown hook);
HostShutdown GetHostShutdown();

// Test seam: instead of ending the process, Halt and Terminate throw
// ProcessEnded after the exit procedures ran, so a test can look at the
// screen and the files afterwards.
struct ProcessEnded {
  int exitCode;
  bool terminated;  // true for Terminate (no exit procedure ran)
};
void SetThrowOnHalt(bool enabled);

}  // namespace znr::rt
