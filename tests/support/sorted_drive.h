// A host-directory drive whose directory search runs in name order ("." and
// ".." first), so that screens built from a search can be compared exactly.
#pragma once

#include <string>

#include "platform/dos/host_dir_drive.h"

namespace znr::test {

class SortedDirectoryDrive : public dos::HostDirectoryDrive {
 public:
  using HostDirectoryDrive::HostDirectoryDrive;
  dos::Status ListDirectory(const dos::Components& dir, std::vector<dos::DirEntry>& out) override;
};

// Mounts a sorted drive for the host directory at the letter (the letter's
// current directory becomes its root).
void MountSorted(char letter, const std::string& hostRoot);

// Sets a host file's or directory's modification time to a local date and time.
void SetLocalTime(const std::string& hostPath, int year, int month, int day, int hour, int minute);

}  // namespace znr::test
