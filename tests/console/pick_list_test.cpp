// The directory pick list as the database phase opens it: first screen,
// header, entries, moving, scrolling, choosing and its failures. A scripted
// run that runs out of keys ends while the list is open, so the screen then
// shows the list as the user would see it.
#include "console/pick_list.h"

#include <cstring>
#include <filesystem>

#include "app/core/command_line.h"
#include "app/core/console_layout.h"
#include "app/core/run_settings.h"
#include "catalog/database_choice.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/heap/heap.h"
#include "sorted_drive.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Opens the directory pick list through the database phase with scripted keys and reads the
// outcome from the screen cells, tones and settings. A test puts its files in place, calls
// Mount(), queues keys and then calls Run(). Run() returns true both for an error and when the
// keys run out, so tests of the open list expect true and look at its cells, while tests of a
// choice expect false and read catalogPath. Two derived fixtures supply a small directory with
// fixed stamps and one long enough to scroll. The constants are scan codes, each sent after a 0
// byte.
constexpr char kUp = 72, kDown = 80, kLeft = 75, kRight = 77, kHome = 71, kEnd = 79, kPgUp = 73, kPgDn = 81;

// The content does not matter; the length is what the size column shows.
std::string Bytes(int size) { return std::string(size_t(size), 'x'); }

class PickListTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    c_.MakeDir("CATALOG");
    env_["ORBBASE"] = "C:\\CATALOG";
    Configure();
  }
  // Mounts the drives after the files are in place: C: (and D: when given)
  // searched in name order.
  void Mount(bool withD = false) {
    // ORBBASE may have changed since SetUp(), so the configuration is taken anew. The sorted
    // search then gives each file a known slot, whatever order the host's directory has.
    Configure();
    MountSorted('C', c_.path());
    if (withD) MountSorted('D', d_.path());
  }
  void Extended(char scan) {
    console().ScriptKey(0);
    console().ScriptKey(uint8_t(scan));
  }
  void Keys(const std::string& keys) { console().Script(keys); }
  // Set-up, command line and the database phase; true when the run ended
  // (an error, or the keys ran out while the list was open).
  bool Run(const std::string& line = "*.BAK /DRIVE=A", const std::function<void()>& afterSetUp = [] {}) {
    SetCommandLine(line);
    heap::Init(heap::kDefaultKb * 1024);  // a list left open by a run keeps its blocks
    return RunEnds([&] {
      SetUpScreen();
      // Runs before the list is opened, so a test can use up or measure the heap here, or leave
      // text on the screen.
      afterSetUp();
      ReadCommandLine();
      ChooseDatabaseAndDrive();
    });
  }
  // The 39 cells of an entry slot: column 0 or 1, row 0 to 15.
  std::string Slot(int column, int row) const { return Row(6 + row, 2 + 39 * column, 39); }
  // Skips the highlight mark and the blank after it. 12 cells hold the longest 8.3 name; they
  // start at column 4 or 43.
  std::string SlotName(int column, int row) const { return Row(6 + row, 4 + 39 * column, 12); }
  // Goes by the mark in the slot's first cell and not by colour, as the highlight's colour differs
  // with the kind of entry and the display.
  bool Highlighted(int column, int row) const { return uint8_t(Slot(column, row)[0]) == 16; }
  // The last eight cells of the bottom edge before its corner, columns 72 to 79.
  std::string BottomHeader() const { return Row(22, 72, 8); }
  // The pitches in the order played, without their lengths.
  std::vector<unsigned> Hertz() {
    std::vector<unsigned> out;
    for (const auto& t : console().Tones()) out.push_back(t.hertz);
    return out;
  }

  // Stands behind D:, but only when the test mounts it with Mount(true).
  TempDir d_;
};

