// Shared set-up of the fuzz targets and harnesses: the host layers brought
// up afresh for each input (a temporary drive C:, a virtual console, a run
// that ends by throwing instead of leaving the process), the same way the
// program and its tests bring them up.
#pragma once

#include <string>

#include "platform/dos/dos.h"
#include "platform/runtime/exit_chain.h"
#include "platform/terminal/virtual_console.h"

namespace znr::fuzz {

// A temporary directory made once for the process.
const std::string& FuzzDrive();

// The host layers afresh with the environment (which configures the drives)
// and working directory; the run settings and screen attribute reset. Gives
// the virtual console.
platform::VirtualConsole& StartFuzzHost(const dos::Environment& environment, const std::string& workingDirectory);
// Fresh state for one input: C: is FuzzDrive() and current, ORBBASE is C:\.
platform::VirtualConsole& FreshRun();

template <typename F>
void RunGuarded(F&& body) {
  try {
    body();
  } catch (const rt::ProcessEnded&) {
  }
}

}  // namespace znr::fuzz
