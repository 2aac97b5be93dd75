/*
 * Holds the process-wide table of host calls and the helpers built on it. Calls() hands out the
 * changeable copy, so a slot replaced there affects later calls through the table, including those
 * of Fd, WriteAll and SyncDirectory; kHostCalls stays untouched for ResetFileCalls. The helpers
 * that return an int give 0 or an errno value, not -1.
 */
#include "platform/hostio/host_io.h"

#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace znr::hostio {
static_assert(kMayRead == R_OK && kMayWrite == W_OK && kMayExecute == X_OK);

namespace {
// open, fcntl and ioctl take variable arguments, so they need wrappers with the fixed signatures
// of their slots.
int HostOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int HostFcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int HostStatvfs(const char* path, struct statvfs* out) { return ::statvfs(path, out); }
int HostIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

const FileCalls kHostCalls = {
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .fdatasync = ::fdatasync,
    .lgetxattr = ::lgetxattr,
    .lsetxattr = ::lsetxattr,
    .close = ::close,
    .open = HostOpen,
    .fcntl = HostFcntl,
    .lseek = ::lseek,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .fstat = ::fstat,
    .fchmod = ::fchmod,
    .flock = ::flock,
    .fgetxattr = ::fgetxattr,
    .fsetxattr = ::fsetxattr,
    .copy_file_range = ::copy_file_range,
    .stat = ::stat,
    .lstat = ::lstat,
    .statvfs = HostStatvfs,
    .fchmodat = ::fchmodat,
    .getxattr = ::getxattr,
    .rename = ::rename,
    .unlink = ::unlink,
    .mkdir = ::mkdir,
    .rmdir = ::rmdir,
    .readlink = ::readlink,
    .access = ::access,
    .mkstemp = ::mkstemp,
    .mkostemp = ::mkostemp,
    .mkdtemp = ::mkdtemp,
    .getcwd = ::getcwd,
    .umask = ::umask,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .memfd_create = ::memfd_create,
    .mmap = ::mmap,
    .munmap = ::munmap,
    .ioctl = HostIoctl,
};
FileCalls calls = kHostCalls;
}  // namespace

int SyncDirectory(const std::string& dir) {
  Fd fd(calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd.IsOpen()) return errno;
  // The result is taken before fd goes out of scope, so its close cannot change the errno
  // returned.
  return calls.fdatasync(fd.get()) == 0 ? 0 : errno;
}

std::string CurrentDirectory() {
  char buffer[4096];
  return calls.getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

FileCalls& Calls() { return calls; }
void ResetFileCalls() { calls = kHostCalls; }

int Fd::Close() {
  if (fd_ < 0) return EBADF;
  // The member becomes -1 before the close, so a failed close is not tried again; the number may
  // by then belong to another file.
  int r = calls.close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

void Fd::Reset() {
  if (fd_ >= 0) calls.close(std::exchange(fd_, -1));
}

int WriteAll(int fd, const void* data, size_t size, size_t& written, WriteCall call) {
  const char* p = static_cast<const char*>(data);
  written = 0;
  while (written < size) {
    // A short write goes on where it stopped: with 60 of 100 bytes taken, the next call gets the
    // remaining 40 from p + 60. Without a given call, the table's slot is used, so a wrapper put
    // there sees each piece.
    ssize_t n = (call ? call : calls.write)(fd, p + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // Going on after a write that takes nothing could repeat the same call without end.
    if (n == 0) return EIO;
    written += size_t(n);
  }
  return 0;
}

int WriteAll(int fd, const void* data, size_t size, WriteCall call) {
  size_t written = 0;
  return WriteAll(fd, data, size, written, call);
}

int PwriteAll(int fd, const void* data, size_t size, uint64_t offset, size_t& written, PwriteCall call) {
  const char* p = static_cast<const char*>(data);
  written = 0;
  while (written < size) {
    // Worked out anew for each piece, since pwrite does not move the file position.
    off_t at = off_t(offset + written);
    ssize_t n = (call ? call : calls.pwrite)(fd, p + written, size - written, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    written += size_t(n);
  }
  return 0;
}

int SetModifiedTime(int fd, long seconds) {
  // The time-stamp type that stat reports and futimens takes.
  using Stamp = decltype(std::declval<struct stat>().st_mtim);
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
  // modification time, with no fraction of a second.
  Stamp times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  return ::futimens(fd, times) == 0 ? 0 : errno;
}

}  // namespace znr::hostio