// Two databases, a subdirectory and another file, all with known stamps.
class TwoDatabasesTest : public PickListTest {
 protected:
  void SetUp() override {
    PickListTest::SetUp();
    c_.Write("CATALOG/A.DTA", Bytes(1));
    c_.Write("CATALOG/B.DTA", Bytes(1025));
    // Must not be listed, as the search is for *.DTA.
    c_.Write("CATALOG/C.TXT", Bytes(5));
    c_.MakeDir("CATALOG/OLD");
    c_.Write("CATALOG/OLD/X.DTA", Bytes(2048));
    d_.Write("Y.DTA", Bytes(10));
    // Stamps are set after all the writing, because creating X.DTA would give the directory OLD a
    // new one.
    SetLocalTime(c_.File("CATALOG/A.DTA"), 1992, 3, 5, 14, 5);
    SetLocalTime(c_.File("CATALOG/B.DTA"), 2001, 11, 30, 0, 0);
    SetLocalTime(c_.File("CATALOG/OLD/X.DTA"), 1995, 6, 7, 12, 59);
    SetLocalTime(c_.File("CATALOG/OLD"), 1993, 7, 4, 9, 30);
    // This directory is the root of C: and so the parent of CATALOG; its stamp is the one shown
    // beside "..".
    SetLocalTime(c_.path(), 1991, 1, 2, 3, 4);
    Mount(true);
  }
};

// An entry text from its pieces: the name filled to 13, the size column as
// given, then " date time" when given; 35 characters.
std::string Text(const std::string& name, const std::string& size, const std::string& date = "",
                 const std::string& time = "") {
  // The name must not be longer than 13 characters, or the count of blanks would wrap round.
  std::string t = name + std::string(13 - name.size(), ' ') + size;
  // With a size of six characters this comes to 13 + 6 + 1 + 8 + 1 + 6 = 35, so nothing is cut. A
  // size of seven pushes the last character, the "a" or "p", out.
  if (!date.empty()) t += " " + date + " " + time;
  return t.substr(0, 35) + std::string(35 - std::min<size_t>(t.size(), 35), ' ');
}

// Mark, blank, 35 characters of text and two blanks make up the 39 cells of a slot.
std::string Cell(bool highlighted, const std::string& text) {
  return std::string(1, highlighted ? char(16) : ' ') + " " + text + "  ";
}

TEST_F(TwoDatabasesTest, FirstScreen) {
  ASSERT_TRUE(Run());  // no keys: the run ends with the list open
  // Frame with the search path centred on the top edge.
  const std::string header = " C:\\CATALOG\\*.DTA ";
  std::string top = std::string(1, char(213)) + std::string(78, char(205)) + char(184);
  // The header has 18 characters. Centred in the 78 cells between the corners it leaves 30 on
  // either side, so it starts at index 31, which is column 32.
  top.replace(31, header.size(), header);
  EXPECT_EQ(Row(5), top);
  for (int col = 32; col < 32 + int(header.size()); ++col) EXPECT_EQ(Attr(5, col), 0x0E) << col;
  EXPECT_EQ(Attr(5, 1), 0x03);
  EXPECT_EQ(Attr(5, 31), 0x03);
  std::string bottom = std::string(1, char(212)) + std::string(78, char(205)) + char(190);
  // When all entries are in view, two dots stand where the arrows would be.
  bottom.replace(71, 8, " .. More");
  EXPECT_EQ(Row(22), bottom);
  for (int col = 72; col <= 79; ++col) EXPECT_EQ(Attr(22, col), 0x0E) << col;
  EXPECT_EQ(uint8_t(Row(13)[0]), 179);
  EXPECT_EQ(Attr(13, 80), 0x03);

  // Other drives, subdirectories (".." as the search gives it), then files.
  const std::string blank(39, ' ');
  // The colour follows the kind: 0x0D for drives and directories, 0x07 for files. The highlight
  // does too, 0x70 on a drive and 0x3F on a file.
  struct Line {
    std::string text;
    uint8_t attr;
  } lines[] = {
      {Cell(true, "[D:]" + std::string(31, ' ')), 0x70},
      {Cell(false, Text("..", " <dir>", " 1/02/91", " 3:04a")), 0x0D},
      {Cell(false, Text("OLD", " <dir>", " 7/04/93", " 9:30a")), 0x0D},
      {Cell(false, Text("A.DTA", "    1K", " 3/05/92", " 2:05p")), 0x07},
      {Cell(false, Text("B.DTA", "    2K", "11/30/01", "12:00a")), 0x07},
  };
  for (int r = 0; r < 16; ++r) {
    SCOPED_TRACE("row " + std::to_string(6 + r));
    // Entries fill the left column from the top before the right one is used, so five of them
    // leave eleven rows and the whole right column blank.
    if (r < 5) {
      EXPECT_EQ(Slot(0, r), lines[r].text);
      for (int col = 2; col <= 40; ++col) EXPECT_EQ(Attr(6 + r, col), lines[r].attr) << col;
    } else {
      EXPECT_EQ(Slot(0, r), blank);
    }
    EXPECT_EQ(Slot(1, r), blank);
    EXPECT_EQ(Attr(6 + r, 60), 0x07);
  }
  EXPECT_TRUE(console().Tones().empty());
}

