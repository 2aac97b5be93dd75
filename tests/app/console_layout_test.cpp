// The title box, the message area's row counter and scrolling, the prompt and the beeps.
#include "app/core/console_layout.h"

#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Calls the layout routines and reads back characters, attributes, cursor state and recorded
// tones, so the visible or audible result is what counts. SetUpScreen draws the title box and sets
// the output row to 5; NextOutputRow moves on from there and scrolls once row 21 is passed. The
// row is kept between calls, so the tests that depend on it begin with SetUpScreen.
class ConsoleLayoutTest : public ZnrTest {};

TEST_F(ConsoleLayoutTest, TitleBoxCharactersAndAttributes) {
  SetUpScreen();
  std::string top = Row(1), bottom = Row(4);
  // Columns count from 1 and string positions from 0, so index 79 is column 80. The cast is needed
  // because char may be signed, and codes above 127 would then compare as negative numbers.
  EXPECT_EQ(uint8_t(top[0]), 213);
  EXPECT_EQ(uint8_t(top[79]), 184);
  EXPECT_EQ(uint8_t(bottom[0]), 212);
  EXPECT_EQ(uint8_t(bottom[79]), 190);
  for (int c = 2; c <= 79; ++c) {
    EXPECT_EQ(uint8_t(top[c - 1]), 205) << "column " << c;
    EXPECT_EQ(uint8_t(bottom[c - 1]), 205) << "column " << c;
  }
  for (int row : {2, 3}) {
    EXPECT_EQ(uint8_t(Row(row)[0]), 179);
    EXPECT_EQ(uint8_t(Row(row)[79]), 179);
    EXPECT_EQ(Row(row, 2, 9), "\xB0\xB0\xB0\xB1\xB1\xB1\xB2\xB2\xB2") << "row " << row;
    EXPECT_EQ(Row(row, 71, 9), "\xB2\xB2\xB2\xB1\xB1\xB1\xB0\xB0\xB0") << "row " << row;
    // The two frame columns, and the first and last column of each shade: 2 to 10 on the left, 71
    // to 79 on the right.
    for (int c : {1, 2, 10, 71, 79, 80}) EXPECT_EQ(Attr(row, c), 0x03) << "row " << row << " col " << c;
  }
  EXPECT_EQ(Row(2, 12, 42), "ZNR  V  1.20   ORBINAX <tm>  REMOVE files ");
  for (int c = 12; c <= 53; ++c) EXPECT_EQ(Attr(2, c), 0x0B) << "column " << c;
  EXPECT_EQ(Attr(1, 40), 0x03);
  EXPECT_EQ(Trimmed(3).size(), 80u);  // row 3 holds only the shades and frame
  EXPECT_EQ(Row(3, 11, 60), std::string(60, ' '));
  for (int r = 5; r <= 25; ++r) EXPECT_EQ(Trimmed(r), "") << "row " << r;
  EXPECT_TRUE(screen().cursorHidden);
  EXPECT_EQ(TextAttr(), 0x07);
}

TEST_F(ConsoleLayoutTest, ClearsInTheStartupAttribute) {
  console().SetStartupAttribute(0x1E);
  // At counts from 0, so this is row 11, column 11 for Attr and Row.
  platform::Video().At(10, 10) = {'X', 0x07};
  SetUpScreen();
  EXPECT_EQ(Attr(11, 11), 0x1E);
  EXPECT_EQ(Row(11, 11, 1), " ");
  EXPECT_EQ(TextAttr(), 0x07);
}

