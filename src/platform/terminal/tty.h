// The host terminal: what it can show, its modes and size, and the undo
// steps that give it back as it was found.
#pragma once

#include <termios.h>

#include <chrono>
#include <csignal>
#include <string>
#include <string_view>

#include "platform/runtime/host_settings.h"
#include "platform/terminal/renderer.h"

namespace znr::platform {

// What the terminal named by TERM and the locale can do, from a small table
// of terminal names (no terminal database is read).
struct TerminalProfile {
  TerminalCapabilities caps;
  bool titles = false;  // understands OSC 2 (window title) and the title stack
  std::chrono::milliseconds escDelay = rt::kDefaultEscDelay;
};

// 16 for terminals known to show SGR 90-97 (names with 16color, 88color or
// 256color, direct-colour names, and a few emulators by name); 8 for the
// rest (xterm, screen, tmux, linux, rxvt, vt100, ansi, unknown names), whose
// terminal descriptions give 8 colours or none.
int ColoursForTerm(std::string_view term);
bool TitlesForTerm(std::string_view term);
// The locale that decides the character set: LC_ALL, else LC_CTYPE, else
// LANG (the first that is set and not empty).
bool LocaleIsUtf8(std::string_view locale);
TerminalProfile ProfileFor(std::string_view term, std::string_view locale, std::chrono::milliseconds escDelay);
// From TERM, the locale and ESCDELAY of the host settings.
TerminalProfile ProfileFor(const rt::HostSettings& host);

// The terminal's size in rows and columns; false when it cannot be read.
bool QueryWindowSize(int fd, int& rows, int& cols);
// termios of raw mode: no echo, no line editing, no signals from keys (Ctrl-C
// is key 3), no flow control, no output processing, 8-bit bytes.
termios RawMode(const termios& original);
// Raw input only, output processing kept: for a terminal that gives keys
// while the program's output goes elsewhere (its notices still end lines
// properly on the terminal).
termios RawInputMode(const termios& original);

// The signals that end or stop the process with an emergency restore, and
// SIGWINCH and SIGCONT:
// blocked while the undo steps change, so a handler never sees half a step.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

// A stack of steps that undo the terminal set-up, newest first. The steps
// hold ready-made data, and unwinding uses only write() and tcsetattr(), so
// a signal handler may unwind it.
class UndoStack {
 public:
  static constexpr int kCapacity = 8;
  static constexpr size_t kMaxBytes = 120;

  // Bytes to write to fd; an emergency-only step runs only in an emergency
  // restore (the orderly paths do that part their own way). Returns the
  // step's index, -1 when the stack is full.
  int PushWrite(int fd, std::string_view bytes, bool emergencyOnly);
  void ReplaceWrite(int index, std::string_view bytes);
  int PushTermios(int fd, const termios& settings);
  // Runs the steps newest first and empties the stack. Safe in a signal
  // handler when emergency is true; otherwise the caller blocks the signals.
  void Unwind(bool emergency);
  // Runs the steps as an emergency unwind does, newest first, and keeps
  // them (the process stops and will take the terminal again). Safe in a
  // signal handler.
  void Replay() const;
  int Size() const { return count_; }

 private:
  struct Step {
    bool isTermios = false;
    bool emergencyOnly = false;
    int fd = -1;
    termios settings{};
    char bytes[kMaxBytes] = {};
    size_t length = 0;
  };
  Step steps_[kCapacity];
  volatile sig_atomic_t count_ = 0;
};


}  // namespace znr::platform
