#include "fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "app/core/run_settings.h"
#include "console/screen.h"
#include "platform/heap/heap.h"
#include "platform/setup/host_layers.h"

namespace znr::fuzz {

const std::string& FuzzDrive() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/znrfuzz.XXXXXX";
    const char* p = mkdtemp(tmpl);
    if (!p) std::abort();
    return std::string(p);
  }();
  return dir;
}

platform::VirtualConsole& StartFuzzHost(const dos::Environment& environment, const std::string& workingDirectory) {
  setup::HostLayers layers;
  layers.environment = environment;
  layers.workingDirectory = workingDirectory;
  layers.heapBytes = heap::kDefaultKb * 1024;
  layers.emsKb = 0;
  layers.xmsKb = 0;
  auto console = std::make_unique<platform::VirtualConsole>();
  platform::VirtualConsole& ref = *console;
  layers.console = std::move(console);
  layers.throwOnHalt = true;
  setup::StartHostLayers(std::move(layers));
  SetTextAttr(0x07);
  SetInputEndedHandler(nullptr);
  Settings() = RunSettings{};
  return ref;
}

platform::VirtualConsole& FreshRun() { return StartFuzzHost({{"ZNR_DRIVE_C", FuzzDrive()}, {"ORBBASE", "C:\\"}}, FuzzDrive()); }

}  // namespace znr::fuzz
