/*
 * Runs the console when the screen goes to a pipe: nothing is drawn along the way, and Shutdown
 * writes the last screen once as plain text. MakePipeConsole picks the source of keys, either
 * plain bytes from the input or a terminal switched to raw mode. Raw mode is entered and given
 * back in pairs, around a child program and at the end.
 */
#include "platform/terminal/pipe_console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/terminal/locale_text.h"
#include "platform/terminal/screen_text.h"
#include "platform/terminal/signals.h"
#include "platform/terminal/terminal_keys.h"
#include "platform/terminal/tty.h"
#include "platform/hostio/host_io.h"

namespace znr::platform {
namespace {

// Input bytes are returned as they come, with no decoding of Escape sequences. KeyWaiting says no
// even when bytes are queued, so a caller that only polls leaves them for ReadKey.
class PipeConsole : public ConsoleDevice {
 public:
  PipeConsole(int inputFd, int outputFd, bool unicode) : in_(inputFd), out_(outputFd), unicode_(unicode) {}
  void Present(const VideoState&) override {}
  bool KeyWaiting() override { return false; }
  int ReadKey() override {
    if (ended_) return kInputEnded;
    unsigned char c;
    for (;;) {
      ssize_t n = ::read(in_, &c, 1);
      if (n == 1) return c;
      if (n < 0 && errno == EINTR) continue;
      // End of input and a read error both end the keys for good; later calls return without
      // reading.
      ended_ = true;
      return kInputEnded;
    }
  }
  void ToneOn(unsigned) override {}
  void ToneOff() override {}
  void Wait(unsigned) override {}
  void HostNotice(std::string_view text) override {
    std::string line = "znr: " + OneLineText(text) + "\n";
    // Notices go to standard error, apart from the screen text written to out_.
    hostio::WriteAll(2, line.data(), line.size());
  }
  void HostStatus(std::string_view text) override {
    if (!text.empty()) HostNotice(text);
  }
  void Shutdown(const VideoState& video) override {
    if (shutDown_) return;
    shutDown_ = true;
    std::string text = ScreenAsPlainText(video, unicode_, "\n");
    hostio::WriteAll(out_, text.data(), text.size());
  }

 protected:
  int in_;
  int out_;
  bool unicode_;
  bool ended_ = false;
  bool shutDown_ = false;
};

// Keys from a terminal, the screen to a pipe.
class TerminalKeysPipeConsole final : public PipeConsole {
 public:
  TerminalKeysPipeConsole(int in, int out, bool unicode, const termios& original, std::chrono::milliseconds escDelay)
      : PipeConsole(in, out, unicode), original_(original), keys_(in, escDelay, unicode) {
    // Done in the body, when undo_ already exists, because its address is registered there.
    EnterRawInput();
  }
  ~TerminalKeysPipeConsole() override { GiveBack(); }

  bool KeyWaiting() override {
    if (!keys_.HasKey() && !keys_.Ended()) Pump(0);
    return keys_.HasKey();
  }
  int ReadKey() override {
    for (;;) {
      // Queued keys come before the end mark, so those typed just before the input ended are still
      // delivered.
      if (keys_.HasKey()) return keys_.PopKey();
      if (keys_.Ended()) return kInputEnded;
      Pump(keys_.Timeout());
    }
  }
  void ReleaseForChild() override {
    if (released_ || shutDown_) return;
    keys_.Drain();
    GiveBack();
    released_ = true;
    SetChildRunning(true);
  }
  void ReclaimAfterChild() override {
    if (!released_ || shutDown_) return;
    SetChildRunning(false);
    released_ = false;
    EnterRawInput();
    keys_.Drain();
  }
  void Shutdown(const VideoState& video) override {
    if (shutDown_) return;
    // shutDown_ is still false here, as PipeConsole::Shutdown sets it; otherwise ReclaimAfterChild
    // would return at once and leave the child marked as running.
    if (released_) ReclaimAfterChild();
    GiveBack();
    PipeConsole::Shutdown(video);
  }
  void EmergencyRestore() override {
    SignalBlock block;
    if (EmergencyUndo() == &undo_) SetEmergencyUndo(nullptr);
    undo_.Unwind(true);
  }

 private:
  void EnterRawInput() {
    SignalBlock block;
    // The undo entry goes in before the mode changes. TCSADRAIN, unlike TCSAFLUSH, keeps input
    // typed ahead.
    undo_.PushTermios(in_, original_);
    termios raw = RawInputMode(original_);
    tcsetattr(in_, TCSADRAIN, &raw);
    SetEmergencyUndo(&undo_);
  }
  void GiveBack() {
    SignalBlock block;
    if (EmergencyUndo() == &undo_) SetEmergencyUndo(nullptr);
    undo_.Unwind(false);
  }
  void Pump(int timeout) {
    // Continued after a stop: the terminal is in whatever mode the shell
    // left it.
    if (keys_.Pump(timeout).continued && !released_ && !shutDown_) {
      // Only the mode is set again: undo_ still holds the original from EnterRawInput, and a
      // second entry is not needed.
      termios raw = RawInputMode(original_);
      tcsetattr(in_, TCSADRAIN, &raw);
    }
  }

  termios original_;
  TerminalKeys keys_;
  UndoStack undo_;
  bool released_ = false;
};
}  // namespace

std::unique_ptr<ConsoleDevice> MakePipeConsole(int inputFd, int outputFd, bool unicode,
                                               std::chrono::milliseconds escDelay) {
  termios original{};
  if (isatty(inputFd) && tcgetattr(inputFd, &original) == 0) {
    // The handlers are in place before the constructor switches the terminal to raw mode.
    InstallTerminalSignalHandlers();
    return std::make_unique<TerminalKeysPipeConsole>(inputFd, outputFd, unicode, original, escDelay);
  }
  return std::make_unique<PipeConsole>(inputFd, outputFd, unicode);
}

}  // namespace znr::platform
