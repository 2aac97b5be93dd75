// Host file descriptors and whole writes, shared by every layer that writes
// to the host: the directory and FAT backends, the terminal, the journal,
// the runner's messages.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace znr::hostio {

// An open host file descriptor, closed when its owner goes. Move-only, so
// that exactly one owner ever closes it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Closes the descriptor now: 0, or the errno of the close.
  int Close();
  // Closes it, ignoring the result.
  void Reset();

 private:
  int fd_ = -1;
};

// The host's write: ::write by default; tests give their own.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);
using PwriteCall = ssize_t (*)(int fd, const void* data, size_t size, off_t offset);

// Writes every byte, again after an interrupted call. 0 when all were
// written, else the errno of the write that failed (a write that takes no
// byte counts as EIO); written: the bytes that were taken either way. Safe
// in a signal handler.
int WriteAll(int fd, const void* data, size_t size, size_t& written, WriteCall call = nullptr);
int WriteAll(int fd, const void* data, size_t size, WriteCall call = nullptr);
// The same at a file offset.
int PwriteAll(int fd, const void* data, size_t size, uint64_t offset, size_t& written, PwriteCall call = nullptr);

// Sets an open file's modification time (seconds since the epoch) and leaves
// its access time as it is. 0, or the errno of the call that failed.
int SetModifiedTime(int fd, long seconds);

// The host file-system calls under the directory backend, the block device
// and the journal, as one table: a test puts its own call in a slot to make it fail,
// take fewer bytes or be interrupted, and puts the host's back with
// ResetFileCalls.
struct FileCalls {
  ssize_t (*read)(int fd, void* data, size_t size);
  ssize_t (*write)(int fd, const void* data, size_t size);
  ssize_t (*pread)(int fd, void* data, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  int (*fdatasync)(int fd);
  ssize_t (*lgetxattr)(const char* path, const char* name, void* value, size_t size);
  int (*lsetxattr)(const char* path, const char* name, const void* value, size_t size, int flags);
  // The close of Fd::Close, whose result tells whether what was written
  // has been taken. One put in by a test closes the descriptor too, as the
  // host's does even when it reports an error.
  int (*close)(int fd);
};
FileCalls& Calls();
void ResetFileCalls();

}  // namespace znr::hostio
