// A restart file of arbitrary bytes, read by the restart detection at the
// start of a run: the restart volume never exceeds its 11 characters.
#include <fstream>
#include <string>

#include "app/core/command_line.h"
#include "app/core/console_layout.h"
#include "app/core/run_settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace znr;
  fuzz::FreshRun();
  {
    std::ofstream sel(fuzz::FuzzDrive() + "/ZNR$$FIL.DSK", std::ios::binary | std::ios::trunc);
    std::ofstream vol(fuzz::FuzzDrive() + "/ZNR$$VOL.DSK", std::ios::binary | std::ios::trunc);
    vol.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  dos::SetCommandLine({"*.*"});
  bool ended = false;
  try {
    SetUpScreen();
    ReadCommandLine();
  } catch (const rt::ProcessEnded&) {
    ended = true;
  }
  if (ended) __builtin_trap();  // a restart file never ends the run by itself
  if (Settings().restartVolume.size() > 11) __builtin_trap();
  return 0;
}
