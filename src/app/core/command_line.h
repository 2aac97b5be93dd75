// Masks, options, environment and restart detection.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace znr {

void ReadCommandLine();
// The path without its trailing backslash unless it is a root.
std::string StripTrailingBackslash(std::string_view path);
// The words of a command line: separated by codes up to 32, no quoting.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace znr