TEST_F(TwoDatabasesTest, HighlightMovesAndEnterChoosesAFile) {
  // From [D:] past ".." and OLD to A.DTA, the fourth entry.
  Extended(kDown);
  Extended(kDown);
  Extended(kDown);
  ASSERT_TRUE(Run());
  EXPECT_FALSE(Highlighted(0, 0));
  EXPECT_TRUE(Highlighted(0, 3));
  EXPECT_EQ(Slot(0, 3), Cell(true, Text("A.DTA", "    1K", " 3/05/92", " 2:05p")));
  EXPECT_EQ(Attr(9, 2), 0x3F);
  EXPECT_EQ(Attr(9, 40), 0x3F);
  EXPECT_EQ(Attr(6, 2), 0x0D);  // the drive entry, no longer highlighted

  // The first run stopped with the list open to show the highlight. The same keys are now played
  // again with Enter after them.
  Settings() = RunSettings{};
  Extended(kDown);
  Extended(kDown);
  Extended(kDown);
  Keys("\r");
  ASSERT_FALSE(Run("*.BAK /DRIVE=A", [] { WriteAt("left over", 24, 1, 0x07); }));
  EXPECT_EQ(Settings().catalogPath.str(), "C:\\CATALOG\\A.DTA");
  EXPECT_EQ(Settings().databaseShortName.str(), "A");
  // After the choice rows 5 to 25 are cleared; then the message-area frame.
  EXPECT_EQ(Trimmed(24), "");
  EXPECT_EQ(uint8_t(Row(5)[0]), 213);
  EXPECT_EQ(Row(5).substr(30, 20), std::string(20, char(205)));  // no header
  for (int r = 6; r <= 21; ++r) EXPECT_EQ(Row(r, 2, 78), std::string(78, ' ')) << r;
}

TEST_F(TwoDatabasesTest, KeysThatMove) {
  // The entries stand in rows 0 to 4 as [D:], "..", OLD, A.DTA and B.DTA. From row 4 the letter
  // "O" finds nothing further down, starts again at the top and stops at row 2. A letter without a
  // match leaves the highlight where it is.
  struct Case {
    const char* name;
    std::vector<char> scans;  // extended keys; '\0'-prefixed in the script
    std::string letters;      // typed after them
    int column, row;          // where the highlight stands
  } cases[] = {
      {"down twice", {kDown, kDown}, "", 0, 2},
      {"up stops at the first", {kUp, kUp}, "", 0, 0},
      {"down stops at the last", {kDown, kDown, kDown, kDown, kDown, kDown, kDown}, "", 0, 4},
      {"end", {kEnd}, "", 0, 4},
      {"end then home", {kEnd, kHome}, "", 0, 0},
      {"right goes to the last when the column is short", {kRight}, "", 0, 4},
      {"left stops at the first", {kDown, kLeft}, "", 0, 0},
      {"page down to the last", {kPgDn}, "", 0, 4},
      {"page up to the first", {kEnd, kPgUp}, "", 0, 0},
      {"a letter jumps to the next entry with it", {}, "b", 0, 4},
      {"lower and upper case alike, wrapping", {kEnd}, "O", 0, 2},
      {"a letter no entry has", {kDown}, "Q", 0, 1},
  };
  for (const auto& c : cases) {
    Settings() = RunSettings{};
    for (char s : c.scans) Extended(s);
    Keys(c.letters);
    ASSERT_TRUE(Run()) << c.name;
    // Looks at every entry's row, so a mark left behind by a move fails too.
    for (int r = 0; r < 5; ++r) EXPECT_EQ(Highlighted(0, r), r == c.row) << c.name << ", row " << r;
  }
}

