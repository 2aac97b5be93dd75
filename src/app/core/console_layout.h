// The fixed 80 x 25 layout: title box, message area, prompts and beeps.
#pragma once

#include <cstdint>
#include <string_view>

namespace znr {

constexpr int kFirstMessageRow = 6;
constexpr int kLastMessageRow = 21;
constexpr uint8_t kAttrFrame = 0x03;
constexpr uint8_t kAttrSeparator = 0x07;
constexpr uint8_t kAttrWarning = 0x4F;

void SetUpScreen();
// The row on which the caller writes next: step 0 the same row, 1 the next,
// 2 leaves one out. The message area (rows 6 to 21) scrolls when full.
uint8_t NextOutputRow(uint8_t step);
uint16_t MessageRow();
char AskYesNoQuit();
void AttentionBeep();
void ErrorBeep();
void ChimeBeep(uint8_t count);
void SaveCursor();
void RestoreCursor();

// 78 "-" at column 2 of the next message row, attribute 7.
void WriteSeparator();
// "* " + text centred in 74 + " *", at column 2 of the next row, attribute 4F.
void WriteWarningLine(std::string_view text);
// 78 "*" at column 2 of the row for the step, attribute 4F.
void WriteWarningEdge(uint8_t step);

}  // namespace znr
