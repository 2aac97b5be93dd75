// The host's own answers to "znr --help" and "znr --version": what the
// host port adds around the DOS program (its settings, companions, manual),
// given before any layer is set up or any work file is looked at.
#pragma once

#include <string>
#include <vector>

namespace znr {

// The text of "--help" or "--version" when that is the only argument;
// empty otherwise (every other command line is the program's own, masks
// such as "--help" together with others included).
std::string HostUsageAnswer(const std::vector<std::string>& arguments);

}  // namespace znr
