// Masks, options, environment and restart detection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace znr {

struct RunSettings;

void ReadCommandLine();
// The masks and options of the command line's words into the settings, as
// ReadCommandLine takes them. The result is the text with which the run
// ends at the first word that ends it: "?" for a help request, an error
// text; empty when every word was taken. noRestart: "/NORESTART" was given.
std::string TakeArguments(const std::vector<std::string>& words, RunSettings& run, bool& noRestart);
// The restart state the work files of the current directory give: empty
// (no restart), the first-volume marker, or the restart file's label.
std::string RestartVolumeOfWorkFiles();
// The path without its trailing backslash unless it is a root.
std::string StripTrailingBackslash(std::string_view path);
// The words of a command line: separated by codes up to 32, no quoting.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace znr
