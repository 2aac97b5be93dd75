// Text screen, keyboard and speaker services of the toolkit, over the
// platform's video state and console device. Rows and columns count from 1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace znr {

// Writes text at a row and column in an attribute; the cursor stays.
void WriteAt(std::string_view text, int row, int col, uint8_t attr);
// A frame of code-page-437 double-horizontal lines; the header, when not
// empty, centred on the top edge with a blank on each side.
void DrawFrame(int left, int top, int right, int bottom, uint8_t frameAttr, uint8_t headerAttr,
               std::string_view header);
// Freed lines are blank in the current attribute.
void ScrollUp(int left, int top, int right, int bottom, int lines);

struct ScreenArea {
  int left = 1, top = 1, right = 80, bottom = 25;
};
// Cells of the area, two bytes each (character, attribute), into a buffer of
// at least (width x height x 2) bytes.
void SaveScreenArea(const ScreenArea& area, uint8_t* buffer);
void RestoreScreenArea(const ScreenArea& area, const uint8_t* buffer);

void ClearScreen();
void MoveCursor(int col, int row);

uint8_t TextAttr();
void SetTextAttr(uint8_t attr);
void SetForeground(int colour);
void SetBackground(int colour);
void ResetAttribute();  // to the attribute found at start-up
// Standard output: at the cursor, in the current attribute, scrolling at the
// bottom of the screen.
void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text);

// position: row in the high byte, column in the low byte (0-based, as the
// BIOS gives them); shape: start and end scan line.
void GetCursorState(uint16_t& position, uint16_t& shape);
void SetCursorState(uint16_t position, uint16_t shape);
void HideCursor();
void NormalCursor();
void RefreshVideoState();

bool KeyWaiting();
// One key code without echo; an extended key gives 0, then its scan code.
int GetKey();
// Called when input has ended while the program waits for a key; it must
// end the run. Until one is set, the process ends.
using InputEndedHandler = void (*)();
void SetInputEndedHandler(InputEndedHandler handler);

void ToneOn(unsigned hertz);
void ToneOff();
void Wait(unsigned milliseconds);

}  // namespace znr
