/*
 * Draws the title box and hands out rows of the message area below it, along with the yes/no/quit
 * prompt, the beeps and the cursor's save and restore. SetUpScreen comes first: it saves the
 * cursor and sets the row counter that NextOutputRow advances and the separator and warning
 * writers share.
 */
#include "app/core/console_layout.h"

#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"

namespace znr {
namespace {
// One above the first message row, so the first step of 1 gives row 6.
uint16_t messageRow = 5;
uint16_t savedCursorPosition = 0;
uint16_t savedCursorShape = 0x0607;

const char kBanner[] = "ZNR  V  1.20   ORBINAX <tm>  REMOVE files ";
// From column 12, 42 characters end at column 53, clear of the right shading at 71.
static_assert(sizeof(kBanner) - 1 == 42);

// Leaves the tone sounding; the caller must end with ToneOff.
void Tone(unsigned hertz, unsigned ms) {
  ToneOn(hertz);
  Wait(ms);
}
}  // namespace

void SetUpScreen() {
  // The toolkit's set-up (Ctrl-Break never ends the run, no retrace waits)
  // has nothing to do on the host beyond reading the video state again.
  RefreshVideoState();
  SaveCursor();
  ResetRunSettings();
  messageRow = 5;
  ResetAttribute();
  ClearScreen();
  SetTextAttr(0x07);
  DrawFrame(1, 1, 80, 4, kAttrFrame, kAttrFrame, "");
  const std::string left = std::string(3, char(176)) + std::string(3, char(177)) + std::string(3, char(178));
  const std::string right = std::string(3, char(178)) + std::string(3, char(177)) + std::string(3, char(176));
  for (int row : {2, 3}) {
    WriteAt(left, row, 2, kAttrFrame);
    WriteAt(right, row, 71, kAttrFrame);
  }
  WriteAt(kBanner, 2, 12, 0x0B);
}

uint8_t NextOutputRow(uint8_t step) {
  if (step == 0) return uint8_t(messageRow);
  for (int i = 0; i < step; ++i) {
    ++messageRow;
    // From row 20, step 2 goes to 21, then past the end: the area scrolls one line and the result
    // is 21, with row 20 left blank.
    if (messageRow > kLastMessageRow) {
      ScrollUp(2, kFirstMessageRow, 79, kLastMessageRow, 1);
      messageRow = kLastMessageRow;
    }
  }
  return uint8_t(messageRow);
}

uint16_t MessageRow() { return messageRow; }

// Keys typed before the prompt are discarded, so typing ahead cannot answer it.
char AskYesNoQuit() {
  AttentionBeep();
  while (KeyWaiting()) GetKey();
  for (;;) {
    int c = GetKey();
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    if (c == 'N' || c == 'Q' || c == 'Y') return char(c);
  }
}

void AttentionBeep() {
  Tone(1500, 300);
  ToneOff();
}

void ErrorBeep() {
  Tone(200, 300);
  ToneOff();
}

void ChimeBeep(uint8_t count) {
  if (count == 0) count = 1;
  for (int i = 0; i < count; ++i) {
    // Each tone follows the previous one without a pause.
    Tone(440, 140);
    Tone(550, 140);
    Tone(660, 140);
  }
  ToneOff();
}

// There is one saved state; a second call overwrites the first.
void SaveCursor() {
  GetCursorState(savedCursorPosition, savedCursorShape);
  HideCursor();
}

void RestoreCursor() {
  SetCursorState(savedCursorPosition, savedCursorShape);
  ResetAttribute();
}

void WriteSeparator() { WriteAt(RepeatChar('-', 78), NextOutputRow(1), 2, kAttrSeparator); }

void WriteWarningLine(std::string_view text) {
  // 74 columns of text and two characters on each side make 78, matching the warning edges.
  WriteAt("* " + CentreText(text, 74) + " *", NextOutputRow(1), 2, kAttrWarning);
}

void WriteWarningEdge(uint8_t step) { WriteAt(RepeatChar('*', 78), NextOutputRow(step), 2, kAttrWarning); }

}  // namespace znr
