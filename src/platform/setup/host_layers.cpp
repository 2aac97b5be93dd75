#include "platform/setup/host_layers.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/drives/drive_table.h"
#include "platform/ems/ems.h"
#include "platform/fat/block_device.h"
#include "platform/heap/heap.h"
#include "platform/runtime/exit_chain.h"
#include "platform/runtime/files.h"
#include "platform/terminal/keyboard.h"
#include "platform/xms/xms.h"

extern char** environ;

namespace znr::setup {
namespace {

std::string WorkingDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (!getcwd(buf.data(), buf.size())) return "/";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

uint64_t EnvNumber(const dos::Environment& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end() || it->second.empty()) return 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
  return end && *end == '\0' ? uint64_t(v) : 0;
}

void ShutdownConsole(int) { platform::Console().Shutdown(platform::Video()); }

void ChangeDiskette() {
  std::string notice = drives::ChangeDiskette();
  if (!notice.empty()) platform::Console().HostNotice(notice);
}

}  // namespace

HostLayers FromProcess(int argc, char** argv) {
  HostLayers layers;
  for (char** e = environ; e && *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    layers.environment[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  layers.workingDirectory = WorkingDirectory();
  if (argc > 1) layers.arguments.assign(argv + 1, argv + argc);
  return layers;
}

std::vector<std::string> ConfigureDrives(const dos::Environment& environment, const std::string& workingDirectory) {
  dos::SetEnvironment(environment);
  platform::ClearHostKeys();
  // ZNR_FAULT_BLOCK_WRITE=n: the n-th block write fails with a write fault;
  // ZNR_FAULT_BLOCK_STOP=n: the process is killed right after the n-th.
  fat::BlockFaultPlan plan;
  plan.failWriteAt = EnvNumber(environment, "ZNR_FAULT_BLOCK_WRITE");
  plan.stopAfterWrite = EnvNumber(environment, "ZNR_FAULT_BLOCK_STOP");
  fat::SetBlockFaultPlan(plan);
  std::vector<std::string> problems = drives::ConfigureDrives(environment, workingDirectory);
  if (drives::HasChanger()) platform::RegisterHostKey(kChangerScan, ChangeDiskette);
  return problems;
}

std::vector<std::string> StartHostLayers(HostLayers layers) {
  StopHostLayers();
  rt::SetThrowOnHalt(layers.throwOnHalt);
  rt::SetFileMode(2);
  rt::SetHostShutdown(ShutdownConsole);
  if (layers.heapBytes) heap::Init(*layers.heapBytes);
  else heap::InitFromEnvironment();
  if (layers.console) platform::SetConsole(std::move(layers.console));
  else platform::SetConsoleForProcess();
  platform::Video() = platform::VideoState{};
  dos::SetFaultPlan({});
  dos::SetCommandLine(layers.arguments);
  std::vector<std::string> problems = ConfigureDrives(layers.environment, layers.workingDirectory);
  if (layers.emsKb) ems::Install(*layers.emsKb);
  else ems::InstallFromEnvironment();
  if (layers.xmsKb) xms::Install(*layers.xmsKb);
  else xms::InstallFromEnvironment();
  return problems;
}

void StopHostLayers() {
  xms::Install(0);
  ems::Install(0);
  drives::ClearDrives();
  fat::SetBlockFaultPlan({});
  platform::ClearHostKeys();
  dos::SetCommandLine({});
  dos::SetEnvironment({});
  dos::SetFaultPlan({});
  rt::SetExitProc(nullptr);
}

}  // namespace znr::setup
