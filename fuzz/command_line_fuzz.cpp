// The command line parser on arbitrary bytes.
#include <string>

#include "app/core/command_line.h"
#include "app/core/console_layout.h"
#include "app/core/run_settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace znr;
  fuzz::FreshRun();
  // The whole input is one argument; its length is passed, so zero bytes stay in it.
  dos::SetCommandLine({std::string(reinterpret_cast<const char*>(data), size)});
  fuzz::RunGuarded([] {
    SetUpScreen();
    ReadCommandLine();
  });
  // Checked even when the parser ended the run.
  if (Settings().maskCount > kMaxMasks) __builtin_trap();
  return 0;
}
