// Shared set-up of the fuzz targets: a temporary drive C:, a virtual
// console, and a run that ends by throwing instead of leaving the process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/core/run_settings.h"
#include "console/screen.h"
#include "platform/dos/dos.h"
#include "platform/heap/heap.h"
#include "platform/runtime/exit_chain.h"
#include "platform/runtime/files.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/virtual_console.h"

namespace znr::fuzz {

inline const std::string& FuzzDrive() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/znrfuzz.XXXXXX";
    const char* p = mkdtemp(tmpl);
    if (!p) std::abort();
    return std::string(p);
  }();
  return dir;
}

// Fresh state for one input.
inline platform::VirtualConsole& FreshRun() {
  rt::SetThrowOnHalt(true);
  rt::SetExitProc(nullptr);
  rt::SetFileMode(2);
  if (!heap::Ready()) heap::Init(heap::kDefaultKb * 1024);
  auto vc = std::make_unique<platform::VirtualConsole>();
  auto& ref = *vc;
  platform::SetConsole(std::move(vc));
  platform::Video() = platform::VideoState{};
  SetTextAttr(0x07);
  Settings() = RunSettings{};
  dos::Configure({{"ZNR_DRIVE_C", FuzzDrive()}, {"ORBBASE", "C:\\"}}, FuzzDrive());
  return ref;
}

template <typename F>
void RunGuarded(F&& body) {
  try {
    body();
  } catch (const rt::ProcessEnded&) {
  }
}

}  // namespace znr::fuzz
