#include "platform/terminal/terminal_console.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/terminal/locale_text.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/screen_text.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/hostio/host_io.h"

namespace znr::platform {
namespace {
using std::chrono::milliseconds;

milliseconds Now() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// The first row below the screen, where host notices go when the terminal
// has it.
constexpr int kNoticeRow = kRows + 1;
// The character Ctrl-C gives in raw mode.
constexpr int kCtrlC = 3;

// Whether two descriptors lead to one terminal device.
bool SameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  if (!isatty(a) || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_rdev == sb.st_rdev;
}

// Host text for one terminal line: control characters as \xNN.
std::string PrintableText(std::string_view text) { return OneLineText(text); }

// At most width characters of UTF-8 text.
std::string ClipText(const std::string& text, int width) {
  int chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > width) return text.substr(0, i);
  }
  return text;
}

class TerminalConsole final : public ConsoleDevice {
 public:
  TerminalConsole(int in, int out, const TerminalProfile& profile, const termios& original)
      : in_(in), out_(out), profile_(profile), original_(original), renderer_(profile.caps),
        keys_(in, profile.escDelay, profile.caps.unicode) {
    EnterRawMode();
    UpdateSize();
    SetEmergencyUndo(&undo_);
  }

  ~TerminalConsole() override {
    if (!shutDown_) GiveBack();
  }

  void Present(const VideoState& video) override {
    last_ = video;
    presented_ = true;
    if (released_ || shutDown_) return;
    if (resizePending_ || TakeResize()) {
      resizePending_ = false;
      bool wasSmall = tooSmall_;
      UpdateSize();
      renderer_.Invalidate();
      smallShown_ = false;
      // Keys typed while the notice stood in place of the screen answer
      // nothing the user could see.
      if (wasSmall && !tooSmall_) DiscardTypedAhead();
    }
    std::string out;
    if (tooSmall_) {
      if (!smallShown_) {
        out = "\x1b[0m\x1b[H\x1b[2J" + TooSmallText(cols_, rows_);
        smallShown_ = true;
        renderer_.Invalidate();
      }
    } else if (renderer_.Render(video, out) && noticeOnRow_) {
      // The terminal was cleared: the notice below the screen comes back.
      AppendNoticeRow(out);
      renderer_.ForgetCursor();
      renderer_.Render(video, out);
    }
    Send(out);
  }

  bool KeyWaiting() override {
    if (!keys_.HasKey() && !keys_.Ended()) Pump(0);
    DiscardWhileHidden();
    return keys_.HasKey();
  }

  int ReadKey() override {
    for (;;) {
      DiscardWhileHidden();
      if (keys_.HasKey()) return keys_.PopKey();
      if (keys_.Ended()) return kInputEnded;
      Pump(keys_.Timeout());
    }
  }

  void ToneOn(unsigned) override {
    // A run of tones without a pause between them is one sound: one bell.
    if (!toneOn_ && !released_ && !shutDown_) Send("\a");
    toneOn_ = true;
  }

  void ToneOff() override { toneOn_ = false; }

  void Wait(unsigned ms) override {
    milliseconds end = Now() + milliseconds(ms);
    for (milliseconds left = end - Now(); left.count() > 0; left = end - Now()) poll(nullptr, 0, int(left.count()));
  }

  void ReleaseForChild() override {
    if (released_ || shutDown_) return;
    Present(Video());
    keys_.Drain();
    // The child's output starts where the program's cursor stands.
    std::string at;
    AppendCursorTo(at, last_.cursorRow + 1, last_.cursorCol + 1);
    Send(at);
    GiveBack();
    released_ = true;
    SetChildRunning(true);
  }

  void ReclaimAfterChild() override {
    if (!released_ || shutDown_) return;
    SetChildRunning(false);
    released_ = false;
    EnterRawMode();
    keys_.Drain();
    UpdateSize();
    renderer_.Invalidate();
    smallShown_ = false;
    toneOn_ = false;
    SetEmergencyUndo(&undo_);
    // The child program may have set its own title, and giving the terminal
    // to it gave the window's title back.
    if (!NoticeText().empty()) ShowNotice();
  }

  void HostNotice(std::string_view text) override {
    notice_ = PrintableText(text);
    ShowNotice();
  }

  void HostStatus(std::string_view text) override {
    status_ = PrintableText(text);
    ShowNotice();
  }