TEST_F(TwoDatabasesTest, EnterOnADirectoryShowsIt) {
  Extended(kDown);
  Extended(kDown);
  Keys("\r");  // OLD
  ASSERT_TRUE(Run());
  const std::string header = " C:\\CATALOG\\OLD\\*.DTA ";
  // 22 characters leave 28 on either side, so the header starts at column 30.
  EXPECT_EQ(Row(5, 32 - 2, int(header.size())), header);  // centred: one column further left
  EXPECT_EQ(SlotName(0, 0), "[D:]        ");
  // Compares only the 13 cells of the name and the 6 of the size. The stamp here is that of
  // CATALOG, which the fixture does not set.
  EXPECT_EQ(Slot(0, 1).substr(2, 19), Text("..", " <dir>").substr(0, 19));
  EXPECT_EQ(Slot(0, 2), Cell(false, Text("X.DTA", "    2K", " 6/07/95", "12:59p")));
  EXPECT_TRUE(Highlighted(0, 0));  // a new directory starts at its first entry

  Settings() = RunSettings{};
  // Two steps down reach OLD. In OLD the highlight starts at the top again, so it takes two more,
  // past "[D:]" and "..", to reach X.DTA.
  Extended(kDown);
  Extended(kDown);
  Keys("\r");
  Extended(kDown);
  Extended(kDown);
  Keys("\r");
  ASSERT_FALSE(Run());
  EXPECT_EQ(Settings().catalogPath.str(), "C:\\CATALOG\\OLD\\X.DTA");
  EXPECT_EQ(Settings().databaseShortName.str(), "X");
}

TEST_F(TwoDatabasesTest, EnterOnADriveShowsItsCurrentDirectory) {
  // The other drives come first in the list, so Enter alone takes D:.
  Keys("\r");  // [D:]
  ASSERT_TRUE(Run());
  EXPECT_EQ(Row(5, 36, 10), " D:\\*.DTA ");
  // The drive being shown is left out of its own list, so C: now stands where D: was.
  EXPECT_EQ(SlotName(0, 0), "[C:]        ");
  EXPECT_EQ(SlotName(0, 1), "Y.DTA       ");  // a root has no ".."
  EXPECT_EQ(Slot(0, 2), std::string(39, ' '));

  Settings() = RunSettings{};
  Keys("\r");
  Extended(kDown);
  Keys("\r");
  ASSERT_FALSE(Run());
  EXPECT_EQ(Settings().catalogPath.str(), "D:\\Y.DTA");
}

