/*
 * Checks for the tools DOS children need and assembles test programs, both through shell commands.
 */
#include "dos_programs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fat_image.h"
#include "test_env.h"

namespace znr::test {

std::string DosChildrenUnavailable() {
  if (RunCommand("command -v nasm").status != 0) return "nasm is not installed (scripts/deps.sh installs it)";
  if (RunCommand("command -v node").status != 0) return "node is not installed (scripts/deps.sh installs it)";
  const std::string modules = ZNR_SOURCE_DIR "/tools/dosrun/node_modules/emulators/package.json";
  if (access(modules.c_str(), R_OK) != 0)
    return "the DOS runner's packages are not installed (npm ci in tools/dosrun; scripts/deps.sh does it)";
  return "";
}

bool AssembleDosProgram(const std::string& options, const std::string& hostPath, const std::string& source) {
  const std::string dir = ZNR_SOURCE_DIR "/tests/support/dos/";
  // The options go in unquoted so that "-DCOM -DEXITCODE=3" splits into two arguments; the paths
  // are quoted.
  CommandResult r = RunCommand("nasm -f bin -I " + ShellQuote(dir) + " " + options + " -o " + ShellQuote(hostPath) +
                               " " + ShellQuote(dir + source));
  // An ASSERT macro needs a void function, so this records the failure and the result is returned
  // as well.
  EXPECT_EQ(r.status, 0) << r.output;
  return r.status == 0;
}

}  // namespace znr::test
