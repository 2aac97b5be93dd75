// Locks on host directories: one run per work directory, one sort at a time
// in a sort's work place, and every lock gone with the process that held it.
#include "platform/runtime/work_lock.h"

#include <unistd.h>

#include "child_wait.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Runs body in a child process, which holds what it took until the pipe
// it was given is closed; returns once the body has run.
struct Holder {
  pid_t pid = -1;
  int release = -1;
  template <typename Body>
  explicit Holder(Body body) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);
      body();
      char b = 1;
      if (write(ready[1], &b, 1) != 1) _exit(2);
      (void)!read(hold[0], &b, 1);
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char b;
    (void)!read(ready[0], &b, 1);
    close(ready[0]);
    release = hold[1];
  }
  void End() {
    close(release);
    int status = 0;
    EXPECT_TRUE(WaitForChild(pid, status)) << "the other run did not end";
  }
};

TEST(WorkLockTest, OneRunPerWorkDirectoryAndTheLockEndsWithItsProcess) {
  TempDir dir;
  std::string why;
  Holder other([&] {
    std::string w;
    if (rt::LockWorkDirectory(dir.path(), w) != rt::LockOutcome::kTaken) _exit(3);
  });
  EXPECT_EQ(rt::LockWorkDirectory(dir.path(), why), rt::LockOutcome::kHeldElsewhere);
  EXPECT_FALSE(rt::IsLockedWorkDirectory(dir.path()));
  other.End();
  EXPECT_EQ(rt::LockWorkDirectory(dir.path(), why), rt::LockOutcome::kTaken);
  EXPECT_TRUE(rt::IsLockedWorkDirectory(dir.path()));
  rt::UnlockWorkDirectory();
  EXPECT_EQ(rt::LockWorkDirectory(dir.path() + "/missing", why), rt::LockOutcome::kUnavailable);
  EXPECT_NE(why.find("missing"), std::string::npos) << why;
}

TEST(WorkLockTest, SortPlaceLockHeldElsewhereAndTheRunsOwnDirectory) {
  TempDir work, place;
  std::string why;
  ASSERT_EQ(rt::LockWorkDirectory(work.path(), why), rt::LockOutcome::kTaken);
  {
    // The run's own work directory counts as taken: the run owns it.
    rt::DirectoryLock own;
    EXPECT_EQ(own.Take(work.path(), false, why), rt::LockOutcome::kTaken);
  }
  Holder other([&] {
    static rt::DirectoryLock held;  // kept until the child ends
    std::string w;
    if (held.Take(place.path(), false, w) != rt::LockOutcome::kTaken) _exit(3);
  });
  {
    rt::DirectoryLock mine;
    EXPECT_EQ(mine.Take(place.path(), false, why), rt::LockOutcome::kHeldElsewhere);
  }
  other.End();
  {
    rt::DirectoryLock mine;
    EXPECT_EQ(mine.Take(place.path(), true, why), rt::LockOutcome::kTaken);
    // Given back at the end of its scope.
  }
  rt::DirectoryLock again;
  EXPECT_EQ(again.Take(place.path(), false, why), rt::LockOutcome::kTaken);
  rt::UnlockWorkDirectory();
}

}  // namespace
}  // namespace znr::test
