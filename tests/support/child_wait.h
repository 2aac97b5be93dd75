// Bounded waits on a test's child process, so that a fault in the code under
// test (a raw mode not taken, a signal not acted on) shows as a failure of
// the test, never as a test program that hangs.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace znr::test {

// Long enough for a loaded two-core machine, short against the test's own
// time limit.
inline constexpr std::chrono::milliseconds kChildLimit{20000};

// Waits for the child pid to end, at most limit. A child still running then
// is killed (SIGKILL) and reaped, and the answer is false; status is the
// child's end either way.
bool WaitForChild(pid_t pid, int& status, std::chrono::milliseconds limit = kChildLimit);

// Reads one byte (a child's "ready", or what it read) from fd within limit;
// false at the limit, or when every writer closed without writing.
bool ReadByteWithin(int fd, char& b, std::chrono::milliseconds limit = kChildLimit);

}  // namespace znr::test