TEST_F(TwoDatabasesTest, LeavingWithoutAChoice) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    // Leaving the list without a choice gives 200 Hz. Entering a directory without a database
    // first gives the list's own 700 Hz and then ends the list too, with no Escape pressed.
    std::vector<unsigned> tones;
  } cases[] = {
      {"Escape", {27}, {200}},
      {"Escape after moving", {0, kDown, 0, kDown, 27}, {200}},
      {"the parent holds no database: the search fails", {0, kDown, 13}, {700, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings() = RunSettings{};
    // A new console for each case starts with no tones and no keys. The plain pointer has to be
    // taken before the move, which leaves "fresh" empty. After the loop the last case's console is
    // still in place, so its first tone is the 700 Hz one.
    auto fresh = std::make_unique<platform::VirtualConsole>();
    console_ = fresh.get();
    platform::SetConsole(std::move(fresh));
    for (int k : c.keys) console().ScriptKey(uint8_t(k));
    ASSERT_TRUE(Run());
    EXPECT_EQ(Trimmed(5), "Error on selection !");
    EXPECT_EQ(Attr(5, 1), 0x0C);
    // The window was put back: below the title box the screen is empty.
    for (int r = 6; r <= 22; ++r) EXPECT_EQ(Trimmed(r), "") << r;
    EXPECT_EQ(Hertz(), c.tones);
    EXPECT_EQ(console().ScriptRemaining(), 0u);
  }
  // The error tone of the list: 700 Hz for 100 ms.
  EXPECT_EQ(console().Tones()[0], (platform::ToneRecord{700, 100}));
}

// 40 databases: the ".." and 40 files make three columns' worth of entries.
class ManyDatabasesTest : public PickListTest {
 protected:
  void SetUp() override {
    PickListTest::SetUp();
    for (int i = 1; i <= 40; ++i) c_.Write("CATALOG/" + Name(i), Bytes(i));
    Mount();
  }
  // Two digits throughout keep the name order equal to the number order; F2 would sort after F10.
  static std::string Name(int i) { return (i < 10 ? "F0" : "F") + std::to_string(i) + ".DTA"; }
  // Which entry stands in a slot: 0 is "..", i is Name(i).
  void ExpectView(int first, const char* label) {
    for (int slot = 0; slot < 32; ++slot) {
      // Slots count down the left column and then down the right, so slot 17 is column 1, row 1.
      // Entries past 40 must be blank: a view that starts at 16 ends with seven such slots.
      int entry = first + slot;
      std::string want = entry == 0 ? ".." : entry <= 40 ? Name(entry) : "";
      EXPECT_EQ(SlotName(slot / 16, slot % 16), PadRight(want, 12)) << label << ", slot " << slot;
    }
  }
  // Column and row of the first mark found, or -1 for both when no entry is highlighted.
  std::pair<int, int> HighlightAt() const {
    for (int col = 0; col < 2; ++col)
      for (int row = 0; row < 16; ++row)
        if (Highlighted(col, row)) return {col, row};
    return {-1, -1};
  }
};

TEST_F(ManyDatabasesTest, ScrollingAndTheMoreArrows) {
  // The up arrow has the second cell of the header and the down arrow the third. The one that does
  // not apply is left blank.
  const std::string down = std::string(" ") + ' ' + char(25) + " More";
  const std::string up = std::string(" ") + char(24) + ' ' + " More";
  struct Case {
    const char* name;
    std::vector<char> scans;
    // The view moves by whole columns of 16. 41 entries need three columns and two are shown, so
    // it starts at 0 or 16. Page down goes 32 entries on, from 0 to 32, which in a view from 16 is
    // column 1, row 0. A second one stops at entry 40, in column 1, row 8.
    int first;                     // first entry in view
    std::pair<int, int> highlight;  // column, row
    std::string more;
  } cases[] = {
      {"first screen", {}, 0, {0, 0}, down},
      {"page down", {kPgDn}, 16, {1, 0}, up},
      {"page down twice stops at the end", {kPgDn, kPgDn}, 16, {1, 8}, up},
      {"page down, page up", {kPgDn, kPgUp}, 0, {0, 0}, down},
      {"end", {kEnd}, 16, {1, 8}, up},
      {"end, home", {kEnd, kHome}, 0, {0, 0}, down},
      {"right moves across columns", {kRight}, 0, {1, 0}, down},
      {"right twice scrolls a column", {kRight, kRight}, 16, {1, 0}, up},
      {"right twice, left", {kRight, kRight, kLeft}, 16, {0, 0}, up},
      {"right twice, left twice scrolls back", {kRight, kRight, kLeft, kLeft}, 0, {0, 0}, down},
      {"down off the left column", {kLeft, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kDown,
                                    kDown, kDown, kDown, kDown, kDown, kDown},
       0, {1, 0}, down},
      {"up scrolls back one column", {kRight, kRight, kLeft, kUp}, 0, {0, 15}, down},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings() = RunSettings{};
    for (char s : c.scans) Extended(s);
    ASSERT_TRUE(Run());
    ExpectView(c.first, c.name);
    EXPECT_EQ(HighlightAt(), c.highlight);
    EXPECT_EQ(BottomHeader(), c.more);
    EXPECT_EQ(Attr(22, 73), 0x0E);
  }
}

TEST_F(ManyDatabasesTest, ChoosingAfterScrollingGivesTheMemoryBack) {
  // Has to be taken inside the run, since Run() sets up the heap anew.
  uint32_t freeBefore = 0;
  Extended(kEnd);
  Keys("\r");
  ASSERT_FALSE(Run("*.BAK /DRIVE=A", [&] { freeBefore = heap::MemAvail(); }));
  EXPECT_EQ(Settings().catalogPath.str(), "C:\\CATALOG\\F40.DTA");
  EXPECT_EQ(Settings().databaseShortName.str(), "F40");
  EXPECT_EQ(heap::MemAvail(), freeBefore);
  // The largest block is as big as all free memory together, so the list gave back its blocks
  // without leaving a gap.
  EXPECT_EQ(heap::MaxAvail(), freeBefore);
}

TEST_F(PickListTest, DeepPathsAreShortenedInTheHeader) {
  c_.MakeDir("CATALOG/SUBDIRAB");
  c_.MakeDir("CATALOG/SUBDIRAB/SUBDIRCD");
  c_.Write("CATALOG/SUBDIRAB/SUBDIRCD/A.DTA", "");
  c_.Write("CATALOG/SUBDIRAB/SUBDIRCD/B.DTA", "");
  // The path already ends in a backslash; the search path built from it must not have two.
  env_["ORBBASE"] = "C:\\CATALOG\\SUBDIRAB\\SUBDIRCD\\";
  Mount();
  ASSERT_TRUE(Run());
  const std::string header = " C:...SUBDIRAB\\SUBDIRCD\\*.DTA ";  // 28 characters and two blanks
  // The 30 characters leave 24 on either side, so the header starts at column 26.
  EXPECT_EQ(Row(5, 2 + (78 - 30) / 2, 30), header);
}

TEST(ShortenedSearchPath, FirstTwoDotsLastTwentyThree) {
  // A longer path becomes its first 2 characters, three dots and its last 23, which is 28 again.
  // The one of 29 loses the four characters "\ABC" after "C:".
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"C:\\CATALOG\\*.DTA", "C:\\CATALOG\\*.DTA"},
      {"C:\\ABCDEFGH\\ABCDEFGH\\1\\*.DTA", "C:\\ABCDEFGH\\ABCDEFGH\\1\\*.DTA"},  // exactly 28
      {"C:\\ABCDEFGH\\ABCDEFGH\\12\\*.DTA", "C:...DEFGH\\ABCDEFGH\\12\\*.DTA"},  // 29
      {"C:\\CATALOG\\SUBDIRAB\\SUBDIRCD\\*.DTA", "C:...SUBDIRAB\\SUBDIRCD\\*.DTA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortenedSearchPath(c.path), c.want) << c.path;
    EXPECT_LE(ShortenedSearchPath(c.path).size(), 28u) << c.path;
  }
}

