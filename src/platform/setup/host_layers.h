// The host layers brought up in one order and taken down in the reverse
// order, the same way for the program, its tests and the fuzz targets:
// run-time, heap, console and keyboard, DOS environment and command line,
// drives (with the diskette changer's key), EMS and XMS drivers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/terminal/console_device.h"

namespace znr::setup {

// F12 (scan code 134) puts the next image into the diskette changer; the
// key is caught before the program sees it.
constexpr uint8_t kChangerScan = 134;

// What the host layers are brought up with.
struct HostLayers {
  // The DOS environment; ZNR_DRIVE_x, ZNR_LABEL_x and ZNR_IMAGE_x also
  // configure the drives.
  dos::Environment environment;
  // The host directory that gives the current drive and directory.
  std::string workingDirectory = "/";
  // The command line, one host argument each.
  std::vector<std::string> arguments;
  // Sizes of the heap (bytes) and of the EMS and XMS drivers (KB, 0: no
  // driver); unset, each is taken from ZNR_HEAP_KB, ZNR_EMS_KB, ZNR_XMS_KB
  // of the process.
  std::optional<uint32_t> heapBytes;
  std::optional<uint32_t> emsKb;
  std::optional<uint32_t> xmsKb;
  // The console; null for the process's own (its terminal, or pipes).
  std::unique_ptr<platform::ConsoleDevice> console;
  // Halt and Terminate throw ProcessEnded instead of ending the process
  // (tests and fuzz targets).
  bool throwOnHalt = false;
};

// The layers as the process gives them: its environment, working
// directory and arguments, its console, sizes from the environment.
HostLayers FromProcess(int argc, char** argv);

// Brings every layer up afresh in order (an earlier set-up is dropped
// first). Returns a text for each drive that could not be set up.
std::vector<std::string> StartHostLayers(HostLayers layers);
// Takes the layers down in the reverse order: no driver, no drive, no
// host key, no command line, no exit procedure.
void StopHostLayers();

// Builds the DOS environment and the drive table anew (with the changer's
// key when a drive is a changer). Returns the texts of drives that could
// not be set up.
std::vector<std::string> ConfigureDrives(const dos::Environment& environment, const std::string& workingDirectory);

}  // namespace znr::setup
