// The screen on a terminal: what the renderer sends, read back through a
// model terminal into cells, for whole frames, differences, attributes, the
// cursor, the 8-colour form and the ASCII stand-ins.
#include "platform/terminal/renderer.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/terminal/virtual_console.h"
#include "terminal_model.h"

namespace znr::platform {
namespace {
using test::TerminalModel;

// The generator comes from the caller with a fixed seed, so a failing frame can be made again. The
// cursor is hidden so that placing it adds nothing to the output that the tests count.
VideoState RandomScreen(std::mt19937& rng) {
  VideoState v;
  for (auto& cell : v.cells) cell = {uint8_t(rng() % 256), uint8_t(rng() % 256)};
  v.cursorHidden = true;
  return v;
}

// Every cell of the model shows the cell of the frame.
void ExpectShows(const TerminalModel& m, const VideoState& v, bool boldIsBright, const std::string& what) {
  // Both loops stop at five bad cells, because a frame that is wrong throughout would otherwise
  // report each of its cells.
  int bad = 0;
  for (int r = 0; r < kRows && bad < 5; ++r)
    for (int c = 0; c < kCols && bad < 5; ++c) {
      const Cell& want = v.At(r, c);
      // The flag tells the model how to read bold. An 8-colour terminal gets a bright foreground
      // as bold plus the dark colour, 0x0B as 1;36, so there bold has to count as the intensity
      // bit; with 16 colours the same cell is sent as 96.
      if (m.At(r, c).ch != Cp437ToUnicode(want.ch) || m.AttrAt(r, c, boldIsBright) != want.attr) {
        ADD_FAILURE() << what << ": row " << r << " col " << c << " shows U+" << std::hex << uint32_t(m.At(r, c).ch)
                      << " attr " << int(m.AttrAt(r, c, boldIsBright)) << ", want char " << int(want.ch)
                      << " attr " << int(want.attr);
        ++bad;
      }
    }
}

TEST(ScreenRenderer, WholeFrameInSixteenAndEightColours) {
  struct {
    const char* name;
    int colours;
  } cases[] = {{"16 colours", 16}, {"8 colours with bold", 8}};
  for (const auto& c : cases) {
    // Seeding inside the loop gives both colour depths the same frame.
    std::mt19937 rng(7);
    VideoState v = RandomScreen(rng);
    ScreenRenderer r({c.colours, true});
    std::string out;
    EXPECT_TRUE(r.Render(v, out)) << c.name << ": the first frame clears the terminal";
    TerminalModel m;
    // Text already on the terminal, with the cursor left mid-line, shows that the first frame
    // depends on neither an empty screen nor a cursor at the top left.
    m.Feed("junk left by the shell\r\n$ ");
    m.Feed(out);
    ExpectShows(m, v, c.colours == 8, c.name);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list. The same form in later tests relies on this.
    EXPECT_TRUE(m.errors().empty()) << c.name << ": " << m.errors().front();
    EXPECT_EQ(m.clears, 1) << c.name;
    EXPECT_EQ(m.wraps, 0) << c.name << ": nothing relies on the terminal's line wrap";
    if (c.colours == 8) {
      EXPECT_EQ(m.brightSgrCount, 0) << "no SGR 90-97 for an 8-colour terminal";
    } else {
      EXPECT_GT(m.brightSgrCount, 0);
    }
  }
}

TEST(ScreenRenderer, OnlyChangedCellsAreSent) {
  std::mt19937 rng(11);
  VideoState a = RandomScreen(rng);
  ScreenRenderer r({16, true});
  TerminalModel m;
  std::string out;
  r.Render(a, out);
  m.Feed(out);

  VideoState b = a;
  int changed = 0;
  for (int i = 0; i < 60; ++i) {
    Cell& cell = b.At(int(rng() % kRows), int(rng() % kCols));
    if (i % 3 == 0) {
      // XOR with a mask that is not zero changes the value for certain, where a new random value
      // could equal the old one: 0x07 becomes 0x16.
      cell.attr = uint8_t(cell.attr ^ 0x11);  // attribute only
    } else {
      cell.ch = uint8_t(cell.ch ^ 0x40);  // character only
    }
  }
  // The expected number is counted from the two frames instead of taken as 60, since the random
  // positions can repeat. Two hits on one cell with the same mask even restore it.
  for (int k = 0; k < kRows * kCols; ++k) changed += a.cells[size_t(k)] == b.cells[size_t(k)] ? 0 : 1;

  out.clear();
  // The counters start again so that the first whole frame is not counted; the model keeps its
  // cells, which the comparison after the difference needs.
  m.ResetCounters();
  EXPECT_FALSE(r.Render(b, out));
  m.Feed(out);
  ExpectShows(m, b, false, "after the change");
  // Equality also rules out sending unchanged cells to bridge a gap between two changed ones.
  EXPECT_EQ(m.cellsWritten, changed);
  EXPECT_EQ(m.clears, 0);

  out.clear();
  r.Render(b, out);
  EXPECT_EQ(out, "") << "an unchanged frame sends nothing";
}

TEST(ScreenRenderer, AttributesOnlyWhereTheyChange) {
  ScreenRenderer r({16, true});
  VideoState v;
  v.cursorHidden = true;
  std::string out;
  r.Render(v, out);

  // Row 6: four runs of 20 cells in two attributes; row 7: one run.
  for (int c = 0; c < kCols; ++c) {
    // Columns 0-19 and 40-59 get 0x4F, columns 20-39 and 60-79 get 0x1E. That makes four attribute
    // changes in this row, and the single 0x0B run of the next row makes the fifth.
    v.At(5, c) = {'x', uint8_t((c / 20) % 2 ? 0x1E : 0x4F)};
    v.At(6, c) = {'y', 0x0B};
  }
  out.clear();
  r.Render(v, out);
  // The model is created after the first frame and is fed the difference alone, so its counts
  // cover just the two changed rows.
  TerminalModel m;
  m.Feed(out);
  EXPECT_EQ(m.sgrCount, 5);
  EXPECT_EQ(m.cursorMoves, 2) << "one move per changed row";
}

TEST(ScreenRenderer, CursorAsTheFrameSays) {
  ScreenRenderer r({16, true});
  TerminalModel m;
  VideoState v;
  v.cursorHidden = false;
  v.cursorRow = 14;
  v.cursorCol = 0;
  std::string out;
  r.Render(v, out);
  m.Feed(out);
  EXPECT_TRUE(m.cursorVisible());
  EXPECT_EQ(m.row(), 14);
  EXPECT_EQ(m.col(), 0);

  // Drawing this cell moves the terminal's cursor to row 3, although the cursor fields of the
  // frame have not changed. The renderer must therefore put the cursor back at 14,0 after drawing.
  v.At(3, 3).ch = 'Q';  // drawn, then the cursor goes back
  out.clear();
  r.Render(v, out);
  m.Feed(out);
  EXPECT_EQ(m.At(3, 3).ch, U'Q');
  EXPECT_TRUE(m.cursorVisible());
  EXPECT_EQ(m.row(), 14);
  EXPECT_EQ(m.col(), 0);

  v.cursorHidden = true;
  out.clear();
  r.Render(v, out);
  m.Feed(out);
  EXPECT_FALSE(m.cursorVisible());

  v.cursorHidden = false;
  v.cursorRow = 22;
  // The last column is the edge case: the cursor has to stand on column 79 itself, not wrapped to
  // the next row.
  v.cursorCol = 79;
  out.clear();
  r.Render(v, out);
  m.Feed(out);
  EXPECT_TRUE(m.cursorVisible());
  EXPECT_EQ(m.row(), 22);
  EXPECT_EQ(m.col(), 79);
}

TEST(ScreenRenderer, InvalidateRedrawsOverForeignOutput) {
  std::mt19937 rng(3);
  VideoState v = RandomScreen(rng);
  ScreenRenderer r({8, true});
  TerminalModel m;
  std::string out;
  r.Render(v, out);
  m.Feed(out);
  // A child program wrote over the screen.
  m.Feed("\x1b[0m\x1b[5;5Hchild output\r\n\x1b[1;31mmore");
  r.Invalidate();
  out.clear();
  m.ResetCounters();
  EXPECT_TRUE(r.Render(v, out));
  m.Feed(out);
  EXPECT_EQ(m.clears, 1);
  EXPECT_EQ(m.cellsWritten, kRows * kCols);
  ExpectShows(m, v, true, "after the redraw");
}

TEST(ScreenRenderer, ForgetCursorAfterAForeignWrite) {
  ScreenRenderer r({16, true});
  TerminalModel m;
  VideoState v;
  v.cursorHidden = true;
  std::string out;
  r.Render(v, out);
  v.At(3, 3) = {'a', 0x07};
  r.Render(v, out);
  m.Feed(out);
  m.Feed("\x1b[20;1H\x1b[1;33mnote");  // written by someone else
  // The next cell follows directly on the last one drawn, so a renderer that still trusted its
  // remembered cursor and attribute could send a bare `b`. It would land behind `note` in bold
  // yellow. ForgetCursor makes it send position and attribute again, without a redraw of the whole
  // screen.
  r.ForgetCursor();
  v.At(3, 4) = {'b', 0x07};  // right after the last cell written
  out.clear();
  r.Render(v, out);
  m.Feed(out);
  EXPECT_EQ(m.At(3, 4).ch, U'b');
  EXPECT_EQ(m.AttrAt(3, 4, false), 0x07);
  // Row 19 keeps the foreign text, which shows both that the `b` did not go there and that nothing
  // was cleared.
  EXPECT_EQ(m.RowText(19), "note");
}

TEST(ScreenRenderer, AsciiStandInsWithoutUtf8) {
  ScreenRenderer r({16, false});
  VideoState v;
  const uint8_t chars[] = {213, 205, 184, 179, 212, 190, 176, 177, 178, 196, 218, 219, 130, 'A', 16, 0};
  // sizeof gives the number of elements here because each one is a single byte.
  for (size_t i = 0; i < sizeof chars; ++i) v.At(0, int(i)) = {chars[i], 0x03};
  std::string out;
  r.Render(v, out);
  // The loop variable is unsigned because plain char may be signed; a byte such as 0xC4 would then
  // be negative and pass the comparison with 0x80.
  for (unsigned char c : out) ASSERT_LT(c, 0x80) << "only ASCII without a UTF-8 locale";
  TerminalModel m;
  m.Feed(out);
  // Sixteen codes give fifteen characters: the last code, 0, shows as a blank, and the expected
  // row text ends before it.
  EXPECT_EQ(m.RowText(0), "+=+|++.:#-+#eA>");
}

// Each sequence begins with 0, a reset, so it does not depend on the attribute before it. The DOS
// colour numbers have red and blue the other way round from SGR. For 0x9E the top bit gives 5
// (blink), background 1 (blue) gives 44 and foreground 14 (yellow) gives 93; for 0x4F background 4
// (red) gives 41.
TEST(ScreenRenderer, SgrOfTheDosAttributes) {
  struct {
    const char* name;
    uint8_t attr;
    int colours;
    const char* want;
  } cases[] = {
      {"light grey on black", 0x07, 16, "\x1b[0;37;40m"},
      {"light cyan", 0x0B, 16, "\x1b[0;96;40m"},
      {"light cyan, 8 colours", 0x0B, 8, "\x1b[0;1;36;40m"},
      {"white on red", 0x4F, 16, "\x1b[0;97;41m"},
      {"cyan frame", 0x03, 8, "\x1b[0;36;40m"},
      {"blinking yellow on blue", 0x9E, 16, "\x1b[0;5;93;44m"},
      {"brown on grey", 0x76, 16, "\x1b[0;33;47m"},
  };
  for (const auto& c : cases) EXPECT_EQ(SgrFor(c.attr, {c.colours, true}), c.want) << c.name;
}

// NO_COLOR: the attributes as a monochrome display shows them, never a
// colour sequence.
TEST(ScreenRenderer, MonochromeFormWithoutColour) {
  struct {
    const char* name;
    uint8_t attr;
    // The expected flags follow the attribute's bits, not its look in colour: foreground bit 3
    // gives bold, a foreground of blue gives underline, a background that is not black gives
    // reverse, and black on black is concealed.
    bool bold, reverse, underline, concealed, blink;
  } cases[] = {
      {"light grey on black (normal)", 0x07, false, false, false, false, false},
      {"light cyan banner (intense)", 0x0B, true, false, false, false, false},
      {"cyan frame (normal)", 0x03, false, false, false, false, false},
      {"light red error text (intense)", 0x0C, true, false, false, false, false},
      {"white on red warning box", 0x4F, true, true, false, false, false},
      {"black on grey pick bar", 0x70, false, true, false, false, false},
      {"blue (underline)", 0x01, false, false, true, false, false},
      {"light blue (intense underline)", 0x09, true, false, true, false, false},
      {"black on black", 0x00, false, false, false, true, false},
      {"blinking white", 0x8F, true, false, false, false, true},
  };
  // A colour count of 0 selects the monochrome form.
  ScreenRenderer r({0, true});
  VideoState v;
  v.cursorHidden = true;
  // Each case has a row of its own at column 0, so its index in the table is also the row that is
  // checked below.
  for (size_t i = 0; i < std::size(cases); ++i) v.At(int(i), 0) = {'X', cases[i].attr};
  std::string out;
  r.Render(v, out);
  TerminalModel m;
  m.Feed(out);
  EXPECT_TRUE(m.errors().empty()) << m.errors().front();
  EXPECT_EQ(m.colourSgrCount, 0) << "no colour sequence at all";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const test::ModelCell& cell = m.At(int(i), 0);
    EXPECT_EQ(cell.bold, c.bold) << c.name;
    EXPECT_EQ(cell.reverse, c.reverse) << c.name;
    EXPECT_EQ(cell.underline, c.underline) << c.name;
    EXPECT_EQ(cell.concealed, c.concealed) << c.name;
    EXPECT_EQ(cell.blink, c.blink) << c.name;
  }

  std::mt19937 rng(5);
  ScreenRenderer whole({0, true});
  out.clear();
  // The table covers ten attributes; a random frame tries many more combinations, of which none
  // may produce a colour sequence.
  whole.Render(RandomScreen(rng), out);
  TerminalModel all;
  all.Feed(out);
  EXPECT_EQ(all.colourSgrCount, 0) << "a frame of every attribute";
}

}  // namespace
}  // namespace znr::platform
