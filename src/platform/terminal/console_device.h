// The text screen, keyboard and speaker of the machine.
//
// The program writes into VideoState, the 80 x 25 cells of the text screen
// (code-page-437 character and attribute byte each) with its cursor; a
// ConsoleDevice shows that state and supplies keys and tones. Backends: the
// virtual console of the tests, the real terminal, and plain pipes when
// standard input or output is not a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/host_settings.h"

namespace znr::platform {

constexpr int kRows = 25;
constexpr int kCols = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

struct VideoState {
  std::array<Cell, kRows * kCols> cells{};
  int cursorRow = 0;  // 0-based
  int cursorCol = 0;
  uint16_t cursorShape = 0x0607;  // start and end scan line, as the BIOS keeps them
  bool cursorHidden = false;
  // A monochrome adapter (the host cannot tell one; ZNR_MONOCHROME says so):
  // the pick list takes its monochrome colour set.
  bool monochrome = false;
  Cell& At(int row, int col) { return cells[size_t(row) * kCols + size_t(col)]; }
  const Cell& At(int row, int col) const { return cells[size_t(row) * kCols + size_t(col)]; }
};

// The key code that ReadKey gives when no more input can ever come.
constexpr int kInputEnded = -1;

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  // Make the device show the screen as it is now.
  virtual void Present(const VideoState& video) = 0;
  // A key is waiting that ReadKey would return at once.
  virtual bool KeyWaiting() = 0;
  // One key code 0..255 (an extended key arrives as 0, then its scan code),
  // waiting for it; kInputEnded when input has ended.
  virtual int ReadKey() = 0;
  virtual void ToneOn(unsigned hertz) = 0;
  virtual void ToneOff() = 0;
  // Busy wait of the toolkit, in milliseconds.
  virtual void Wait(unsigned milliseconds) = 0;
  // Attribute under the cursor when the program started.
  virtual uint8_t StartupAttribute() { return 0x07; }
  // The terminal goes to a child program in its normal mode, and comes back.
  virtual void ReleaseForChild() {}
  virtual void ReclaimAfterChild() {}
  // A notice of the host layers, shown outside the 80 x 25 screen.
  virtual void HostNotice(std::string_view text) { (void)text; }
  // The host layers' standing status (which diskette the changer holds),
  // shown outside the screen ahead of the latest notice and kept until
  // replaced; empty: none.
  virtual void HostStatus(std::string_view text) { (void)text; }
  // The process ends: leave the last screen visible and give the terminal back.
  virtual void Shutdown(const VideoState& video) { (void)video; }
  // Emergency restore, safe to call from a signal handler.
  virtual void EmergencyRestore() {}
};

VideoState& Video();
ConsoleDevice& Console();
void SetConsole(std::unique_ptr<ConsoleDevice> device);
// Picks the real terminal when standard input and output are terminals,
// else the pipe console (with raw keys when standard input is a terminal).
void SetConsoleForProcess(const rt::HostSettings& host);
// Why the process cannot run on these descriptors, empty when it can: keys
// from a terminal and the screen to a terminal that cannot show it
// (TERM=dumb, as Emacs' shell sets).
std::string ConsoleRefusal(int inputFd, int outputFd, std::string_view term);

}  // namespace znr::platform
