// One run: the phases in their order, from screen set-up to the exit.
#pragma once

#include <string>
#include <vector>

namespace znr {

// Start-up of the host layers from the process: the host settings, heap,
// drives, EMS, XMS, console, command line, signals. Each problem of the
// settings or the drives is shown as a host notice; returns their texts.
std::vector<std::string> StartHostLayers(int argc, char** argv);
// The start-up settings of the engines, then the run; never returns.
[[noreturn]] void RunZnr();

}  // namespace znr
