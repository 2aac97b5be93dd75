/*
 * Serves DOS file calls from a host directory tree. Resolve turns DOS components into one host
 * path by scanning each directory without regard to case, and hands back the entry's status, on
 * which the calling methods base their type and write checks. Open and Create pass a descriptor to
 * a HostFile, which then does the reading, writing and seeking and applies a requested file time
 * as it closes. Attributes that the host mode cannot express go to an extended attribute, or to
 * fallbackAttrs_, which is keyed by host path. Most host failures become DOS codes through
 * ErrnoToDos.
 */
#include "platform/dos/host_dir_drive.h"

#include "platform/dos/attrib_xattr.h"
#include "platform/dos/dos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace znr::dos {
namespace {
constexpr const char* kAttrName = kAttribXattrName;

// Only the owner's bit counts: a file of mode 0464 is read-only here although its group may write.
bool IsWritable(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

// A link, FIFO, socket or device where a DOS file was asked for.
Status NotADosFile() { return {kAccessDenied, "not a regular file"}; }
}  // namespace

// kGeneralFailure also means that no closer code was found; HostFile::Read and Write test for it
// and put their own fault code in its place.
uint16_t ErrnoToDos(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:  // a link where a file was expected
    case ENOTEMPTY: return kAccessDenied;
    case EROFS: return kWriteProtected;
    case ENOSPC: return kDiskFull;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kNotReady;
    default: return kGeneralFailure;
  }
}

