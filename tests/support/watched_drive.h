// A host-directory drive that keeps a log of the files created, opened and
// erased on it, can report a free space of the test's choosing, and can
// refuse chosen operations on chosen files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/host_dir_drive.h"

namespace znr::test {

class WatchedDrive : public dos::HostDirectoryDrive {
 public:
  using HostDirectoryDrive::HostDirectoryDrive;

  // "create NAME", "open NAME", "erase NAME", with the last path component
  // as the caller gave it.
  std::vector<std::string> log;
  // Free space to report, in bytes (as sectors of one byte, so it is exact).
  std::optional<int64_t> freeBytes;
  // Asked for every create, open, read, write and erase ("create", "open",
  // "read", "write", "erase") with the file's name: a DOS error refuses it.
  std::function<uint16_t(const std::string& operation, const std::string& name)> refuse;

  // The log entries that begin with a prefix ("create STEMP", "erase ").
  std::vector<std::string> Entries(const std::string& prefix) const;

  dos::Status Open(const dos::Components& path, uint8_t access, std::unique_ptr<dos::OpenFile>& file) override;
  dos::Status Create(const dos::Components& path, uint8_t attr, std::unique_ptr<dos::OpenFile>& file) override;
  dos::Status Erase(const dos::Components& path) override;
  dos::Status FreeSpace(dos::DiskFree& out) override;

 private:
  dos::Status Refused(const std::string& operation, const std::string& name) const;
  void Wrap(const std::string& name, std::unique_ptr<dos::OpenFile>& file);
};

// Mounts a watched drive for the host directory at the letter, and gives it.
WatchedDrive& MountWatched(char letter, const std::string& hostRoot);

}  // namespace znr::test
