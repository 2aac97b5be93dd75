#include "platform/hostio/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/hostio/host_io.h"

namespace znr::host {
namespace {
// How the last child ended, in the form of DOS function 4Dh.
uint16_t lastReturnCode = 0;

// The signal handling the program found when it was loaded, which the child
// gets back (as a DOS child gets the interrupt vectors of the system's start).
struct StartupSignals {
  sigset_t ignored;
  sigset_t mask;
  StartupSignals() {
    sigemptyset(&ignored);
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int sig = 1; sig < 32; ++sig) {
      struct sigaction sa {};
      if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) sigaddset(&ignored, sig);
    }
  }
};
const StartupSignals startupSignals;

struct sigaction savedInterrupt {}, savedQuit {};
bool breakIgnored = false;

// The argument and environment vectors posix_spawn takes, pointing into child.
struct SpawnVectors {
  std::vector<char*> argv, envp;
  explicit SpawnVectors(const ChildProgram& child) {
    argv.push_back(const_cast<char*>(child.path.c_str()));
    for (const auto& a : child.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : child.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
};

}  // namespace

size_t PageSize() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

bool ReleaseImagePages(uint8_t* start, size_t length) {
  if (madvise(start, length, MADV_DONTNEED) != 0) return false;
  return mprotect(start, length, PROT_NONE) == 0;
}

bool RestoreImagePages(uint8_t* start, size_t length) {
  if (mprotect(start, length, PROT_READ | PROT_WRITE) != 0) return false;
  // The image comes back into fresh pages; in huge pages that costs a few
  // faults instead of one per 4 KB. Only a hint: the host may say no.
  madvise(start, length, MADV_HUGEPAGE);
  return true;
}

void IgnoreBreak() {
  if (breakIgnored) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &savedInterrupt);
  sigaction(SIGQUIT, &ignore, &savedQuit);
  breakIgnored = true;
}

void RestoreBreak() {
  if (!breakIgnored) return;
  sigaction(SIGINT, &savedInterrupt, nullptr);
  sigaction(SIGQUIT, &savedQuit, nullptr);
  breakIgnored = false;
}

uint16_t RunChild(const ChildProgram& child) {
  lastReturnCode = 0;
  SpawnVectors vectors(child);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t toDefault;
  sigemptyset(&toDefault);
  for (int sig = 1; sig < 32; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || sig == SIGINT || sig == SIGQUIT) continue;
    if (!sigismember(&startupSignals.ignored, sig)) sigaddset(&toDefault, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &toDefault);
  posix_spawnattr_setsigmask(&attr, &startupSignals.mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!child.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, child.workingDirectory.c_str());

  pid_t pid = -1;
  int err = posix_spawn(&pid, child.path.c_str(), &actions, &attr, vectors.argv.data(), vectors.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    switch (err) {
      case ENOMEM: return 8;
      case E2BIG: return 10;
      default: return 11;
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) lastReturnCode = uint16_t(WEXITSTATUS(status) & 0xFF);
  else if (WIFSIGNALED(status)) lastReturnCode = uint16_t(0x100 | (WTERMSIG(status) & 0xFF));
  return 0;
}

namespace {

// Starts a helper program: every signal at its default and none blocked,
// in the child's working directory, with the descriptors the actions give
// (taken and destroyed here); in a process group of its own when asked.
// 0, or the error of the spawn.
int SpawnHelper(const ChildProgram& child, posix_spawn_file_actions_t& actions, bool ownGroup, pid_t& pid) {
  SpawnVectors vectors(child);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t toDefault;
  sigfillset(&toDefault);
  posix_spawnattr_setsigdefault(&attr, &toDefault);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  if (!child.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, child.workingDirectory.c_str());
  pid = -1;
  int err = posix_spawn(&pid, child.path.c_str(), &actions, &attr, vectors.argv.data(), vectors.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return err;
}

// The DOS error for a program that could not be started.
uint16_t SpawnError(int err) { return err == ENOMEM ? 8 : err == E2BIG ? 10 : 11; }

}  // namespace

HelperRun RunHelper(const ChildProgram& child, const std::string& outputFile, unsigned limitSeconds) {
  HelperRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (int err = SpawnHelper(child, actions, false, pid)) {
    run.error = SpawnError(err);
    return run;
  }
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return run;
    if (!run.killed && std::chrono::steady_clock::now() - start >= std::chrono::seconds(limitSeconds)) {
      kill(pid, SIGKILL);
      run.killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && !run.killed) {
    run.exited = true;
    run.exitCode = WEXITSTATUS(status);
  }
  return run;
}
uint16_t StartKeptHelper(const ChildProgram& child, int errorFd, KeptHelper& helper) {
  StopKeptHelper(helper);
  int pair[2];
  // Close-on-exec, so that no other child holds the socket open.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 11;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
  // A process group of its own: the terminal's Ctrl-C, meant for ZNR,
  // never reaches a helper that stays between calls.
  pid_t pid = -1;
  int err = SpawnHelper(child, actions, true, pid);
  ::close(pair[1]);
  if (err != 0) {
    ::close(pair[0]);
    return SpawnError(err);
  }
  helper.pid = pid;
  helper.socket = pair[0];
  helper.pending.clear();
  return 0;
}

bool KeptHelperRunning(const KeptHelper& helper) { return helper.pid > 0 && helper.socket >= 0; }

HelperAnswer AskKeptHelper(KeptHelper& helper, const std::string& line, unsigned limitSeconds, std::string& answer) {
  if (!KeptHelperRunning(helper)) return HelperAnswer::kEnded;
  const std::string text = line + "\n";
  size_t sent = 0;
  while (sent < text.size()) {
    // No SIGPIPE when the helper has gone: that shows as an error here.
    ssize_t n = ::send(helper.socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HelperAnswer::kEnded;
    sent += size_t(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
  for (;;) {
    size_t end = helper.pending.find('\n');
    if (end != std::string::npos) {
      answer = helper.pending.substr(0, end);
      helper.pending.erase(0, end + 1);
      return HelperAnswer::kAnswered;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return HelperAnswer::kTimedOut;
    pollfd p{helper.socket, POLLIN, 0};
    int ready = ::poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return HelperAnswer::kEnded;
    if (ready <= 0) continue;
    char buffer[512];
    ssize_t got = ::recv(helper.socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return HelperAnswer::kEnded;
    helper.pending.append(buffer, size_t(got));
  }
}

void StopKeptHelper(KeptHelper& helper) {
  if (helper.socket >= 0) ::close(helper.socket);
  helper.socket = -1;
  if (helper.pid > 0) {
    // It ends by itself once its input is gone; a helper that does not is killed.
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      pid_t done = waitpid(helper.pid, &status, WNOHANG);
      gone = done == helper.pid || (done < 0 && errno != EINTR);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone) {
      kill(helper.pid, SIGKILL);
      while (waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  helper.pid = -1;
  helper.pending.clear();
}

uint16_t ChildReturnCode() { return lastReturnCode; }
void SetChildReturnCode(uint16_t code) { lastReturnCode = code; }

void WriteStandardError(std::string_view text) { hostio::WriteAll(2, text.data(), text.size()); }

}  // namespace znr::host
