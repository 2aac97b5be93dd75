#include "platform/hostio/host_io.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace znr::hostio {
namespace {
const FileCalls kHostCalls = {::read, ::write, ::pread, ::pwrite, ::fdatasync, ::lgetxattr, ::lsetxattr, ::close};
FileCalls calls = kHostCalls;
}  // namespace

FileCalls& Calls() { return calls; }
void ResetFileCalls() { calls = kHostCalls; }

int Fd::Close() {
  if (fd_ < 0) return EBADF;
  int r = calls.close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

void Fd::Reset() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

int WriteAll(int fd, const void* data, size_t size, size_t& written, WriteCall call) {
  const char* p = static_cast<const char*>(data);
  written = 0;
  while (written < size) {
    ssize_t n = call ? call(fd, p + written, size - written) : ::write(fd, p + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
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
    off_t at = off_t(offset + written);
    ssize_t n = call ? call(fd, p + written, size - written, at) : ::pwrite(fd, p + written, size - written, at);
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
  Stamp times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  return ::futimens(fd, times) == 0 ? 0 : errno;
}

}  // namespace znr::hostio
