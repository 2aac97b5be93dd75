/*
 * Runs a command under a shell inside a tmux server of its own; keys and screen reads then go
 * through short-lived tmux processes that find this server by socket_. The shell leaves two files:
 * its pid, written before the command starts, and the command's exit status, written after it
 * ends. The exit and pid queries work from these files, the others from tmux. Output arrives
 * asynchronously, so a test sends keys, waits with WaitFor or WaitForExit, and only then reads the
 * screen or the status.
 */
#include "tmux_session.h"

#include "test_env.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace znr::test {
namespace {
std::string RunCapture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

bool TmuxAvailable() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TmuxSession::TmuxSession(const std::string& command, int cols, int rows,
                         const std::map<std::string, std::string>& env, const std::string& workdir) {
  static int counter = 0;
  // The pid separates test processes running at once, the counter the sessions within one: the
  // second session of process 4711 gets "4711-2".
  std::string id = std::to_string(getpid()) + "-" + std::to_string(++counter);
  socket_ = "znr-test-" + id;
  statusFile_ = "/tmp/znr-tmux-status-" + id;
  pidFile_ = "/tmp/znr-tmux-pid-" + id;
  // A leftover status file from an earlier process with the same pid would make WaitForExit return
  // at once.
  std::remove(statusFile_.c_str());
  std::remove(pidFile_.c_str());
  std::string exports = "export LANG=C.UTF-8 TERM=xterm-256color PS1='$ '; ";
  for (auto& [k, v] : env) exports += "export " + k + "=" + ShellQuote(v) + "; ";
  if (!workdir.empty()) exports += "cd " + ShellQuote(workdir) + "; ";
  // The program runs as a child of the shell; its pid and exit status go to
  // files, then the shell waits so the last screen stays.
  std::string script = exports + "echo $$ > " + ShellQuote(pidFile_) + "; " + command + "; echo $? > " +
                       ShellQuote(statusFile_) + "; exec sh -c 'while :; do sleep 3600; done'";
  // Two layers of quoting, one for each shell that unpacks the line: the one std::system starts,
  // and the one tmux starts for its window command. -f /dev/null keeps the user's tmux
  // configuration out of the test.
  std::string cmd = "tmux -L " + socket_ + " -f /dev/null new-session -d -x " + std::to_string(cols) + " -y " +
                    std::to_string(rows) + " " + ShellQuote("sh -c " + ShellQuote(script));
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "tmux session did not start\n");
  // The status bar takes a row from the pane, so it goes first and the window is then set to the
  // full size.
  std::system(("tmux -L " + socket_ + " set-option -g status off >/dev/null 2>&1").c_str());
  std::system(("tmux -L " + socket_ + " resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
               " >/dev/null 2>&1").c_str());
}

TmuxSession::~TmuxSession() {
  // The session is detached and its shell loops forever, so nothing else would end it.
  std::system(("tmux -L " + socket_ + " kill-server >/dev/null 2>&1").c_str());
  std::remove(statusFile_.c_str());
  std::remove(pidFile_.c_str());
}

std::string TmuxSession::Tmux(const std::string& args) const {
  return RunCapture("tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

// The keys are left unquoted on purpose of splitting: "Up Up Enter" reaches tmux as three keys.
void TmuxSession::SendKeys(const std::string& keys) { Tmux("send-keys -t 0 " + keys); }
void TmuxSession::SendLiteral(const std::string& text) { Tmux("send-keys -t 0 -l " + ShellQuote(text)); }

std::string TmuxSession::Capture() const { return Tmux("capture-pane -p -t 0"); }
std::string TmuxSession::CaptureWithAttributes() const { return Tmux("capture-pane -p -e -t 0"); }

bool TmuxSession::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  // Polls about every 50 ms; a timeout of zero returns false without looking at the screen.
  while (std::chrono::steady_clock::now() < end) {
    if (Capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TmuxSession::WaitForExit(std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // The shell's redirection creates the file before echo fills it, so existence alone does not
    // mean that the status is there.
    if (access(statusFile_.c_str(), R_OK) == 0 && !ReadFile(statusFile_).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string TmuxSession::Line(int row) const {
  std::string screen = Capture();
  std::istringstream in(screen);
  std::string line;
  // A row below 1 or past the last line matches nothing and gives "".
  for (int r = 1; std::getline(in, line); ++r)
    if (r == row) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      return line;
    }
  return "";
}

int TmuxSession::ExitCode() const {
  std::string s = ReadFile(statusFile_);
  return s.empty() ? -1 : std::atoi(s.c_str());
}

int TmuxSession::ProgramPid() const {
  // The program is the only child of the shell whose pid is in the file.
  std::string shell = ReadFile(pidFile_);
  if (shell.empty()) return 0;
  // Going through atoi drops the newline that echo wrote, which would otherwise cut the command in
  // two before the pipe. With no child the output is empty and the result 0.
  std::string kids = RunCapture("pgrep -P " + std::to_string(std::atoi(shell.c_str())) + " | head -1");
  return std::atoi(kids.c_str());
}

int TmuxSession::ChildPid(const std::string& name) const {
  std::string shell = ReadFile(pidFile_);
  if (shell.empty()) return 0;
  std::istringstream kids(RunCapture("pgrep -P " + std::to_string(std::atoi(shell.c_str()))));
  for (std::string pid; kids >> pid;) {
    // Linux cuts comm to 15 characters, so a longer name never matches.
    std::string comm = ReadFile("/proc/" + pid + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return std::atoi(pid.c_str());
  }
  return 0;
}

std::string TmuxSession::Title() const {
  std::string title = Tmux("display-message -p -t 0 '#{pane_title}'");
  // Only the line end that tmux adds is dropped; blanks at the end of the title stay.
  if (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

std::string TmuxSession::PaneTty() const {
  std::string tty = Tmux("display-message -p -t 0 '#{pane_tty}'");
  while (!tty.empty() && (tty.back() == '\n' || tty.back() == ' ')) tty.pop_back();
  return tty;
}

}  // namespace znr::test