TEST(PickEntryText, Columns) {
  auto entry = [](PickEntryKind kind, const char* name, uint32_t size, uint16_t date, uint16_t time, bool stamp) {
    PickEntry e;
    e.kind = kind;
    // The name is kept as a length and its bytes, without a closing NUL.
    e.nameLength = uint8_t(std::strlen(name));
    std::memcpy(e.name, name, e.nameLength);
    e.size = size;
    e.date = date;
    e.time = time;
    e.hasStamp = stamp;
    return e;
  };
  // DOS packs a date as years since 1980, month and day in 7, 4 and 5 bits, so 12, 3 and 5 are 5
  // March 1992. A time has the hour from bit 11 and the minute from bit 5.
  const uint16_t d920305 = uint16_t((12 << 9) | (3 << 5) | 5), t1405 = uint16_t((14 << 11) | (5 << 5));
  const uint16_t t0000 = 0, t1200 = uint16_t(12 << 11), t0959 = uint16_t((9 << 11) | (59 << 5));
  // Sizes are rounded up to whole kilobytes. 0xFFFFFFFF bytes come to 4194304K, eight characters,
  // of which seven are kept, so the "K" goes. Adding 1023 to that size in 32 bits would wrap to
  // 1022 and show 0K. An entry without a stamp leaves date and time blank.
  struct Case {
    const char* name;
    PickEntry e;
    std::string want;
  } cases[] = {
      {"empty file is 0K", entry(PickEntryKind::kFile, "A.DTA", 0, d920305, t1405, true),
       Text("A.DTA", "    0K", " 3/05/92", " 2:05p")},
      {"1024 bytes are 1K", entry(PickEntryKind::kFile, "A.DTA", 1024, d920305, t0000, true),
       Text("A.DTA", "    1K", " 3/05/92", "12:00a")},
      {"1025 bytes are 2K", entry(PickEntryKind::kFile, "A.DTA", 1025, d920305, t1200, true),
       Text("A.DTA", "    2K", " 3/05/92", "12:00p")},
      {"six characters of size", entry(PickEntryKind::kFile, "ABCDEFGH.DTA", 99999 * 1024, d920305, t0959, true),
       Text("ABCDEFGH.DTA", "99999K", " 3/05/92", " 9:59a")},
      {"seven characters push the time out", entry(PickEntryKind::kFile, "A.DTA", 999999u * 1024, d920305, t1405, true),
       Text("A.DTA", "999999K", " 3/05/92", " 2:05")},
      {"longer sizes are cut to seven", entry(PickEntryKind::kFile, "A.DTA", 0xFFFFFFFFu, d920305, t1405, true),
       Text("A.DTA", "4194304", " 3/05/92", " 2:05")},
      {"directory", entry(PickEntryKind::kDirectory, "OLD", 0, d920305, t1405, true),
       Text("OLD", " <dir>", " 3/05/92", " 2:05p")},
      {"parent added by the list", entry(PickEntryKind::kDirectory, "..", 0, 0, 0, false),
       Text("..", " <dir>")},
      {"drive", entry(PickEntryKind::kDrive, "A", 0, 0, 0, false), Text("[A:]", "")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PickEntryText(c.e), c.want) << c.name;
    // The fixed length matters because a slot is drawn from this text; a shorter one would leave
    // old cells standing.
    EXPECT_EQ(PickEntryText(c.e).size(), 35u) << c.name;
  }
}

