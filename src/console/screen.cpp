/*
 * Draws text, frames and scrolled areas into the grid of cells that Video() returns, and passes
 * keys and tones on to the platform. Callers count rows and columns from 1, while the grid and
 * PutCell count from 0, hence the many - 1 terms. The grid is handed to the console device by
 * RefreshVideoState, KeyWaiting and ToneOn. Scrolling, clearing and ConsoleWrite share textAttr,
 * whereas WriteAt and DrawFrame take their attributes from the caller.
 */
#include "console/screen.h"

#include <algorithm>

#include "console/strings.h"
#include "platform/runtime/exit_chain.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/keyboard.h"

namespace znr {
namespace {
using platform::Video;
using platform::kCols;
using platform::kRows;

uint8_t textAttr = 0x07;
InputEndedHandler inputEnded = nullptr;

// Cells off the screen are dropped one by one, so text running past column 80 is clipped and does
// not wrap.
void PutCell(int row0, int col0, uint8_t ch, uint8_t attr) {
  if (row0 < 0 || row0 >= kRows || col0 < 0 || col0 >= kCols) return;
  Video().At(row0, col0) = {ch, attr};
}

void ScrollWholeScreen() {
  auto& v = Video();
  // Going from the top down reads each row before it is overwritten.
  for (int r = 0; r + 1 < kRows; ++r)
    for (int c = 0; c < kCols; ++c) v.At(r, c) = v.At(r + 1, c);
  for (int c = 0; c < kCols; ++c) v.At(kRows - 1, c) = {' ', textAttr};
}
}  // namespace

void WriteAt(std::string_view text, int row, int col, uint8_t attr) {
  for (size_t i = 0; i < text.size(); ++i) PutCell(row - 1, col - 1 + int(i), uint8_t(text[i]), attr);
}

void DrawFrame(int left, int top, int right, int bottom, uint8_t frameAttr, uint8_t headerAttr,
               std::string_view header) {
  for (int c = left + 1; c < right; ++c) {
    PutCell(top - 1, c - 1, 205, frameAttr);
    PutCell(bottom - 1, c - 1, 205, frameAttr);
  }
  for (int r = top + 1; r < bottom; ++r) {
    PutCell(r - 1, left - 1, 179, frameAttr);
    PutCell(r - 1, right - 1, 179, frameAttr);
  }
  PutCell(top - 1, left - 1, 213, frameAttr);
  PutCell(top - 1, right - 1, 184, frameAttr);
  PutCell(bottom - 1, left - 1, 212, frameAttr);
  PutCell(bottom - 1, right - 1, 190, frameAttr);
  if (!header.empty()) {
    std::string h(1, ' ');
    h.append(header).push_back(' ');
    int width = right - left - 1;
    // The max matters for a frame without an inside, where a negative width would become a huge
    // size.
    if (int(h.size()) > width) h.resize(size_t(std::max(width, 0)));
    // In a frame from 1 to 80 the width is 78; "AB" grows to 4 characters with its blanks and
    // starts at 1 + 1 + 74 / 2 = 39.
    int start = left + 1 + (width - int(h.size())) / 2;
    WriteAt(h, top, start, headerAttr);
  }
}

void ScrollUp(int left, int top, int right, int bottom, int lines) {
  auto& v = Video();
  left = std::max(left, 1);
  top = std::max(top, 1);
  right = std::min(right, kCols);
  bottom = std::min(bottom, kRows);
  if (left > right || top > bottom || lines <= 0) return;
  int height = bottom - top + 1;
  // Scrolling by the full height or more copies nothing and just blanks the area.
  if (lines > height) lines = height;
  for (int r = top; r <= bottom - lines; ++r)
    for (int c = left; c <= right; ++c) v.At(r - 1, c - 1) = v.At(r - 1 + lines, c - 1);
  for (int r = bottom - lines + 1; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) v.At(r - 1, c - 1) = {' ', textAttr};
}

// The area must lie on the screen, as cells are reached without PutCell's check. The buffer does
// not record its dimensions, so RestoreScreenArea needs the same area again.
void SaveScreenArea(const ScreenArea& a, uint8_t* buffer) {
  for (int r = a.top; r <= a.bottom; ++r)
    for (int c = a.left; c <= a.right; ++c) {
      const auto& cell = Video().At(r - 1, c - 1);
      *buffer++ = cell.ch;
      *buffer++ = cell.attr;
    }
}

void RestoreScreenArea(const ScreenArea& a, const uint8_t* buffer) {
  for (int r = a.top; r <= a.bottom; ++r)
    for (int c = a.left; c <= a.right; ++c) {
      Video().At(r - 1, c - 1) = {buffer[0], buffer[1]};
      buffer += 2;
    }
}

void ClearScreen() {
  for (auto& cell : Video().cells) cell = {' ', textAttr};
  Video().cursorRow = 0;
  Video().cursorCol = 0;
}

void MoveCursor(int col, int row) {
  Video().cursorRow = std::clamp(row - 1, 0, kRows - 1);
  Video().cursorCol = std::clamp(col - 1, 0, kCols - 1);
}

uint8_t TextAttr() { return textAttr; }
void SetTextAttr(uint8_t attr) { textAttr = attr; }
// Bit 0x10 of the colour becomes the blink bit 0x80, and a colour without it turns blinking off:
// 0x17 with colour 0x1E gives 0x9E.
void SetForeground(int colour) { textAttr = uint8_t((textAttr & 0x70) | (colour & 0x0F) | ((colour & 0x10) ? 0x80 : 0)); }
void SetBackground(int colour) { textAttr = uint8_t((textAttr & 0x8F) | ((colour & 7) << 4)); }
void ResetAttribute() { textAttr = platform::Console().StartupAttribute(); }

void ConsoleWrite(std::string_view text) {
  auto& v = Video();
  for (unsigned char ch : text) {
    if (ch == '\r') {
      v.cursorCol = 0;
    } else if (ch == '\n') {
      if (++v.cursorRow >= kRows) {
        ScrollWholeScreen();
        v.cursorRow = kRows - 1;
      }
    } else if (ch == 7) {
      ToneOn(800);
      Wait(100);
      ToneOff();
    } else {
      PutCell(v.cursorRow, v.cursorCol, ch, textAttr);
      // The cursor wraps as soon as column 80 is filled, so 80 characters from column 1 followed
      // by a line end leave an empty line.
      if (++v.cursorCol >= kCols) {
        v.cursorCol = 0;
        if (++v.cursorRow >= kRows) {
          ScrollWholeScreen();
          v.cursorRow = kRows - 1;
        }
      }
    }
  }
}

void ConsoleWriteLine(std::string_view text) {
  ConsoleWrite(text);
  ConsoleWrite("\r\n");
}

// Row 4, column 9 gives position 0x0409. A hidden cursor is marked by bit 0x2000 in the shape,
// which SetCursorState splits off again.
void GetCursorState(uint16_t& position, uint16_t& shape) {
  position = uint16_t((Video().cursorRow << 8) | Video().cursorCol);
  shape = Video().cursorHidden ? uint16_t(Video().cursorShape | 0x2000) : Video().cursorShape;
}

void SetCursorState(uint16_t position, uint16_t shape) {
  Video().cursorRow = std::clamp(int(position >> 8), 0, kRows - 1);
  Video().cursorCol = std::clamp(int(position & 0xFF), 0, kCols - 1);
  Video().cursorHidden = (shape & 0x2000) != 0;
  Video().cursorShape = uint16_t(shape & ~0x2000);
}

void HideCursor() { Video().cursorHidden = true; }

void NormalCursor() {
  Video().cursorHidden = false;
  Video().cursorShape = 0x0607;
}

void RefreshVideoState() { platform::Console().Present(Video()); }

bool KeyWaiting() {
  // Shows what has been drawn before looking for a key, so a polling loop keeps the display
  // current.
  platform::Console().Present(Video());
  return platform::KeyAvailable();
}

int GetKey() {
  int c = platform::NextKey();
  if (c == platform::kInputEnded) {
    if (inputEnded) inputEnded();
    // Reached also when the handler returns, so callers never see kInputEnded as a key.
    rt::Halt(0);
  }
  return c;
}

void SetInputEndedHandler(InputEndedHandler handler) { inputEnded = handler; }

void ToneOn(unsigned hertz) {
  // Shows the drawn cells first, since Wait does not, and they would otherwise lag behind the
  // tone.
  platform::Console().Present(Video());
  platform::Console().ToneOn(hertz);
}
void ToneOff() { platform::Console().ToneOff(); }
void Wait(unsigned milliseconds) { platform::Console().Wait(milliseconds); }

}  // namespace znr