// Trailing slashes go, so "/mnt/a//" becomes "/mnt/a" and a joined path gets one separator. A lone
// "/" has to stay, which is why the joins below test for it.
HostDirectoryDrive::HostDirectoryDrive(std::string hostRoot, std::string label, MediumLabel mediumLabel)
    : root_(std::move(hostRoot)), label_(std::move(label)), mediumLabel_(std::move(mediumLabel)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

// Walks down one directory at a time. host and st are written only on success, and st stays
// untouched when the last name is missing, so a caller that allows this must look at exists before
// it uses st. An empty path yields the root itself.
Status HostDirectoryDrive::Resolve(const Components& path, bool allowMissingLast, std::string& host, bool& exists,
                                     struct stat* st) {
  std::string cur = root_;
  exists = true;
  struct stat status {};
  if (path.empty() && hostio::Calls().stat(cur.c_str(), &status) != 0) return kPathNotFound;  // the root may be a link
  for (size_t i = 0; i < path.size(); ++i) {
    const std::string& want = path[i];
    bool last = i + 1 == path.size();
    // For A\B\C, a missing C is a missing file, while a missing A or B is a missing path.
    uint16_t missing = last ? kFileNotFound : kPathNotFound;
    // A NUL would cut the host name short and reach another file.
    if (want.empty() || want.find('\0') != std::string::npos || want.find('/') != std::string::npos) return missing;
    // Every host name that upper-cases to the same DOS name is a candidate;
    // more than one makes the name ambiguous.
    const std::string up = AsciiUpper(want);
    std::string found;
    int matches = 0;
    DIR* d = hostio::Calls().opendir(cur.c_str());
    if (!d) return errno == ENOENT || errno == ENOTDIR ? kPathNotFound : ErrnoToDos(errno);
    while (dirent* e = hostio::Calls().readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      if (AsciiUpper(n) != up) continue;
      // The scan goes on after the first hit because a second one must be noticed; an exact-case
      // match gets no preference over its twin.
      if (matches++ == 0) found = n;
    }
    hostio::Calls().closedir(d);
    if (matches > 1) return {last ? kAccessDenied : kPathNotFound, "ambiguous name"};
    if (found.empty()) {
      if (last && allowMissingLast) {
        host = (cur == "/" ? "" : cur) + "/" + up;
        exists = false;
        return kOk;
      }
      return missing;
    }
    cur = (cur == "/" ? "" : cur) + "/" + found;
    // The entry itself, never what a link points to.
    if (hostio::Calls().lstat(cur.c_str(), &status) != 0) return missing;
    // lstat described the entry itself, so a symbolic link to a directory fails this test in the
    // middle of a path.
    if (!last && !S_ISDIR(status.st_mode)) return kPathNotFound;
  }
  host = cur;
  if (st) *st = status;
  return kOk;
}

// The stored attribute comes first, then the value remembered in this process, then plain archive
// for files. The mode supplies read-only: a stored 0x22 reads as 0x23 on a file without the owner
// write bit, and as 0x32 on a directory.
uint8_t HostDirectoryDrive::ReadAttributes(const std::string& host, bool isDir, bool writable) {
  uint8_t attr = 0;
  char buf[32];
  ssize_t n = hostio::Calls().lgetxattr(host.c_str(), kAttrName, buf, sizeof buf - 1);
  uint8_t stored = 0;
  if (n > 0 && ParseAttribXattr(buf, size_t(n), stored)) {
    attr = uint8_t(stored & (kAttrHidden | kAttrSystem | kAttrArchive));
  } else if (auto it = fallbackAttrs_.find(host); it != fallbackAttrs_.end()) {
    attr = it->second;
  } else if (!isDir) {
    attr = kAttrArchive;
  }
  if (isDir) {
    // MS-DOS lets a program create files inside a read-only directory, so
    // directories never get the read-only attribute.
    attr = uint8_t((attr & (kAttrHidden | kAttrSystem | kAttrArchive)) | kAttrDirectory);
  } else if (!writable) {
    attr |= kAttrReadOnly;
  }
  return attr;
}

// The read-only bit is dropped here because the file mode carries it. A successful store removes
// the remembered value, so that only one copy remains; false means the attributes live in memory
// only.
bool HostDirectoryDrive::StoreExtraAttributes(const std::string& host, uint8_t attr) {
  uint8_t extra = attr & (kAttrHidden | kAttrSystem | kAttrArchive);
  const std::string text = AttribXattrText(extra);
  if (hostio::Calls().lsetxattr(host.c_str(), kAttrName, text.data(), text.size(), 0) == 0) {
    fallbackAttrs_.erase(host);
    return true;
  }
  fallbackAttrs_[host] = extra;
  return false;
}

Status HostDirectoryDrive::ListDirectory(const Components& dir, std::vector<DirEntry>& out) {
  std::string host;
  bool exists;
  struct stat ds {};
  // A missing last component is still a missing directory to someone listing it, so the code
  // changes while the detail text is kept.
  if (Status e = Resolve(dir, false, host, exists, &ds)) return e == kFileNotFound ? Status(kPathNotFound, e.Detail()) : e;
  if (!S_ISDIR(ds.st_mode)) return kPathNotFound;
  DIR* d = hostio::Calls().opendir(host.c_str());
  if (!d) return errno == ENOTDIR || errno == ENOENT ? kPathNotFound : ErrnoToDos(errno);
  std::vector<DirEntry> entries;
  std::map<std::string, bool> shown;  // DOS names already listed: case twins are shown once
  while (dirent* e = hostio::Calls().readdir(d)) {
    std::string n = e->d_name;
    bool dotEntry = n == "." || n == "..";
    if (dotEntry && dir.empty()) continue;  // the root has neither
    std::string full = (host == "/" ? "" : host) + "/" + n;
    struct stat st {};
    // An entry that disappears between readdir and lstat is left out and does not fail the whole
    // listing.
    if (hostio::Calls().lstat(full.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;  // links, FIFOs, sockets, devices
    // The name is recorded only after the type test, so a skipped link or device does not hide a
    // regular file whose name differs only in case.
    if (!dotEntry && !shown.emplace(AsciiUpper(n), true).second) continue;
    DirEntry de;
    de.name = n;
    bool isDir = S_ISDIR(st.st_mode);
    de.attr = dotEntry ? uint8_t(kAttrDirectory) : ReadAttributes(full, isDir, IsWritable(st));
    // A DOS size has 32 bits: a 5 GB file is shown with 4294967295 bytes, not with the remainder
    // that a plain cast would leave.
    de.size = isDir ? 0 : uint32_t(st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : st.st_size);
    HostTimeToDos(st.st_mtime, de.date, de.time);
    entries.push_back(std::move(de));
  }
  hostio::Calls().closedir(d);
  // DOS shows "." and ".." first in a subdirectory.
  std::stable_partition(entries.begin(), entries.end(),
                        [](const DirEntry& e) { return e.name == "." || e.name == ".."; });
  // The caller's list is replaced only here, so an early error return leaves it as it was.
  out = std::move(entries);
  return kOk;
}

Status HostDirectoryDrive::VolumeLabel(std::string& label) {
  // A host directory that has gone (an unmounted diskette's mount point
  // removed) is no diskette at all, whatever label was set for it.
  struct stat st {};
  if (hostio::Calls().stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kNotReady;
  std::string found = label_;
  if (found.empty() && mediumLabel_) found = mediumLabel_(root_);
  if (found.empty()) return kNoMoreFiles;
  label = found;
  return kOk;
}

Status HostDirectoryDrive::GetAttributes(const Components& path, uint8_t& attr) {
  if (path.empty()) return kPathNotFound;
  std::string host;
  bool exists;
  struct stat st {};
  if (Status e = Resolve(path, false, host, exists, &st)) return e;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return NotADosFile();
  attr = ReadAttributes(host, S_ISDIR(st.st_mode), IsWritable(st));
  return kOk;
}

Status HostDirectoryDrive::SetAttributes(const Components& path, uint8_t attr) {
  if (path.empty()) return kPathNotFound;
  // These two bits tell what kind of entry it is, which a change of attributes cannot alter.
  if (attr & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
  std::string host;
  bool exists;
  struct stat st {};
  if (Status e = Resolve(path, false, host, exists, &st)) return e;
  // A directory's mode is left alone, so a read-only request succeeds without effect, in line with
  // ReadAttributes, which never reports that bit for directories.
  if (S_ISDIR(st.st_mode)) {
    StoreExtraAttributes(host, attr);
    return kOk;
  }
  if (!S_ISREG(st.st_mode)) return NotADosFile();
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all three write bits, clearing it gives back only the owner's: 0664
  // becomes 0444 and then 0644. Other mode bits are kept.
  mode_t want = (attr & kAttrReadOnly) ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  // The mode of the entry itself: a link put in its place is not followed.
  if (want != mode && hostio::Calls().fchmodat(AT_FDCWD, host.c_str(), want, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoToDos(errno);
  StoreExtraAttributes(host, attr);
  return kOk;
}

namespace {
// Opens a regular file without following a link and without waiting: a FIFO
// or a device put under the name is refused instead of blocking the run.
Status OpenRegular(const std::string& host, int flags, int& fd) {
  // O_NOFOLLOW makes a link fail with ELOOP, which maps to kAccessDenied, and O_NONBLOCK keeps a
  // FIFO from waiting for its other end. The type is checked again on the descriptor, because the
  // name may have changed hands since Resolve looked at it. The mode 0666, less the umask, matters
  // only when O_CREAT makes a new file.
  int f = hostio::Calls().open(host.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  if (f < 0) return ErrnoToDos(errno);
  struct stat st {};
  if (hostio::Calls().fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    hostio::Calls().close(f);
    return kAccessDenied;
  }
  // Non-blocking mode was wanted for the open alone; later reads and writes use the descriptor in
  // the ordinary way.
  int fl = hostio::Calls().fcntl(f, F_GETFL, 0);
  if (fl >= 0) hostio::Calls().fcntl(f, F_SETFL, fl & ~O_NONBLOCK);
  fd = f;
  return kOk;
}
}  // namespace

Status HostDirectoryDrive::Open(const Components& path, uint8_t access, std::unique_ptr<OpenFile>& file) {
  if (path.empty()) return kAccessDenied;
  std::string host;
  bool exists;
  struct stat st {};
  if (Status e = Resolve(path, false, host, exists, &st)) return e;
  if (!S_ISREG(st.st_mode)) return NotADosFile();
  // The upper bits of the access byte are ignored: 0x42 gives mode 2, read and write. Modes 3 to 7
  // are refused.
  uint8_t mode = access & 7;
  if (mode > kReadWrite) return kInvalidAccess;
  if (mode != kReadOnly && !IsWritable(st)) return kAccessDenied;
  int fd = -1;
  if (Status e = OpenRegular(host, mode == kReadOnly ? O_RDONLY : mode == kWriteOnly ? O_WRONLY : O_RDWR, fd))
    return e;
  file = std::make_unique<HostFile>(hostio::Fd(fd));
  return kOk;
}

Status HostDirectoryDrive::Create(const Components& path, uint8_t attr, std::unique_ptr<OpenFile>& file) {
  if (path.empty()) return kAccessDenied;
  std::string host;
  bool exists;
  struct stat st {};
  if (Status e = Resolve(path, true, host, exists, &st)) return e;
  if (exists && !S_ISREG(st.st_mode)) return NotADosFile();
  if (exists && !IsWritable(st)) return kAccessDenied;
  int fd = -1;
  // An existing file is emptied but keeps its mode. The descriptor is opened for reading too, so
  // the program can read back what it wrote.
  if (Status e = OpenRegular(host, O_RDWR | O_CREAT | O_TRUNC, fd)) return e;
  // A created file is always marked archive: attribute 0 is stored as 0x20, hidden as 0x22.
  StoreExtraAttributes(host, uint8_t(attr | kAttrArchive));
  // The write bits go only after the open. The host checks permission when a file is opened, so
  // this descriptor can still fill a file that is created read-only.
  if (attr & kAttrReadOnly) {
    struct stat now {};
    if (hostio::Calls().fstat(fd, &now) == 0) hostio::Calls().fchmod(fd, now.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH));
  }
  file = std::make_unique<HostFile>(hostio::Fd(fd));
  return kOk;
}

Status HostDirectoryDrive::Erase(const Components& path) {
  if (path.empty()) return kFileNotFound;
  std::string host;
  bool exists;
  struct stat st {};
  if (Status e = Resolve(path, false, host, exists, &st)) return e;
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  if (!S_ISREG(st.st_mode)) return NotADosFile();
  if (!IsWritable(st)) return kAccessDenied;
  if (hostio::Calls().unlink(host.c_str()) != 0) return ErrnoToDos(errno);
  // Without this, a later file of the same name could take over the erased file's remembered
  // attributes.
  fallbackAttrs_.erase(host);
  return kOk;
}

Status HostDirectoryDrive::Rename(const Components& from, const Components& to) {
  if (from.empty() || to.empty()) return kAccessDenied;
  std::string source, target;
  bool exists;
  struct stat st {}, tt {};
  if (Status e = Resolve(from, false, source, exists, &st)) return e;
  if (Status e = Resolve(to, true, target, exists, &tt)) return e;
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  // The host's rename looks at directory permissions, not at the target's own mode, so a read-only
  // target has to be refused here. The source may be read-only.
  if (exists && (!S_ISREG(tt.st_mode) || !IsWritable(tt))) return kAccessDenied;
  // The host replaces the target in one step, so a reader sees the old file
  // or the new one, never neither.
  if (hostio::Calls().rename(source.c_str(), target.c_str()) != 0) return ErrnoToDos(errno);
  if (auto it = fallbackAttrs_.find(source); it != fallbackAttrs_.end()) {
    fallbackAttrs_[target] = it->second;
    fallbackAttrs_.erase(it);
  }
  return kOk;
}

Status HostDirectoryDrive::FreeSpace(DiskFree& out) {
  struct statvfs vfs {};
  if (hostio::Calls().statvfs(root_.c_str(), &vfs) != 0) return kInvalidDrive;
  // Reported the way MS-DOS reports a large disk: 32 KB clusters, at most
  // 65535 of them, so the product stays below 2 GB.
  uint64_t freeBytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  uint64_t totalBytes = uint64_t(vfs.f_blocks) * vfs.f_frsize;
  DiskFree f;
  f.bytesPerSector = 512;
  f.sectorsPerCluster = 64;
  // 64 sectors of 512 bytes make the 32768-byte cluster. 1 GB free gives 32768 clusters; 10 GB
  // would give 327680 and is cut to 65535, or 2147450880 bytes.
  f.availableClusters = uint32_t(std::min<uint64_t>(freeBytes / 32768, 65535));
  f.totalClusters = uint32_t(std::min<uint64_t>(totalBytes / 32768, 65535));
  out = f;
  return kOk;
}

// The values are fixed and do not follow the host file system's real size.
Status HostDirectoryDrive::ParameterBlock(DriveParameters& out) {
  DriveParameters p;
  p.bytesPerSector = 512;
  p.sectorsPerCluster = 64;
  p.fatCount = 2;
  p.highestCluster = 65535;
  // 256 sectors of 512 bytes hold 65536 two-byte entries, enough for cluster numbers up to 65535.
  p.fatSectors = 256;
  p.mediaDescriptor = 0xF8;  // fixed disk
  out = p;
  return kOk;
}

// The last name may be missing, so a path can be had for a file yet to be made. Every failure, an
// ambiguous name included, gives no path.
std::optional<std::string> HostDirectoryDrive::HostPath(const Components& path) {
  std::string host;
  bool exists;
  if (Resolve(path, true, host, exists) != kOk) return std::nullopt;
  return host;
}

// The root is judged by stat, so a root that is a link to a directory counts; below it a link does
// not.
bool HostDirectoryDrive::IsDirectory(const Components& path) {
  std::string host;
  bool exists;
  struct stat st {};
  return Resolve(path, false, host, exists, &st) == kOk && S_ISDIR(st.st_mode);
}

// Host reads may return less than asked, so the loop runs on until count is reached or the file
// ends. At the end of the file the call succeeds with got at 0.
Status HostFile::Read(void* buffer, uint32_t count, uint32_t& got) {
  uint32_t total = 0;
  while (total < count) {
    ssize_t n = hostio::Calls().read(fd_.get(), static_cast<char*>(buffer) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // An errno without its own mapping, such as EIO, is reported as kReadFault.
      return ErrnoToDos(errno) == kGeneralFailure ? kReadFault : ErrnoToDos(errno);
    }
    if (n == 0) break;
    total += uint32_t(n);
  }
  got = total;
  return kOk;
}

Status HostFile::Write(const void* buffer, uint32_t count, uint32_t& written) {
  if (count == 0) {
    // As in MS-DOS, writing no bytes cuts the file at the current position.
    off_t at = hostio::Calls().lseek(fd_.get(), 0, SEEK_CUR);
    // At position 100 a 300-byte file shrinks to 100 bytes; a position beyond the end makes the
    // file longer instead.
    if (at < 0 || hostio::Calls().ftruncate(fd_.get(), at) != 0) return kWriteFault;
    written = 0;
    return kOk;
  }
  size_t total = 0;
  int err = hostio::WriteAll(fd_.get(), buffer, count, total, hostio::Calls().write);
  // A full disk is not an error to DOS: the write reports fewer bytes.
  if (err != 0 && err != ENOSPC) return ErrnoToDos(err) == kGeneralFailure ? kWriteFault : ErrnoToDos(err);
  // On a full disk the caller learns of it only by comparing: 4096 bytes asked for and 1000 stored
  // still returns kOk, with written at 1000.
  written = uint32_t(total);
  return kOk;
}

Status HostFile::Seek(int64_t offset, int whence, uint32_t& newPosition) {
  // Any whence other than 0 or 1 counts from the end.
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  off_t r = hostio::Calls().lseek(fd_.get(), offset, w);
  if (r < 0) return kSeekError;
  newPosition = uint32_t(r);
  return kOk;
}

// Only remembers the values; a second call before the close replaces the first.
Status HostFile::SetDateTime(uint16_t date, uint16_t time) {
  if (!fd_.IsOpen()) return kInvalidHandle;
  timeSet_ = true;
  date_ = date;
  time_ = time;
  return kOk;
}

// The time is set through the descriptor and so must come before it is closed. A second Close
// gives kInvalidHandle.
Status HostFile::Close() {
  if (!fd_.IsOpen()) return kInvalidHandle;
  if (timeSet_) {
    if (int err = hostio::SetModifiedTime(fd_.get(), DosTimeToHost(date_, time_))) {
      // The descriptor is given up even when the time could not be set, so a failed close does not
      // leave the file open.
      fd_.Reset();
      return ErrnoToDos(err);
    }
  }
  // The host may report a delayed write error only now, so the result is passed on.
  int err = fd_.Close();
  return err == 0 ? kOk : ErrnoToDos(err);
}

}  // namespace znr::dos