TEST_F(PickListTest, ChoiceLongerThanTheCatalogPathIsRefused) {
  // C:\CATALOG\AAAAAAAA\...\EEEEEEEE\ is 56 characters; LONGNAME.DTA makes 68.
  std::string dir = "CATALOG";
  for (char c : std::string("ABCDE")) {
    dir += '/';
    dir += std::string(8, c);
    c_.MakeDir(dir);
  }
  c_.Write(dir + "/A.DTA", "");
  c_.Write(dir + "/LONGNAME.DTA", "");
  env_["ORBBASE"] = "C:\\CATALOG\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE";
  Mount();
  // Only C: is mounted, so ".." comes first, then A.DTA and LONGNAME.DTA in row 2.
  Extended(kDown);
  Extended(kDown);
  Keys("\r");  // LONGNAME.DTA: refused, the list stays
  ASSERT_TRUE(Run());
  // Only the list's error tone is heard. The 200 Hz of a list left without a choice is missing, as
  // the list is still open.
  EXPECT_EQ(Hertz(), (std::vector<unsigned>{700}));
  EXPECT_TRUE(Highlighted(0, 2));
  EXPECT_EQ(SlotName(0, 2), "LONGNAME.DTA");

  Settings() = RunSettings{};
  Extended(kDown);
  Extended(kDown);
  Keys("\r");
  // After the refusal the list still takes keys: one step up reaches A.DTA, whose path of 56 + 5
  // characters fits.
  Extended(kUp);
  Keys("\r");  // A.DTA: 61 characters
  ASSERT_FALSE(Run());
  EXPECT_EQ(Settings().catalogPath.str(), "C:\\CATALOG\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\A.DTA");
  EXPECT_EQ(Settings().databaseShortName.str(), "A");
}

