// A drive served from a host directory.
//
// Read-only is the host's owner write bit. Hidden, system and archive are
// kept in an extended attribute of the host file (dos/attrib_xattr.h) as a
// text such as "0x22"; where the host file system cannot store extended attributes they are kept
// for the life of the process only (and a file without the attribute reads
// as archive). The layer itself enforces read-only, even for root.
//
// Only regular files and directories are DOS files: symbolic links, FIFOs,
// sockets and devices are never shown by a search, never followed, and
// opening, changing or erasing them is refused, so nothing outside the
// drive's root is ever changed and no open can block. A DOS name that
// matches more than one host name (foo.txt and FOO.TXT) is ambiguous: a
// search shows it once, and every use of it is refused.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/dos/date_time.h"
#include "platform/dos/drive.h"
#include "platform/dos/names.h"
#include "platform/hostio/host_io.h"

namespace znr::dos {

class HostDirectoryDrive : public Drive {
 public:
  // The label of the medium mounted at a host directory, read afresh at
  // each call ("" when there is none).
  using MediumLabel = std::function<std::string(const std::string& hostRoot)>;

  // label: the volume label to report (ZNR_LABEL_x); when it is empty,
  // mediumLabel (if given) is asked at every label search, so a diskette
  // changed under a mount point is seen at once. A root that is no longer a
  // directory has no label.
  HostDirectoryDrive(std::string hostRoot, std::string label, MediumLabel mediumLabel = nullptr);

  Status ListDirectory(const Components& dir, std::vector<DirEntry>& out) override;
  Status VolumeLabel(std::string& label) override;
  Status GetAttributes(const Components& path, uint8_t& attr) override;
  Status SetAttributes(const Components& path, uint8_t attr) override;
  Status Open(const Components& path, uint8_t access, std::unique_ptr<OpenFile>& file) override;
  Status Create(const Components& path, uint8_t attr, std::unique_ptr<OpenFile>& file) override;
  Status Erase(const Components& path) override;
  Status Rename(const Components& from, const Components& to) override;
  Status FreeSpace(DiskFree& out) override;
  Status ParameterBlock(DriveParameters& out) override;
  std::optional<std::string> HostPath(const Components& path) override;
  bool IsDirectory(const Components& path) override;

 private:
  // Resolves every component to the host name; the last one may be missing
  // when allowMissingLast (then it is returned upper-cased). Every component
  // but the last must be a real directory (no link); st is the last one's
  // own status (lstat). An ambiguous last name gives kAccessDenied.
  Status Resolve(const Components& path, bool allowMissingLast, std::string& host, bool& exists,
                   struct stat* st = nullptr);
  uint8_t ReadAttributes(const std::string& host, bool isDir, bool writable);
  bool StoreExtraAttributes(const std::string& host, uint8_t attr);

  std::string root_;
  std::string label_;
  MediumLabel mediumLabel_;
  std::map<std::string, uint8_t> fallbackAttrs_;  // where xattrs cannot be kept
};

// Host file descriptor as an open DOS file.
class HostFile : public OpenFile {
 public:
  explicit HostFile(hostio::Fd fd) : fd_(std::move(fd)) {}
  Status Read(void* buffer, uint32_t count, uint32_t& got) override;
  Status Write(const void* buffer, uint32_t count, uint32_t& written) override;
  Status Seek(int64_t offset, int whence, uint32_t& newPosition) override;
  Status SetDateTime(uint16_t date, uint16_t time) override;
  Status Close() override;

 private:
  hostio::Fd fd_;
  // Set by SetDateTime, given to the host file at the close (after the
  // last write, which would change it otherwise).
  bool timeSet_ = false;
  uint16_t date_ = 0, time_ = 0;
};

uint16_t ErrnoToDos(int err);

}  // namespace znr::dos
