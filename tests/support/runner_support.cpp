/*
 * Gives tests drives with chosen geometry and free space, and runs real host programs to their
 * end. Parameter blocks built here can be passed to a ShapedDrive; scripts written here can be
 * started by RunHostProgram, which reports an exit code or -1.
 */
#include "runner_support.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "child_wait.h"

namespace znr::test {

dos::Status ShapedDrive::FreeSpace(dos::DiskFree& out) {
  // Tests whether a value was given, not its size: a chosen 0 reports a full disk.
  if (!freeBytes_) return HostDirectoryDrive::FreeSpace(out);
  dos::DiskFree f;
  f.bytesPerSector = 512;
  f.sectorsPerCluster = 1;
  // Rounds down to whole sectors: 1300 bytes give 2 free clusters, and so 102 in total.
  f.availableClusters = uint32_t(*freeBytes_ / 512);
  f.totalClusters = f.availableClusters + 100;
  out = f;
  return dos::kOk;
}

dos::DriveParameters DisketteParameters(uint8_t media, uint16_t highestCluster, uint16_t fatSectors,
                                        uint8_t fatCount) {
  dos::DriveParameters p;
  p.bytesPerSector = 512;
  p.sectorsPerCluster = 1;
  p.fatCount = fatCount;
  p.highestCluster = highestCluster;
  p.fatSectors = fatSectors;
  p.mediaDescriptor = media;
  return p;
}

dos::DriveParameters Diskette144() { return DisketteParameters(0xF0, 2848, 9); }

void WriteScript(const std::string& hostPath, const std::string& body) {
  {
    // The inner scope closes the file before it can be run; a script still open for writing may
    // fail to start as busy.
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nexport PATH\n" << body << "\n";
  }
  chmod(hostPath.c_str(), 0755);
}

int RunHostProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env) {
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Pointers are taken only once envStrings is complete, since its growth would move the strings.
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (!WaitForChild(pid, status, std::chrono::minutes(2))) {
    ADD_FAILURE() << path << " did not end within two minutes";
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long VmRssKb(const std::string& statusText) {
  std::istringstream in(statusText);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long OwnVmRssKb() {
  std::ifstream in("/proc/self/status");
  std::stringstream ss;
  ss << in.rdbuf();
  return VmRssKb(ss.str());
}

}  // namespace znr::test
