// The 80 x 25 text screen drawn on a terminal, by difference.
//
// The renderer keeps the frame it sent last, where it left the terminal's
// cursor and which attribute is in force, and for each new frame produces
// only the bytes for the cells that changed: a cursor move where the next
// changed cell is not under the cursor, an attribute change where the
// attribute differs, and the character. The screen stands at the top-left
// of the terminal; code page 437 is drawn as Unicode (or ASCII stand-ins),
// DOS colours as ANSI colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/console_device.h"

namespace znr::platform {

struct TerminalCapabilities {
  // 16: bright foregrounds as SGR 90-97; 8: bright foregrounds as bold;
  // 0: no colour at all, each attribute shown as a monochrome display
  // shows it (intensity as bold, a background as reverse video, blue as
  // underline).
  int colours = 16;
  // UTF-8 output; otherwise ASCII stand-ins for line, shade and accented
  // characters.
  bool unicode = true;
};

// The SGR sequence that selects a text attribute (foreground bits 0-3,
// background bits 4-6, blink bit 7), starting from a reset.
std::string SgrFor(uint8_t attr, const TerminalCapabilities& caps);
// A code-page-437 character as the terminal is to show it.
void AppendGlyph(std::string& out, uint8_t ch, bool unicode);
// CUP to a 1-based row and column.
void AppendCursorTo(std::string& out, int row1, int col1);

class ScreenRenderer {
 public:
  explicit ScreenRenderer(TerminalCapabilities caps) : caps_(caps) {}

  // Appends the bytes that bring the terminal from the frame sent last to
  // this one, the cursor shown or hidden and placed as the frame says.
  // Returns true when the terminal was cleared first (the first frame, and
  // the first after Invalidate).
  bool Render(const VideoState& video, std::string& out);
  // The terminal's contents are unknown (a child program ran, the window
  // changed): the next frame clears it and draws every cell.
  void Invalidate();
  // Something else wrote to the terminal: where its cursor stands and which
  // attribute is in force are unknown.
  void ForgetCursor();

 private:
  TerminalCapabilities caps_;
  std::optional<std::array<Cell, kRows * kCols>> last_;
  int row_ = -1, col_ = -1;  // terminal cursor, 0-based; -1 unknown
  int attr_ = -1;            // attribute in force; -1 unknown
  int cursorShown_ = -1;     // 1 shown, 0 hidden, -1 unknown
};

}  // namespace znr::platform