  void Shutdown(const VideoState& video) override {
    if (shutDown_) return;
    if (released_) ReclaimAfterChild();
    Present(video);
    // The run is over: its last notice (the summary) stands alone on the
    // row below the screen, uncut by the changer's status.
    if (noticeOnRow_ && !notice_.empty() && !status_.empty()) {
      status_.clear();
      ShowNotice();
    }
    std::string out = "\x1b[0m";
    if (tooSmall_) {
      // The screen does not fit: its text as lines, so the last message can
      // be read.
      out += "\x1b[H\x1b[2J";
      out += ScreenAsPlainText(video, profile_.caps.unicode, "\r\n");
    } else {
      // The shell's prompt comes where the program's output stopped.
      AppendCursorTo(out, video.cursorRow + 1, video.cursorCol + 1);
    }
    out += "\x1b[?25h";
    Send(out);
    GiveBack();
    shutDown_ = true;
    // A terminal with neither a row below the screen nor a title has no
    // place for notices: anything written now would land inside the last
    // screen or scroll it. They go to standard error only when that is not
    // this terminal (the journal keeps the run's events either way).
    if (noticePending_ && !SameTerminal(STDERR_FILENO, out_)) {
      std::string lines;
      for (const std::string* text : {&status_, &notice_})
        if (!text->empty()) lines += "znr: " + *text + "\n";
      hostio::WriteAll(STDERR_FILENO, lines.data(), lines.size());
    }
  }

  void EmergencyRestore() override {
    SignalBlock block;
    if (EmergencyUndo() == &undo_) SetEmergencyUndo(nullptr);
    undo_.Unwind(true);
  }

 private:
  void EnterRawMode() {
    std::fflush(nullptr);
    SignalBlock block;
    undo_.PushTermios(in_, original_);
    termios raw = RawMode(original_);
    tcsetattr(in_, TCSADRAIN, &raw);
    leaveStep_ = undo_.PushWrite(out_, LeaveText(), true);
  }

  // The orderly end of the set-up: the cursor shown, the attributes reset,
  // the title given back, the terminal's own mode.
  void GiveBack() {
    std::fflush(nullptr);
    Send("\x1b[0m\x1b[?25h");
    SignalBlock block;
    if (EmergencyUndo() == &undo_) SetEmergencyUndo(nullptr);
    undo_.Unwind(false);
    titlePushed_ = false;
  }

  // What an emergency leaves: attributes reset, cursor shown, on a fresh
  // line below the screen (and below the notice row when it is used). CAN
  // first ends a sequence the signal may have cut in two.
  std::string LeaveText() const {
    std::string s = "\x18\x1b[0m\x1b[?25h";
    AppendCursorTo(s, noticeOnRow_ ? kNoticeRow : kRows, 1);
    s += "\r\n";
    return s;
  }

  // The host's status and its latest notice, outside the screen: on the
  // row below it when the terminal has one, else in the window's title,
  // else kept for standard error at the end.
  void ShowNotice() {
    if (released_ || shutDown_) return;
    std::string out;
    if (rows_ > kRows && !tooSmall_) {
      if (!noticeOnRow_) {
        noticeOnRow_ = true;
        undo_.ReplaceWrite(leaveStep_, LeaveText());
      }
      AppendNoticeRow(out);
      renderer_.ForgetCursor();
      if (presented_ && renderer_.Render(last_, out)) {
        // The frame was drawn afresh, which cleared the row below it too.
        AppendNoticeRow(out);
        renderer_.ForgetCursor();
        renderer_.Render(last_, out);
      }
    } else if (profile_.titles) {
      if (!titlePushed_) {
        // The window's own title comes back at the end (xterm's title stack).
        out += "\x1b[22;0t";
        undo_.PushWrite(out_, "\x1b[23;0t", false);
        titlePushed_ = true;
      }
      out += TitleText();
    } else {
      noticePending_ = true;  // for standard error at the end
      return;
    }
    Send(out);
  }

  // The status first: what a title or status line cuts off is the end.
  std::string NoticeText() const {
    if (status_.empty()) return notice_;
    if (notice_.empty()) return status_;
    return status_ + " | " + notice_;
  }

  void AppendNoticeRow(std::string& out) const {
    AppendCursorTo(out, kNoticeRow, 1);
    out += "\x1b[0m" + ClipText(NoticeText(), cols_ - 1) + "\x1b[K";
  }

