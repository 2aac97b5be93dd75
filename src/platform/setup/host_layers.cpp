#include "platform/setup/host_layers.h"

#include <cstdlib>
#include <cstring>

#include "platform/drives/drive_table.h"
#include "platform/ems/ems.h"
#include "platform/fat/block_device.h"
#include "platform/heap/heap.h"
#include "platform/hostio/host_io.h"
#include "platform/runtime/exit_chain.h"
#include "platform/runtime/files.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/locale_text.h"
#include "platform/xms/xms.h"

namespace znr::setup {
namespace {

std::string WorkingDirectory() {
  std::string dir = hostio::CurrentDirectory();
  return dir.empty() ? "/" : dir;
}

void ShutdownConsole(int) { platform::Console().Shutdown(platform::Video()); }

void ChangeDiskette() {
  std::string status = drives::ChangeDiskette();
  if (!status.empty()) platform::Console().HostStatus(status);
}

}  // namespace

HostLayers FromProcess(int argc, char** argv) {
  HostLayers layers;
  layers.environment = rt::ProcessEnvironment();
  rt::HostSettingsReading reading = rt::ReadHostSettings(layers.environment);
  layers.settings = reading.settings;
  layers.settingProblems = rt::ProblemTexts(reading.problems);
  layers.workingDirectory = WorkingDirectory();
  if (argc > 1) layers.arguments.assign(argv + 1, argv + argc);
  return layers;
}

HostLayers ForTests(const dos::Environment& environment, const std::string& workingDirectory,
                    std::unique_ptr<platform::ConsoleDevice> console) {
  HostLayers layers;
  layers.environment = environment;
  rt::HostSettingsReading reading = rt::ReadHostSettings(environment);
  layers.settings = reading.settings;
  layers.settings.heapKb = rt::kDefaultHeapKb;
  layers.settings.emsKb = 0;
  layers.settings.xmsKb = 0;
  layers.settingProblems = rt::ProblemTexts(reading.problems);
  layers.workingDirectory = workingDirectory;
  layers.console = std::move(console);
  layers.throwOnHalt = true;
  return layers;
}

std::vector<std::string> ConfigureDrives(const rt::HostSettings& settings, const dos::Environment& environment,
                                         const std::string& workingDirectory) {
  dos::SetEnvironment(environment);
  platform::ClearHostKeys();
  fat::SetMediumWrapper(nullptr);
  std::vector<std::string> problems = drives::ConfigureDrives(settings, workingDirectory);
  if (drives::HasChanger()) platform::RegisterHostKey(kChangerScan, ChangeDiskette);
  return problems;
}

std::vector<std::string> ConfigureDrives(const dos::Environment& environment, const std::string& workingDirectory) {
  rt::HostSettingsReading reading = rt::ReadHostSettings(environment);
  std::vector<std::string> problems = rt::ProblemTexts(reading.problems);
  for (auto& p : ConfigureDrives(reading.settings, environment, workingDirectory)) problems.push_back(std::move(p));
  return problems;
}

std::vector<std::string> ConfigureDrivesFromProcess() {
  dos::Environment environment = rt::ProcessEnvironment();
  rt::HostSettingsReading reading = rt::ReadHostSettings(environment);
  std::vector<std::string> problems;
  for (const auto& p : reading.problems)
    for (const char* prefix : {"ZNR_DRIVE_", "ZNR_LABEL_", "ZNR_IMAGE_"})
      if (p.variable.rfind(prefix, 0) == 0) problems.push_back(p.text);
  for (auto& p : ConfigureDrives(reading.settings, environment, WorkingDirectory())) problems.push_back(std::move(p));
  return problems;
}

std::vector<std::string> StartHostLayers(HostLayers layers) {
  StopHostLayers();
  rt::KeepHostSettings(layers.settings);
  rt::SetThrowOnHalt(layers.throwOnHalt);
  rt::SetFileMode(2);
  rt::SetHostShutdown(ShutdownConsole);
  heap::Init(layers.settings.heapKb * 1024);
  if (layers.console) platform::SetConsole(std::move(layers.console));
  else platform::SetConsoleForProcess(layers.settings);
  platform::Video() = platform::VideoState{};
  platform::Video().monochrome = layers.settings.monochrome;
  std::vector<std::string> problems = std::move(layers.settingProblems);
  // A DOS program gets its command line in code page 437, the character set
  // of the catalogued names.
  for (auto& p : platform::ArgumentsToCp437(layers.arguments, layers.settings.locale)) problems.push_back(std::move(p));
  dos::SetCommandLine(layers.arguments);
  for (auto& p : ConfigureDrives(layers.settings, layers.environment, layers.workingDirectory))
    problems.push_back(std::move(p));
  // The changer finds a diskette by its label from the labels read here,
  // once for the run.
  if (layers.settings.changerAuto && drives::HasChanger()) drives::ReadChangerLabels();
  ems::Install(layers.settings.emsKb);
  xms::Install(layers.settings.xmsKb);
  // Which diskette the changer holds is known from the start.
  if (drives::HasChanger()) platform::Console().HostStatus(drives::ChangerStatus());
  return problems;
}

void StopHostLayers() {
  xms::Install(0);
  ems::Install(0);
  drives::ClearDrives();
  fat::SetMediumWrapper(nullptr);
  platform::ClearHostKeys();
  dos::SetCommandLine({});
  dos::SetEnvironment({});
  rt::SetExitProc(nullptr);
}

}  // namespace znr::setup