TEST_F(ConsoleLayoutTest, NextOutputRowSteps) {
  struct Case {
    const char* name;
    int startSteps;  // steps of 1 taken first from row 5
    uint8_t step;
    uint8_t want;
    int scrolls;  // how far a marker on row 21 moves up
  } cases[] = {
      {"step 0 after set-up", 0, 0, 5, 0},
      {"step 1 after set-up", 0, 1, 6, 0},
      {"step 1 at row 21 scrolls", 16, 1, 21, 1},
      {"step 2 from row 20 scrolls once", 15, 2, 21, 1},
      {"step 20 from row 5 scrolls four times", 0, 20, 21, 4},
      {"step 0 keeps row 21", 16, 0, 21, 0},
  };
  for (const auto& c : cases) {
    SetUpScreen();
    // The steps come before the markers are written, so only the call under test can move them.
    for (int i = 0; i < c.startSteps; ++i) NextOutputRow(1);
    for (int r = 6; r <= 21; ++r) WriteAt("row" + std::to_string(r), r, 2, 0x07);
    WriteAt("edge", 22, 2, 0x07);
    EXPECT_EQ(NextOutputRow(c.step), c.want) << c.name;
    // A step of 20 from row 5 would reach 25, four past row 21, so the area scrolls four times and
    // the marker ends on row 17.
    EXPECT_EQ(Row(21 - c.scrolls, 2, 5), "row21") << c.name;
    if (c.scrolls > 0) {
      EXPECT_EQ(Row(21, 2, 5), "     ") << c.name;
      EXPECT_EQ(Attr(21, 2), TextAttr()) << c.name;
    }
    // The title box, the frame columns and the rows below never move.
    EXPECT_EQ(Row(2, 12, 3), "ZNR") << c.name;
    EXPECT_EQ(Row(22, 2, 4), "edge") << c.name;
  }
}

TEST_F(ConsoleLayoutTest, ScrollingLeavesColumnsOneAndEightyAlone) {
  SetUpScreen();
  WriteAt("|", 21, 1, 0x03);
  WriteAt("|", 21, 80, 0x03);
  // Sixteen steps lead from row 5 to row 21, and the seventeenth scrolls once.
  for (int i = 0; i < 17; ++i) NextOutputRow(1);
  EXPECT_EQ(Row(21, 1, 1), "|");
  EXPECT_EQ(Row(21, 80, 1), "|");
  EXPECT_EQ(Row(20, 1, 1), " ");
}

TEST_F(ConsoleLayoutTest, AskYesNoQuitTakesOnlyYNQAndIgnoresTypeAhead) {
  SetUpScreen();
  // Were these waiting keys taken, the first answer would be Y instead of N.
  console().TypeAhead("yyy");
  console().Script(std::string("\x1b\rxA") + "n");
  EXPECT_EQ(AskYesNoQuit(), 'N');
  console().Script("q");
  EXPECT_EQ(AskYesNoQuit(), 'Q');
  console().Script("Y");
  EXPECT_EQ(AskYesNoQuit(), 'Y');
  // One tone for each question: the four ignored keys before "n" cause no further beep.
  ASSERT_EQ(console().Tones().size(), 3u);
  EXPECT_EQ(console().Tones()[0], (platform::ToneRecord{1500, 300}));
}

TEST_F(ConsoleLayoutTest, Beeps) {
  using T = platform::ToneRecord;
  AttentionBeep();
  ErrorBeep();
  ChimeBeep(0);
  ChimeBeep(2);
  std::vector<T> want = {{1500, 300}, {200, 300}};
  // Three rounds are expected from ChimeBeep(0) and ChimeBeep(2) taken together.
  for (int i = 0; i < 3; ++i) {
    want.push_back({440, 140});
    want.push_back({550, 140});
    want.push_back({660, 140});
  }
  EXPECT_EQ(console().Tones(), want);
  // The clock advances by the tone lengths alone, without pauses: a round is 3 times 140, or 420,
  // and the sum is 1860.
  EXPECT_EQ(console().Clock(), 300u + 300u + 3u * 420u);
}

TEST_F(ConsoleLayoutTest, CursorIsGivenBackInItsStartupShape) {
  // Set before SetUpScreen, which hides the cursor. The high byte of 0x0305 is row 3 and the low
  // byte column 5.
  SetCursorState(0x0305, 0x0C0D);
  SetUpScreen();
  EXPECT_TRUE(screen().cursorHidden);
  RestoreCursor();
  EXPECT_FALSE(screen().cursorHidden);
  EXPECT_EQ(screen().cursorShape, 0x0C0D);
  EXPECT_EQ(screen().cursorRow, 3);
  EXPECT_EQ(screen().cursorCol, 5);
}

}  // namespace
}  // namespace znr::test
