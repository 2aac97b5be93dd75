#include "platform/terminal/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "platform/terminal/tty.h"

namespace znr::platform {
namespace {
std::atomic<UndoStack*> emergencyUndo{nullptr};
volatile sig_atomic_t childRunning = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
int wakePipe[2] = {-1, -1};
bool installed = false;
EndingSignalHook endingHook = nullptr;
volatile sig_atomic_t endingExitCode = -1;
// The file to erase: written only while eraseSet is 0, so the handler never
// sees half a path.
char erasePath[PATH_MAX];
volatile sig_atomic_t eraseSet = 0;

// Puts the default action back for sig and unblocks it, so that raising it
// again from its own handler takes that action. Safe in a signal handler.
void DefaultAndUnblock(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void OnEndingSignal(int sig) {
  // Ctrl-C or Ctrl-\ meant for the child program in the foreground.
  if ((sig == SIGINT || sig == SIGQUIT) && childRunning) return;
  if (EndingSignalHook hook = endingHook) {
    endingHook = nullptr;
    hook(sig);
  }
  if (UndoStack* undo = emergencyUndo.exchange(nullptr)) undo->Unwind(true);
  if (eraseSet) {
    eraseSet = 0;
    ::unlink(erasePath);
  }
  if (endingExitCode >= 0) _exit(endingExitCode);
  DefaultAndUnblock(sig);
  raise(sig);
  _exit(128 + sig);
}

void Wake() {
  if (wakePipe[1] >= 0) {
    char b = 1;
    ssize_t n = ::write(wakePipe[1], &b, 1);
    (void)n;
  }
}

void OnResize(int) {
  int saved = errno;
  resized = 1;
  Wake();
  errno = saved;
}

void OnContinue(int) {
  int saved = errno;
  continued = 1;
  Wake();
  errno = saved;
}

struct sigaction HandlerFor(void (*handler)(int)) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT}) sigaddset(&sa.sa_mask, s);
  // Interrupted file operations carry on: only poll() sees the signal.
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = handler;
  return sa;
}

// A stop asked from outside (kill -TSTP; Ctrl-Z is a key in raw mode): the
// terminal is left as it was found while the process is stopped, and the
// console takes it again on SIGCONT. The undo steps are replayed, not
// unwound, so they still hold what the next stop or the end needs.
void OnStop(int sig) {
  int saved = errno;
  if (!childRunning)
    if (UndoStack* undo = emergencyUndo.load()) undo->Replay();
  DefaultAndUnblock(sig);
  raise(sig);  // stops here until continued
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  struct sigaction again = HandlerFor(OnStop);
  sigaction(sig, &again, nullptr);
  // The console takes the terminal again, also when the stop did not happen
  // (a process group without a shell to continue it ignores SIGTSTP).
  continued = 1;
  Wake();
  errno = saved;
}
}  // namespace

void InstallTerminalSignalHandlers() {
  if (installed) return;
  installed = true;
  if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  struct sigaction sa = HandlerFor(OnEndingSignal);
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    // A signal ignored by whoever started ZNR (nohup) stays ignored.
    struct sigaction old {};
    sigaction(s, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(s, &sa, nullptr);
  }
  struct sigaction old {};
  sigaction(SIGTSTP, nullptr, &old);
  if (old.sa_handler != SIG_IGN) {
    sa = HandlerFor(OnStop);
    sigaction(SIGTSTP, &sa, nullptr);
  }
  sa = HandlerFor(OnResize);
  sigaction(SIGWINCH, &sa, nullptr);
  sa = HandlerFor(OnContinue);
  sigaction(SIGCONT, &sa, nullptr);
}

void SetEmergencyErase(const char* hostPath) {
  eraseSet = 0;
  if (!hostPath || !*hostPath || std::strlen(hostPath) >= sizeof erasePath) return;
  std::memcpy(erasePath, hostPath, std::strlen(hostPath) + 1);
  eraseSet = 1;
}

void SetEndingSignalHook(EndingSignalHook hook) { endingHook = hook; }
void SetEndingSignalExitCode(int code) { endingExitCode = code; }

void SetEmergencyUndo(UndoStack* undo) { emergencyUndo.store(undo); }
UndoStack* EmergencyUndo() { return emergencyUndo.load(); }
void SetChildRunning(bool running) { childRunning = running ? 1 : 0; }
int SignalWakeFd() { return wakePipe[0]; }

namespace {
bool TakeFlag(volatile sig_atomic_t& flag) {
  if (wakePipe[0] >= 0) {
    char buf[64];
    while (::read(wakePipe[0], buf, sizeof buf) > 0) {
    }
  }
  if (!flag) return false;
  flag = 0;
  return true;
}
}  // namespace

bool TakeResize() { return TakeFlag(resized); }
bool TakeContinue() { return TakeFlag(continued); }

}  // namespace znr::platform
