// ZNR: removes files from a collection of diskettes with the help of the
// diskette catalog, and has the catalog program re-catalog each diskette.
#include <cstdio>
#include <string>
#include <vector>

#include "app/run/host_usage.h"
#include "app/run/run_sequence.h"

#if ZNR_FAULT_SWITCHES
#include "platform/faults/fault_switches.h"
#include "platform/runtime/host_settings.h"
#endif

int main(int argc, char** argv) {
  // "--help" or "--version" alone is the host's question: answered before
  // any layer, lock or work file is touched.
  std::string answer = znr::HostUsageAnswer(std::vector<std::string>(argv + (argc > 0), argv + argc));
  if (!answer.empty()) {
    std::fputs(answer.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  znr::StartHostLayers(argc, argv);
#if ZNR_FAULT_SWITCHES
  // Builds with the tests only: the fault plans of the whole-program tests.
  znr::faults::ApplyFaultSwitches(znr::rt::ProcessEnvironment());
#endif
  znr::RunZnr();
}
