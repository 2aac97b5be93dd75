/*
 * Works out from the terminal's name and locale what it can show, builds the raw modes, and keeps
 * the steps that put the terminal back. The profile functions are plain text matching without any
 * system call. Set-up code pushes an undo step onto UndoStack for what it changes; Unwind runs and
 * removes the steps, while Replay runs them and leaves them in place. A signal handler may read
 * the stack at any moment, so count_ is what tells it which steps are complete.
 */
#include "platform/terminal/tty.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/hostio/host_io.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/locale_text.h"

namespace znr::platform {
namespace {
bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// The name, or the name followed by a variant ("-256color", ".xterm").
bool IsFamily(std::string_view term, std::string_view family) {
  // A term shorter than the family fails here too, so the index in the next line stays in range.
  if (term.substr(0, family.size()) != family) return false;
  return term.size() == family.size() || term[family.size()] == '-' || term[family.size()] == '.';
}

// Matched from the start of the name, so "xterm-kitty" needs its own entry beside "kitty".
const std::string_view kSixteenColourEmulators[] = {
    "alacritty", "contour", "foot", "ghostty", "iterm2", "kitty", "mintty", "ms-terminal",
    "rxvt-unicode", "vscode", "wezterm", "xterm-ghostty", "xterm-kitty",
};

const std::string_view kTitleFamilies[] = {
    "alacritty", "contour", "cygwin", "foot", "ghostty", "gnome", "iterm", "iterm2", "kitty",
    "konsole", "mintty", "ms-terminal", "putty", "rxvt", "screen", "st", "tmux", "vscode",
    "vte", "wezterm", "xterm",
};
}  // namespace

int ColoursForTerm(std::string_view term) {
  // These may stand anywhere in the name: "screen-256color" gives 16 here, while plain "screen"
  // passes both loops and gets 8.
  for (std::string_view n : {"256color", "88color", "16color", "-direct", "truecolor", "24bit"})
    if (Contains(term, n)) return 16;
  for (std::string_view e : kSixteenColourEmulators)
    if (IsFamily(term, e)) return 16;
  return 8;
}

bool TitlesForTerm(std::string_view term) {
  for (std::string_view f : kTitleFamilies)
    if (IsFamily(term, f)) return true;
  return false;
}

bool LocaleIsUtf8(std::string_view locale) {
  std::string folded;
  // Case, '-' and '_' are dropped, so "en_US.UTF-8" becomes "enus.utf8" and matches just as "utf8"
  // does.
  for (char c : locale)
    if (c != '-' && c != '_') folded += char(std::tolower(static_cast<unsigned char>(c)));
  return Contains(folded, "utf8");
}

TerminalProfile ProfileFor(std::string_view term, std::string_view locale, std::chrono::milliseconds escDelay) {
  TerminalProfile p;
  p.caps.colours = ColoursForTerm(term);
  p.caps.unicode = LocaleIsUtf8(locale);
  p.titles = TitlesForTerm(term);
  p.escDelay = escDelay;
  return p;
}

TerminalProfile ProfileFor(const rt::HostSettings& host) {
  TerminalProfile p = ProfileFor(host.term, host.locale, host.escDelay);
  // Comes last, so it overrides whatever the terminal's name gave.
  if (host.noColour) p.caps.colours = 0;
  return p;
}

bool QueryWindowSize(int fd, int& rows, int& cols) {
  winsize ws{};
  // A terminal that does not know its size may report 0; that counts as unreadable, and rows and
  // cols keep their old values.
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  rows = ws.ws_row;
  cols = ws.ws_col;
  return true;
}

termios RawMode(const termios& original) {
  termios t = original;
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE is a field of several bits, so it is cleared before CS8 is set.
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // A read returns as soon as one byte is there and has no time limit of its own; waits with a
  // limit need poll.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

termios RawInputMode(const termios& original) {
  termios t = RawMode(original);
  t.c_oflag = original.c_oflag;
  return t;
}

SignalBlock::SignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT}) sigaddset(&set, s);
  // The former mask is kept and put back by the destructor, so blocks may nest: the inner one
  // leaves the signals blocked for the outer one.
  sigprocmask(SIG_BLOCK, &set, &old_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

int UndoStack::PushWrite(int fd, std::string_view bytes, bool emergencyOnly) {
  if (count_ >= kCapacity) return -1;
  Step& s = steps_[count_];
  s.isTermios = false;
  s.fd = fd;
  s.emergencyOnly = emergencyOnly;
  // Bytes past kMaxBytes are cut off, as the step has a fixed buffer and a handler must not need
  // the heap.
  s.length = std::min(bytes.size(), kMaxBytes);
  std::memcpy(s.bytes, bytes.data(), s.length);
  int index = count_;
  count_ = count_ + 1;  // the step is complete before a handler can see it
  return index;
}

void UndoStack::ReplaceWrite(int index, std::string_view bytes) {
  // Also takes the -1 of a push that found the stack full, and does nothing then.
  if (index < 0 || index >= count_ || steps_[index].isTermios) return;
  // This step is already counted, so a handler could otherwise write the new bytes with the old
  // length.
  SignalBlock block;
  Step& s = steps_[index];
  s.length = std::min(bytes.size(), kMaxBytes);
  std::memcpy(s.bytes, bytes.data(), s.length);
}

int UndoStack::PushTermios(int fd, const termios& settings) {
  if (count_ >= kCapacity) return -1;
  Step& s = steps_[count_];
  s.isTermios = true;
  s.emergencyOnly = false;
  s.fd = fd;
  s.settings = settings;
  int index = count_;
  count_ = count_ + 1;
  return index;
}

void UndoStack::Unwind(bool emergency) {
  // Each step leaves the stack before it runs, so a signal arriving during
  // an unwind does not run it twice.
  while (count_ > 0) {
    int i = count_ - 1;
    count_ = i;
    // Lowering count_ does not clear the slot, so its data can still be read here.
    const Step& s = steps_[i];
    if (s.isTermios) {
      // An emergency does not wait for output that may never drain.
      tcsetattr(s.fd, emergency ? TCSANOW : TCSADRAIN, &s.settings);
    } else if (emergency || !s.emergencyOnly) {
      hostio::WriteAll(s.fd, s.bytes, s.length);
    }
  }
}

void UndoStack::Replay() const {
  // count_ is left alone and emergency-only steps run as well; terminal modes are set without
  // waiting for output.
  for (int i = count_ - 1; i >= 0; --i) {
    const Step& s = steps_[i];
    if (s.isTermios) tcsetattr(s.fd, TCSANOW, &s.settings);
    else hostio::WriteAll(s.fd, s.bytes, s.length);
  }
}

}  // namespace znr::platform
