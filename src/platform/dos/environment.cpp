/*
 * Keeps one environment and one command line for the whole process. The setters replace them whole
 * and the getters read back what was set last, or empty values before that.
 */
#include "platform/dos/environment.h"

#include "platform/dos/names.h"

namespace znr::dos {
namespace {

struct ProgramEnvironment {
  Environment env;
  std::string commandLine;
};

ProgramEnvironment& E() {
  static ProgramEnvironment e;
  return e;
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  const Environment& env = E().env;
  if (auto it = env.find(std::string(name)); it != env.end()) return it->second;
  // An exact match has already won; otherwise the first variable in map order that matches
  // upper-cased is taken.
  std::string up = AsciiUpper(name);
  for (auto& [k, v] : env)
    if (AsciiUpper(k) == up) return v;
  return std::nullopt;
}

void SetEnvironment(const Environment& env) { E().env = env; }
const Environment& EnvironmentTable() { return E().env; }

void SetCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    line += args[i];
  }
  E().commandLine = line;
}
const std::string& CommandLine() { return E().commandLine; }

}  // namespace znr::dos
