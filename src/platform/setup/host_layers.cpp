/*
 * Gathers an environment, a working directory and arguments into one HostLayers record and brings
 * the host layers up from it as a list of steps with undos. Later steps lean on earlier ones: the
 * changer status needs both the console and the drives. Texts of unusable settings, arguments and
 * drives collect in one vector on the way and go back to the caller. The drive set-up can also run
 * without the other layers, through the ConfigureDrives overloads.
 */
#include "platform/setup/host_layers.h"

#include <cstdlib>
#include <cstring>

#include "platform/drives/changer.h"
#include "platform/drives/drive_table.h"
#include "platform/ems/ems.h"
#include "platform/fat/block_device.h"
#include "platform/heap/heap.h"
#include "platform/hostio/host_io.h"
#include "platform/runtime/exit_chain.h"
#include "platform/runtime/files.h"
#include "platform/setup/step_list.h"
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

// An empty status is not passed on, since HostStatus takes an empty text as no status and the
// standing one would be lost.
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
  // The program's own name is left out; the test also keeps the range valid when argc is 0.
  if (argc > 1) layers.arguments.assign(argv + 1, argv + argc);
  return layers;
}

HostLayers ForTests(const dos::Environment& environment, const std::string& workingDirectory,
                    std::unique_ptr<platform::ConsoleDevice> console) {
  HostLayers layers;
  layers.environment = environment;
  rt::HostSettingsReading reading = rt::ReadHostSettings(environment);
  layers.settings = reading.settings;
  // These three assignments come after the copy so that they win over the environment:
  // ZNR_EMS_KB=2048 still gives no driver here, while a value that cannot be used still leaves its
  // problem text.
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
  // The locale is captured by value because the callback is kept after this call, when the
  // caller's settings may be gone.
  drives::SetStatusLabelText(
      [locale = settings.locale](std::string_view label) { return platform::DosTextForHost(label, locale); });
  // Keys are cleared before the drives are built: a changer key from an earlier set-up would
  // otherwise stay when the new drives have no changer.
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
  // A problem passes when its variable begins with one of the three prefixes, so a bad ZNR_IMAGE_B
  // is reported and a bad ZNR_HEAP_KB is dropped.
  for (const auto& p : reading.problems)
    for (const char* prefix : {"ZNR_DRIVE_", "ZNR_LABEL_", "ZNR_IMAGE_"})
      if (p.variable.rfind(prefix, 0) == 0) problems.push_back(p.text);
  for (auto& p : ConfigureDrives(reading.settings, environment, WorkingDirectory())) problems.push_back(std::move(p));
  return problems;
}

namespace {

// The set-up of the layers as it stands, for the take-down. Never destroyed:
// the process ends through its shutdown hook, not through this list.
StepList& HostSteps() {
  static StepList& steps = *new StepList;
  return steps;
}

}  // namespace

std::vector<std::string> StartHostLayers(HostLayers layers) {
  std::vector<std::string> problems = std::move(layers.settingProblems);
  const rt::HostSettings& settings = layers.settings;
  // The up functions may capture locals by reference because BringUp runs them before it returns.
  // The undos stay in the static list after this function has ended, so they capture nothing.
  HostSteps().BringUp({
      // The settings in use, how a run ends, the file mode.
      {"run-time",
       [&] {
         rt::KeepHostSettings(settings);
         rt::SetThrowOnHalt(layers.throwOnHalt);
         rt::SetFileMode(2);
       },
       [] {
         rt::SetExitProc(nullptr);
         rt::SetFileMode(2);
         rt::SetThrowOnHalt(false);
         rt::KeepHostSettings(rt::HostSettings{});
       }},
      {"heap", [&] { heap::Init(settings.heapKb * 1024); }, [] { heap::Release(); }},
      // The console, and its last screen at every end of the process.
      {"console",
       [&] {
         if (layers.console) platform::SetConsole(std::move(layers.console));
         else platform::SetConsoleForProcess(settings);
         // The fresh state comes before the flag, as assigning it resets monochrome to false.
         platform::Video() = platform::VideoState{};
         platform::Video().monochrome = settings.monochrome;
         platform::SetNoticeLocale(settings.locale);
         rt::SetHostShutdown(ShutdownConsole);
       },
       [] {
         // The hook goes first, so that an end of the process during the following lines does not
         // call into a console that is being replaced.
         rt::SetHostShutdown(nullptr);
         platform::SetNoticeLocale("");
         // The terminal's own modes come back with its console.
         platform::SetConsole(nullptr);
         platform::Video() = platform::VideoState{};
       }},
      // A DOS program gets its command line in code page 437, the character
      // set of the catalogued names.
      {"command line",
       [&] {
         for (auto& p : platform::ArgumentsToCp437(layers.arguments, settings.locale)) problems.push_back(std::move(p));
         dos::SetCommandLine(layers.arguments);
       },
       [] { dos::SetCommandLine({}); }},
      {"drives",
       [&] {
         for (auto& p : ConfigureDrives(settings, layers.environment, layers.workingDirectory))
           problems.push_back(std::move(p));
         // The changer finds a diskette by its label from the labels read
         // here, once for the run.
         if (settings.changerAuto && drives::HasChanger()) drives::ReadChangerLabels();
       },
       [] {
         drives::ClearDrives();
         fat::SetMediumWrapper(nullptr);
         platform::ClearHostKeys();
         dos::SetEnvironment({});
       }},
      {"EMS", [&] { ems::Install(settings.emsKb); }, [] { ems::Install(0); }},
      {"XMS", [&] { xms::Install(settings.xmsKb); }, [] { xms::Install(0); }},
      // Which diskette the changer holds is known from the start.
      {"changer status",
       [] {
         // Runs last, as it needs the changer from the drives step and the console that shows the
         // status; its undo is null, which TakeDown passes over.
         if (drives::HasChanger()) platform::Console().HostStatus(drives::ChangerStatus());
       },
       nullptr},
  });
  return problems;
}

// A second call does nothing, as each undo leaves the list before it runs.
void StopHostLayers() { HostSteps().TakeDown(); }

}  // namespace znr::setup
