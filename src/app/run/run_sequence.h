// One run: the phases in their order, from screen set-up to the exit.
#pragma once

#include <string>
#include <vector>

namespace znr {

// Start-up of the host layers from the process: heap, drives, console,
// command line, signals. Returns the texts of drives that could not be set up.
std::vector<std::string> StartHostLayers(int argc, char** argv);
// The start-up settings of the engines, then the run; never returns.
[[noreturn]] void RunZnr();

}  // namespace znr