  void UpdateSize() {
    int rows = kRows, cols = kCols;
    if (QueryWindowSize(out_, rows, cols) || QueryWindowSize(in_, rows, cols)) {
      rows_ = rows;
      cols_ = cols;
    }
    tooSmall_ = rows_ < kRows || cols_ < kCols;
    if (noticeOnRow_ && rows_ <= kRows) {
      noticeOnRow_ = false;
      undo_.ReplaceWrite(leaveStep_, LeaveText());
    }
  }

  // Waits up to timeout milliseconds (-1: no limit) for input, a change of
  // the window size or a continue after a stop, and answers what came.
  void Pump(int timeout) {
    TerminalKeys::Events events = keys_.Pump(timeout);
    if (events.continued) Resume();
    if (events.resized) {
      resizePending_ = true;
      if (presented_) Present(last_);
    }
  }

  // The process was stopped and continued: whoever had the terminal
  // meanwhile left it in their modes and with their output. ZNR takes it
  // again and draws the whole screen.
  void Resume() {
    if (released_ || shutDown_) return;
    termios raw = RawMode(original_);
    tcsetattr(in_, TCSADRAIN, &raw);
    if (titlePushed_) Send("\x1b[22;0t" + TitleText());
    resizePending_ = true;
    if (presented_) Present(last_);
  }

  std::string TitleText() const { return "\x1b]2;" + NoticeText() + "\x1b\\"; }

  // While the terminal is too small for the screen, keys are thrown away
  // with the error tone: they would answer a prompt nobody can see. Ctrl-C
  // alone is taken, as the way out: it ends the run as SIGINT does (the
  // terminal given back, the work files kept for a restart).
  void DiscardWhileHidden() {
    if (!tooSmall_ || released_ || shutDown_) return;
    while (keys_.HasKey()) {
      int key = keys_.PopKey();
      if (key == 0 && keys_.HasKey()) keys_.PopKey();  // an extended key's scan code
      if (key == kCtrlC) {
        std::raise(SIGINT);
        continue;  // SIGINT ignored by whoever started ZNR: the key is dropped
      }
      Send("\a");
    }
  }

  // Keys that came in while the terminal was too small and nobody read
  // them yet.
  void DiscardTypedAhead() {
    keys_.ReadWaiting();
    bool any = keys_.HasKey();
    while (keys_.HasKey()) keys_.DropKey();
    if (any) Send("\a");
  }

  void Send(std::string_view bytes) {
    if (!bytes.empty()) hostio::WriteAll(out_, bytes.data(), bytes.size());
  }

  int in_, out_;
  TerminalProfile profile_;
  termios original_;
  ScreenRenderer renderer_;
  TerminalKeys keys_;
  UndoStack undo_;
  int leaveStep_ = -1;
  VideoState last_{};
  bool presented_ = false;
  int rows_ = kRows, cols_ = kCols;
  bool tooSmall_ = false;
  bool smallShown_ = false;
  bool resizePending_ = false;
  std::string status_;
  std::string notice_;
  bool noticeOnRow_ = false;
  bool noticePending_ = false;
  bool titlePushed_ = false;
  bool toneOn_ = false;
  bool released_ = false;
  bool shutDown_ = false;
};
}  // namespace

std::string TooSmallText(int cols, int rows) {
  return "ZNR needs a terminal of at least 80 x 25 (this one is " + std::to_string(cols) + "x" +
         std::to_string(rows) + ")\r\nresize to at least 80 x 25, or Ctrl-C to stop";
}

std::unique_ptr<ConsoleDevice> MakeTerminalConsole(int inputFd, int outputFd, const TerminalProfile& profile) {
  if (!isatty(inputFd) || !isatty(outputFd)) return nullptr;
  termios original{};
  if (tcgetattr(inputFd, &original) != 0) return nullptr;
  InstallTerminalSignalHandlers();
  return std::make_unique<TerminalConsole>(inputFd, outputFd, profile, original);
}

std::unique_ptr<ConsoleDevice> MakeTerminalConsole(int inputFd, int outputFd, const rt::HostSettings& host) {
  if (host.term == "dumb") return nullptr;
  return MakeTerminalConsole(inputFd, outputFd, ProfileFor(host));
}

}  // namespace znr::platform
