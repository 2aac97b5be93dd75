// ZNR: removes files from a collection of diskettes with the help of the
// diskette catalog, and has the catalog program re-catalog each diskette.
#include "app/run/run_sequence.h"

#if ZNR_FAULT_SWITCHES
#include "platform/faults/fault_switches.h"
#include "platform/runtime/host_settings.h"
#endif

int main(int argc, char** argv) {
  znr::StartHostLayers(argc, argv);
#if ZNR_FAULT_SWITCHES
  // Builds with the tests only: the fault plans of the whole-program tests.
  znr::faults::ApplyFaultSwitches(znr::rt::ProcessEnvironment());
#endif
  znr::RunZnr();
}
