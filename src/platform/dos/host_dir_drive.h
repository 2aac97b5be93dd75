// A drive served from a host directory.
//
// Read-only is the host's owner write bit. Hidden, system and archive are
// kept in the extended attribute "user.DOSATTRIB" as a text such as "0x22";
// where the host file system cannot store extended attributes they are kept
// for the life of the process only (and a file without the attribute reads
// as archive). The layer itself enforces read-only, even for root.
#pragma once

#include <map>
#include <string>

#include "platform/dos/drive.h"

namespace znr::dos {

class HostDirectoryDrive : public Drive {
 public:
  // label: the volume label to report (ZNR_LABEL_x or the label of the
  // medium mounted there); empty means the drive has none.
  HostDirectoryDrive(std::string hostRoot, std::string label);

  uint16_t ListDirectory(const Components& dir, std::vector<DirEntry>& out) override;
  uint16_t VolumeLabel(std::string& label) override;
  uint16_t GetAttributes(const Components& path, uint8_t& attr) override;
  uint16_t SetAttributes(const Components& path, uint8_t attr) override;
  uint16_t Open(const Components& path, uint8_t access, std::unique_ptr<OpenFile>& file) override;
  uint16_t Create(const Components& path, uint8_t attr, std::unique_ptr<OpenFile>& file) override;
  uint16_t Erase(const Components& path) override;
  uint16_t Rename(const Components& from, const Components& to) override;
  uint16_t FreeSpace(DiskFree& out) override;
  uint16_t ParameterBlock(DriveParameters& out) override;
  std::optional<std::string> HostPath(const Components& path) override;
  bool IsDirectory(const Components& path) override;

 private:
  // Resolves every component to the host name; the last one may be missing
  // when allowMissingLast (then it is returned upper-cased).
  uint16_t Resolve(const Components& path, bool allowMissingLast, std::string& host, bool& exists);
  uint8_t ReadAttributes(const std::string& host, bool isDir, bool writable);
  bool StoreExtraAttributes(const std::string& host, uint8_t attr);

  std::string root_;
  std::string label_;
  std::map<std::string, uint8_t> fallbackAttrs_;  // where xattrs cannot be kept
};

// Host file descriptor as an open DOS file.
class HostFile : public OpenFile {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override;
  uint16_t Read(void* buffer, uint32_t count, uint32_t& got) override;
  uint16_t Write(const void* buffer, uint32_t count, uint32_t& written) override;
  uint16_t Seek(int64_t offset, int whence, uint32_t& newPosition) override;
  uint16_t Close() override;

 private:
  int fd_;
};

uint16_t ErrnoToDos(int err);
// DOS packed date and time of a host time stamp (local time).
void HostTimeToDos(long seconds, uint16_t& date, uint16_t& time);
// Upper case as MS-DOS file names have it (ASCII letters only on the host side).
std::string DosUpper(std::string_view s);

}  // namespace znr::dos
