/*
 * Locks a directory with flock on an open descriptor of the directory itself, so closing that
 * descriptor is what gives the lock back. The run's own lock lives in one process-wide descriptor,
 * and DirectoryLock compares its directory with that one before it opens anything.
 */
#include "platform/runtime/work_lock.h"
#include "platform/hostio/host_io.h"


#include <cerrno>
#include <cstring>

namespace znr::rt {
namespace {
int workDirectoryFd = -1;

int OpenDirectory(const std::string& dir, std::string& why) {
  // Close-on-exec matters: a child program that kept a copy of the descriptor would keep the lock
  // alive after this process ended.
  int fd = hostio::Calls().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) why = dir + ": " + std::strerror(errno);
  return fd;
}

// An exclusive flock on the directory itself: no lock file to leave behind.
LockOutcome Flock(int fd, bool wait, const std::string& dir, std::string& why) {
  for (;;) {
    if (hostio::Calls().flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return LockOutcome::kTaken;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockOutcome::kHeldElsewhere;
    why = dir + ": cannot be locked: " + std::strerror(errno);
    return LockOutcome::kUnavailable;
  }
}

// Device and inode decide, so another spelling of the path still matches; a descriptor of -1
// matches nothing.
bool SameDirectory(int fd, const std::string& dir) {
  struct stat a {}, b {};
  return fd >= 0 && hostio::Calls().fstat(fd, &a) == 0 && hostio::Calls().stat(dir.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}
}  // namespace

LockOutcome LockWorkDirectory(const std::string& hostDirectory, std::string& why) {
  UnlockWorkDirectory();
  int fd = OpenDirectory(hostDirectory, why);
  if (fd < 0) return LockOutcome::kUnavailable;
  LockOutcome outcome = Flock(fd, false, hostDirectory, why);
  if (outcome != LockOutcome::kTaken) {
    hostio::Calls().close(fd);
    return outcome;
  }
  workDirectoryFd = fd;
  return outcome;
}

void UnlockWorkDirectory() {
  if (workDirectoryFd >= 0) hostio::Calls().close(workDirectoryFd);
  workDirectoryFd = -1;
}

bool IsLockedWorkDirectory(const std::string& hostDirectory) { return SameDirectory(workDirectoryFd, hostDirectory); }

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) hostio::Calls().close(fd_);
}

LockOutcome DirectoryLock::Take(const std::string& hostDirectory, bool wait, std::string& why) {
  // flock treats a second open of the same directory as another owner, so without this test the
  // run would be refused by its own lock, or with wait block on it.
  if (IsLockedWorkDirectory(hostDirectory)) return LockOutcome::kTaken;
  if (fd_ < 0) fd_ = OpenDirectory(hostDirectory, why);
  if (fd_ < 0) return LockOutcome::kUnavailable;
  return Flock(fd_, wait, hostDirectory, why);
}

}  // namespace znr::rt