TEST_F(PickListTest, NoMemoryForTheList) {
  c_.Write("CATALOG/A.DTA", "");
  c_.Write("CATALOG/B.DTA", "");
  Mount();
  // The heap is emptied after screen set-up, so it is the list that fails for want of memory. The
  // largest block is taken again and again because free memory may lie in several pieces.
  ASSERT_TRUE(Run("*.BAK /DRIVE=A", [] {
    while (heap::MaxAvail() > 0) heap::GetMem(heap::MaxAvail());
  }));
  EXPECT_EQ(Trimmed(5), "Error while init the picklist !");
}

TEST_F(PickListTest, MoreEntriesThanMemoryShowsWhatFits) {
  // Starting at 100 gives every name three digits, so the order by name is the order by number.
  for (int i = 0; i < 60; ++i) c_.Write("CATALOG/N" + std::to_string(100 + i) + ".DTA", "");
  Mount();
  // Leave room for the window's copy and 20 entries.
  const uint32_t room = heap::RoundUp(80 * 18 * 2) + 20 * uint32_t(sizeof(PickEntry));
  Extended(kEnd);
  ASSERT_TRUE(Run("*.BAK /DRIVE=A", [room] {
    // Takes all but the wanted room from the largest block. The window's copy needs two bytes,
    // character and attribute, for each of the 80 cells in rows 5 to 22, which is 2880 bytes
    // before rounding.
    heap::GetMem(heap::MaxAvail() - room);
  }));
  // The tone tells the user that entries were dropped.
  EXPECT_EQ(Hertz(), (std::vector<unsigned>{700}));
  // "..", then N100 to N118: the last of the 20 is in the right column.
  EXPECT_TRUE(Highlighted(1, 3));
  EXPECT_EQ(SlotName(1, 3), "N118.DTA    ");
  EXPECT_EQ(SlotName(1, 4), "            ");
  // Entries that found no memory do not count as more to see, so the dots stand here and no arrow.
  EXPECT_EQ(BottomHeader(), " .. More");
}

TEST_F(PickListTest, MonochromeEquivalents) {
  c_.Write("CATALOG/A.DTA", "");
  c_.Write("CATALOG/B.DTA", "");
  Mount();
  platform::Video().monochrome = true;
  // Moves from ".." to A.DTA, so that a directory, a highlighted file and a plain file can be seen
  // together.
  Extended(kDown);
  ASSERT_TRUE(Run());
  EXPECT_EQ(Attr(5, 1), 0x07);   // frame
  EXPECT_EQ(Attr(5, 32), 0x0F);  // header
  EXPECT_EQ(Attr(6, 2), 0x0F);   // ".." (directory)
  EXPECT_EQ(Attr(7, 2), 0x70);   // highlighted file
  EXPECT_EQ(Attr(8, 2), 0x07);   // file

  // A colour with a background becomes reverse video, 0x70. On black, the bright colours become
  // 0x0F and the others 0x07.
  struct Case {
    uint8_t colour, mono;
  } cases[] = {{0x03, 0x07}, {0x07, 0x07}, {0x0E, 0x0F}, {0x0D, 0x0F}, {0x3F, 0x70}, {0x70, 0x70}, {0x4F, 0x70}};
  for (const auto& c : cases) EXPECT_EQ(MonochromeEquivalent(c.colour), c.mono) << int(c.colour);
}

}  // namespace
}  // namespace znr::test
