#include "platform/terminal/terminal_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/terminal/key_decoder.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/signals.h"

namespace znr::platform {
namespace {
using std::chrono::milliseconds;

milliseconds Now() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// The first row below the screen, where host notices go when the terminal
// has it.
constexpr int kNoticeRow = kRows + 1;

// Host text for one terminal line: control characters dropped.
std::string PrintableText(std::string_view text) {
  std::string out;
  for (unsigned char c : text)
    if (c >= 0x20 && c != 0x7F) out += char(c);
  return out;
}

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
        decoder_(profile.escDelay, profile.caps.unicode) {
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
      UpdateSize();
      renderer_.Invalidate();
      smallShown_ = false;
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
    if (!decoder_.HasKey() && !inputEnded_) Pump(0);
    return decoder_.HasKey();
  }

  int ReadKey() override {
    for (;;) {
      if (decoder_.HasKey()) return decoder_.PopKey();
      if (inputEnded_) return kInputEnded;
      int timeout = -1;
      if (auto deadline = decoder_.Deadline()) timeout = int(std::max<int64_t>(0, (*deadline - Now()).count()));
      Pump(timeout);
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
    Drain();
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
    Drain();
    UpdateSize();
    renderer_.Invalidate();
    smallShown_ = false;
    toneOn_ = false;
    SetEmergencyUndo(&undo_);
  }

  void HostNotice(std::string_view text) override {
    notice_ = PrintableText(text);
    if (released_ || shutDown_) return;
    std::string out;
    if (rows_ > kRows && !tooSmall_) {
      if (!noticeOnRow_) {
        noticeOnRow_ = true;
        undo_.ReplaceWrite(leaveStep_, LeaveText());
      }
      AppendNoticeRow(out);
      renderer_.ForgetCursor();
      if (presented_) renderer_.Render(last_, out);
    } else if (profile_.titles) {
      if (!titlePushed_) {
        // The window's own title comes back at the end (xterm's title stack).
        out += "\x1b[22;0t";
        undo_.PushWrite(out_, "\x1b[23;0t", false);
        titlePushed_ = true;
      }
      out += "\x1b]2;" + notice_ + "\x1b\\";
    } else {
      noticePending_ = true;  // written below the screen at the end
      return;
    }
    Send(out);
  }

  void Shutdown(const VideoState& video) override {
    if (shutDown_) return;
    if (released_) ReclaimAfterChild();
    Present(video);
    std::string out = "\x1b[0m";
    if (tooSmall_) {
      // The screen does not fit: its text as lines, so the last message can
      // be read.
      out += "\x1b[H\x1b[2J";
      int lastRow = -1;
      for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
          if (video.At(r, c).ch != ' ' && video.At(r, c).ch != 0) lastRow = r;
      for (int r = 0; r <= lastRow; ++r) {
        int end = kCols;
        while (end > 0 && (video.At(r, end - 1).ch == ' ' || video.At(r, end - 1).ch == 0)) --end;
        for (int c = 0; c < end; ++c) AppendGlyph(out, video.At(r, c).ch, profile_.caps.unicode);
        out += "\r\n";
      }
    } else {
      // The shell's prompt comes where the program's output stopped.
      AppendCursorTo(out, video.cursorRow + 1, video.cursorCol + 1);
    }
    out += "\x1b[?25h";
    if (noticePending_ && !notice_.empty()) out += "znr: " + notice_ + "\r\n";
    Send(out);
    GiveBack();
    shutDown_ = true;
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

  void AppendNoticeRow(std::string& out) const {
    AppendCursorTo(out, kNoticeRow, 1);
    out += "\x1b[0m" + ClipText(notice_, cols_ - 1) + "\x1b[K";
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

  // Waits up to timeout milliseconds (-1: no limit) for input or a change
  // of the window size, and decodes what came.
  void Pump(int timeout) {
    pollfd fds[2] = {{in_, POLLIN, 0}, {ResizeWakeFd(), POLLIN, 0}};
    int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) {
      EndInput();
      return;
    }
    if (n > 0 && fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
      if (TakeResize()) resizePending_ = true;
      if (presented_ && resizePending_) Present(last_);
    }
    if (n > 0 && (fds[0].revents & POLLNVAL)) {
      EndInput();
      return;
    }
    if (n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[256];
      ssize_t got = ::read(in_, buf, sizeof buf);
      if (got > 0) {
        decoder_.Feed(std::string_view(buf, size_t(got)), Now());
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        EndInput();
        return;
      }
    }
    decoder_.Advance(Now());
  }

  void EndInput() {
    inputEnded_ = true;
    decoder_.Flush();
  }

  // Throws away what the terminal sent and nobody read (replies, keys typed
  // while a child program ran).
  void Drain() {
    tcflush(in_, TCIFLUSH);
    char buf[256];
    for (int i = 0; i < 64; ++i) {
      pollfd p{in_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
      if (::read(in_, buf, sizeof buf) <= 0) break;
    }
    decoder_.Reset();
  }

  void Send(std::string_view bytes) {
    if (!bytes.empty()) WriteAll(out_, bytes.data(), bytes.size());
  }

  int in_, out_;
  TerminalProfile profile_;
  termios original_;
  ScreenRenderer renderer_;
  KeyDecoder decoder_;
  UndoStack undo_;
  int leaveStep_ = -1;
  VideoState last_{};
  bool presented_ = false;
  int rows_ = kRows, cols_ = kCols;
  bool tooSmall_ = false;
  bool smallShown_ = false;
  bool resizePending_ = false;
  std::string notice_;
  bool noticeOnRow_ = false;
  bool noticePending_ = false;
  bool titlePushed_ = false;
  bool inputEnded_ = false;
  bool toneOn_ = false;
  bool released_ = false;
  bool shutDown_ = false;
};
}  // namespace

std::string TooSmallText(int cols, int rows) {
  return "ZNR needs a terminal of at least 80 x 25 (this one is " + std::to_string(cols) + "x" +
         std::to_string(rows) + ")";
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
