// One run: the phases in their order, from screen set-up to the exit.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime/host_settings.h"

namespace znr {

// The exit code of a run that stops before it starts: the host working
// directory lies in no directory drive, or another run holds its lock.
constexpr int kNoWorkDirectoryExitCode = 4;

// Takes this process's lock on the host directory of the work files, held
// until the process ends: empty when it is taken, else why not, as the text
// a run (or a companion that writes work files) stops with.
std::string TakeWorkDirectoryLock(const std::string& hostDirectory);

// Start-up of the host layers from the process: the host settings, heap,
// drives, EMS, XMS, console, command line, signals. Each problem of the
// settings or the drives is shown as a host notice; returns their texts.
// First the run takes its work directory (the host working directory): it
// stops with a text on standard error and kNoWorkDirectoryExitCode when no
// drive holds that directory or another run has it.
std::vector<std::string> StartHostLayers(int argc, char** argv);
// Hands each layer above the platform its part of the host settings: the
// safety nets, the changer's insertion at the mount prompt, the sort's work
// place, the DOS child programs, the run's own check of the quarantine
// before the removal. The
// start-up does it once the host layers are up; tests do it for the
// settings they try.
void HandDownHostSettings(const rt::HostSettings& host);
// The start-up settings of the engines, then the run; never returns.
[[noreturn]] void RunZnr();

}  // namespace znr
