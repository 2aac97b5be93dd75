/*
 * Both waits fix a steady-clock deadline on entry, so interrupted calls cannot stretch the limit;
 * one polls waitpid with growing pauses, the other sleeps in poll.
 */
#include "child_wait.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace znr::test {

bool WaitForChild(pid_t pid, int& status, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    // Tested after waitpid, so a child that has already ended counts even with a zero limit.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(pause);
    // Pauses double from 200 microseconds up to 6.4 ms and stay there.
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
}

bool ReadByteWithin(int fd, char& b, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, int(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A closed pipe does not end here: poll reports the hangup and read then returns 0.
    if (n <= 0) return false;
    const ssize_t got = read(fd, &b, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1;
  }
}

}  // namespace znr::test
