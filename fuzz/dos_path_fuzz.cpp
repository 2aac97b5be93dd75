// The DOS path resolver and the searches on arbitrary paths: nothing may
// resolve outside the drive's root.
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace znr;
  // The drive is set up once and serves all later inputs.
  static bool configured = false;
  if (!configured) {
    fuzz::FreshRun();
    configured = true;
  }
  std::string path(reinterpret_cast<const char*>(data), size);
  dos::ResolvedPath r;
  if (dos::ResolvePath(path, r) == dos::kOk) {
    // Dots must be resolved away here, since a ".." left in the list could climb above the root.
    for (const auto& c : r.components)
      if (c.empty() || c == "." || c == "..") __builtin_trap();
    std::string host;
    // The host path must begin with the fuzz directory; other drives have no such root to compare.
    if (dos::HostPathOf(path, host) == dos::kOk && r.drive == 'C' &&
        host.compare(0, fuzz::FuzzDrive().size(), fuzz::FuzzDrive()) != 0)
      __builtin_trap();
  }
  dos::FindData d;
  if (dos::FindFirst(path, 0x3F, d) == dos::kOk)
    while (dos::FindNext(d) == dos::kOk) {
    }
  uint8_t attr;
  dos::GetAttributes(path, attr);
  return 0;
}
