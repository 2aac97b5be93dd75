/*
 * Brings the host layers up anew for each input over one temporary directory that the whole
 * process shares, so a file written for one input is still there for the next until something
 * replaces or erases it.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "app/core/run_settings.h"
#include "app/run/run_sequence.h"
#include "console/screen.h"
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
  auto console = std::make_unique<platform::VirtualConsole>();
  // Taken before the move below: ownership passes on, but the console object stays at its address,
  // so the reference outlives the local pointer.
  platform::VirtualConsole& ref = *console;
  setup::HostLayers layers = setup::ForTests(environment, workingDirectory, std::move(console));
  HandDownHostSettings(layers.settings);
  setup::StartHostLayers(std::move(layers));
  SetTextAttr(0x07);
  SetInputEndedHandler(nullptr);
  Settings() = RunSettings{};
  return ref;
}

platform::VirtualConsole& FreshRun() { return StartFuzzHost({{"ZNR_DRIVE_C", FuzzDrive()}, {"ORBBASE", "C:\\"}}, FuzzDrive()); }

}  // namespace znr::fuzz
