// The host calls of ZNR and its companions, as one table (FileCalls), with
// host file descriptors and whole writes on top: every layer that touches a
// host file, directory or mapping goes through here. This header brings the
// host's types and flags with it (struct stat, DIR, O_*, S_*, PROT_*, LOCK_*),
// so a user includes no host header of its own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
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

// A write call for WriteAll and PwriteAll: the table's by default; tests
// give their own.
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

// The host calls, as one table: a test puts its own call in a slot to make
// it fail, take fewer bytes or be interrupted, a test build's fault, trace
// or count layer wraps a slot, and ResetFileCalls puts the host's back.
// Each slot answers as the host call of its name does (-1 and errno on a
// failure).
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

  // Opens and descriptor state. open takes the mode always (0 when no file
  // is made); fcntl only the commands with an int argument.
  int (*open)(const char* path, int flags, mode_t mode);
  int (*fcntl)(int fd, int command, int argument);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t size);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* out);
  int (*fchmod)(int fd, mode_t mode);
  int (*flock)(int fd, int operation);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  ssize_t (*copy_file_range)(int in, off_t* inAt, int out, off_t* outAt, size_t size, unsigned flags);
  // Names.
  int (*stat)(const char* path, struct stat* out);
  int (*lstat)(const char* path, struct stat* out);
  int (*statvfs)(const char* path, struct statvfs* out);
  int (*fchmodat)(int dirFd, const char* path, mode_t mode, int flags);
  ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  ssize_t (*readlink)(const char* path, char* out, size_t size);
  int (*access)(const char* path, int mode);
  int (*mkstemp)(char* pattern);
  int (*mkostemp)(char* pattern, int flags);
  char* (*mkdtemp)(char* pattern);
  char* (*getcwd)(char* out, size_t size);
  mode_t (*umask)(mode_t mask);
  // Directory reads.
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  // Memory: anonymous files and mappings.
  int (*memfd_create)(const char* name, unsigned flags);
  void* (*mmap)(void* at, size_t size, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* at, size_t size);
  // Device requests with a pointer argument.
  int (*ioctl)(int fd, unsigned long request, void* argument);
};
FileCalls& Calls();
void ResetFileCalls();

// The modes of the access slot.
inline constexpr int kMayRead = 4, kMayWrite = 2, kMayExecute = 1;

// Makes the entries of a directory (a new, renamed or erased file) durable:
// 0, or the errno of the open or the sync.
int SyncDirectory(const std::string& dir);
// The current directory ("" when the host cannot tell).
std::string CurrentDirectory();

}  // namespace znr::hostio
