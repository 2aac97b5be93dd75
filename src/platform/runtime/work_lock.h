// Locks on host directories that the kernel drops when the process ends, so
// a killed run never leaves one behind: one run of ZNR per work directory
// (the host directory of its work files), and one sort at a time in a
// directory where sorts keep their work files.
#pragma once

#include <string>

namespace znr::rt {

enum class LockOutcome {
  kTaken,          // this process holds the lock now
  kHeldElsewhere,  // another process holds it
  kUnavailable,    // the directory cannot be opened or locked (why says it)
};

// Takes the run's lock on its work directory, kept until the process ends.
// Child programs do not inherit it.
LockOutcome LockWorkDirectory(const std::string& hostDirectory, std::string& why);
// Gives the work directory's lock back (tests).
void UnlockWorkDirectory();

// Whether the host directory is the one whose lock this run holds.
bool IsLockedWorkDirectory(const std::string& hostDirectory);

// A lock on a directory for the time of one sort; a directory that is the
// run's locked work directory counts as taken (this run owns it already).
// The destructor gives it back.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  // With wait, waits while another process holds it.
  LockOutcome Take(const std::string& hostDirectory, bool wait, std::string& why);

 private:
  int fd_ = -1;
};

}  // namespace znr::rt
