// Helpers for the tests of the child runner and the catalog program: drives
// that report chosen parameter blocks and free space, child scripts, and
// running a host program with an environment of its own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/host_dir_drive.h"
#include "test_env.h"

namespace znr::test {

// A directory drive whose drive parameter block and free space are the
// test's choice (a diskette drive, a nearly full disk).
class ShapedDrive : public dos::HostDirectoryDrive {
 public:
  ShapedDrive(std::string root, dos::DriveParameters params, std::optional<int64_t> freeBytes = std::nullopt)
      : HostDirectoryDrive(std::move(root), ""), params_(params), freeBytes_(freeBytes) {}
  dos::Status ParameterBlock(dos::DriveParameters& out) override {
    out = params_;
    return dos::kOk;
  }
  // Free space in whole 512-byte sectors, one per cluster.
  dos::Status FreeSpace(dos::DiskFree& out) override;

 private:
  dos::DriveParameters params_;
  std::optional<int64_t> freeBytes_;
};

// Drive parameter blocks as MS-DOS reports them for the standard media.
dos::DriveParameters DisketteParameters(uint8_t media, uint16_t highestCluster, uint16_t fatSectors,
                                        uint8_t fatCount = 2);
dos::DriveParameters Diskette144();

// Writes an executable shell script (the body follows "#!/bin/sh" and a
// PATH of the host's system directories, as the child's environment is the
// test's DOS environment).
void WriteScript(const std::string& hostPath, const std::string& body);

// Runs a host program with exactly this environment and waits for it, at
// most two minutes (then it is killed, and the test fails); the exit code,
// or -1 when it could not run or was killed.
int RunHostProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env);

// The VmRSS of a /proc status text, in kilobytes (-1 when not there).
long VmRssKb(const std::string& statusText);
long OwnVmRssKb();

}  // namespace znr::test
