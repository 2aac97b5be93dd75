// The program's environment and command line, as the DOS services hand
// them to it: variables looked up without regard to case, the host
// arguments joined by blanks.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace znr::dos {

using Environment = std::map<std::string, std::string>;

std::optional<std::string> GetEnv(std::string_view name);
void SetEnvironment(const Environment& env);
const Environment& EnvironmentTable();
// The command line: host arguments joined by blanks.
void SetCommandLine(const std::vector<std::string>& args);
const std::string& CommandLine();

}  // namespace znr::dos
