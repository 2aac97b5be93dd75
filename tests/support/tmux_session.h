// A real terminal for end-to-end tests: a detached tmux session of a given
// size on a private server socket, driven with send-keys and read back
// with capture-pane.
#pragma once

#include <chrono>
#include <map>
#include <string>

namespace znr::test {

bool TmuxAvailable();

class TmuxSession {
 public:
  // Starts `command` (run by /bin/sh) in a terminal of cols x rows with the
  // given environment added. The shell stays after the command ends, so the
  // last screen and the prompt below it can be read.
  TmuxSession(const std::string& command, int cols = 80, int rows = 25,
              const std::map<std::string, std::string>& env = {}, const std::string& workdir = "");
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // tmux key names ("Enter", "Escape", "Up", "F12") or literal text.
  void SendKeys(const std::string& keys);
  void SendLiteral(const std::string& text);
  // The visible screen as text, one line per row (trailing blanks trimmed).
  std::string Capture() const;
  // The screen with SGR escape sequences (capture-pane -e).
  std::string CaptureWithAttributes() const;
  // Waits until the screen contains the text; false after the timeout.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the command has ended (the pane shows the shell's marker).
  bool WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Line of the screen (1-based), trimmed.
  std::string Line(int row) const;
  // Exit code of the command, once it has ended (-1 before).
  int ExitCode() const;
  // Process id of the command's shell child (the program), 0 if unknown.
  int ProgramPid() const;
  // Process id of the shell's child with this command name (the program in
  // a pipeline), 0 if none.
  int ChildPid(const std::string& name) const;
  // The pane's title as the program set it (OSC 2).
  std::string Title() const;
  // The pane's terminal device (/dev/pts/N).
  std::string PaneTty() const;
  const std::string& socket() const { return socket_; }

 private:
  std::string Tmux(const std::string& args) const;
  std::string socket_;
  std::string statusFile_;
  std::string pidFile_;
};

}  // namespace znr::test
