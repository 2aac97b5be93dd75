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
#include "platform/runtime/host_settings.h"
#include "platform/terminal/console_device.h"

namespace znr::setup {

// F12 (scan code 134) puts the next image into the diskette changer; the
// key is caught before the program sees it.
constexpr uint8_t kChangerScan = 134;

// What the host layers are brought up with.
struct HostLayers {
  // The host settings: heap, EMS and XMS sizes, terminal, drives.
  rt::HostSettings settings;
  // Texts of settings that could not be used (shown with the drives' ones).
  std::vector<std::string> settingProblems;
  // The DOS environment of the program and of its child programs.
  dos::Environment environment;
  // The host directory that gives the current drive and directory.
  std::string workingDirectory = "/";
  // The command line, one host argument each, in the locale's character
  // set (the set-up gives it to DOS in code page 437).
  std::vector<std::string> arguments;
  // The console; null for the process's own (its terminal, or pipes).
  std::unique_ptr<platform::ConsoleDevice> console;
  // Halt and Terminate throw ProcessEnded instead of ending the process
  // (tests and fuzz targets).
  bool throwOnHalt = false;
};

// The layers as the process gives them: its environment (and the host
// settings read from it), working directory and arguments, its console.
HostLayers FromProcess(int argc, char** argv);
// The layers for tests and fuzz targets: the settings read from the
// environment, but no EMS or XMS driver and the default heap, a virtual
// console of the caller's, a run that ends by throwing.
HostLayers ForTests(const dos::Environment& environment, const std::string& workingDirectory,
                    std::unique_ptr<platform::ConsoleDevice> console);

// Brings every layer up afresh in order (an earlier set-up is taken down
// first). Returns the texts of the settings, arguments and drives that could
// not be used as asked, in that order. When a step fails (throws), the steps
// before it are taken down, the terminal given back, and the exception goes
// on.
std::vector<std::string> StartHostLayers(HostLayers layers);
// Takes the layers down: the undo of every step the set-up brought up, in
// the reverse order (no driver, no drive, no host key or environment, no
// command line, the null console with the terminal in its own modes, no
// shutdown hook, no heap, no exit procedure, the default settings).
void StopHostLayers();

// Builds the DOS environment and the drive table anew (with the changer's
// key when a drive is a changer). Returns the texts of drive settings and
// drives that could not be used as asked.
std::vector<std::string> ConfigureDrives(const rt::HostSettings& settings, const dos::Environment& environment,
                                         const std::string& workingDirectory);
// The same with the settings read from the environment; every setting
// problem comes first.
std::vector<std::string> ConfigureDrives(const dos::Environment& environment, const std::string& workingDirectory);
// The same from the process environment and working directory, for the
// tools: the problems are those of the drive settings only.
std::vector<std::string> ConfigureDrivesFromProcess();

}  // namespace znr::setup
