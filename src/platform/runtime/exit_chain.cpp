#include "platform/runtime/exit_chain.h"

#include <cstdio>
#include <cstdlib>

namespace znr::rt {
namespace {
ExitProc currentExitProc = nullptr;
HostShutdown hostShutdown = nullptr;
bool throwOnHalt = false;

[[noreturn]] void EndProcess(int exitCode, bool terminated) {
  if (hostShutdown) hostShutdown(exitCode);
  if (throwOnHalt) throw ProcessEnded{exitCode, terminated};
  std::fflush(nullptr);
  std::_Exit(exitCode);
}
}  // namespace

ExitProc GetExitProc() { return currentExitProc; }
void SetExitProc(ExitProc proc) { currentExitProc = proc; }
void SetHostShutdown(HostShutdown hook) { hostShutdown = hook; }
HostShutdown GetHostShutdown() { return hostShutdown; }
void SetThrowOnHalt(bool enabled) { throwOnHalt = enabled; }

void Halt(int exitCode) {
  // Each procedure is taken out of the slot before it runs, so one that does
  // not hand on (or that fails to) cannot make the chain loop.
  while (currentExitProc != nullptr) {
    ExitProc proc = currentExitProc;
    currentExitProc = nullptr;
    proc();
  }
  EndProcess(exitCode, false);
}

void Terminate(int exitCode) {
  currentExitProc = nullptr;
  EndProcess(exitCode, true);
}

}  // namespace znr::rt
