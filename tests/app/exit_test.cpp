// The common exit: help text, error texts, the work-file clean-up and the restart warning;
// and EraseFile, the one routine that deletes files.
#include "app/core/exit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/core/console_layout.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "platform/runtime/files.h"
#include "platform/dos/dos.h"
#include "test_env.h"

namespace znr::test {
namespace {

// WorkFilesLeft and WorkFilesGone both ask about the two files together, so they are not
// opposites: with only one file on disk both return false, and a half-done clean-up fails
// whichever of them a test expects.
class ExitTest : public ZnrTest {
 protected:
  void MakeWorkFiles() {
    c_.Write(kSelectionFileName, std::string(25, 'x'));
    // A label padded with blanks to 11 characters, then CR LF: 5 + 6 + 2 = 13 bytes.
    c_.Write(kRestartFileName, "DISK1      \r\n");
  }
  bool WorkFilesLeft() { return c_.Exists(kSelectionFileName) && c_.Exists(kRestartFileName); }
  bool WorkFilesGone() { return !c_.Exists(kSelectionFileName) && !c_.Exists(kRestartFileName); }
};

// The message "?" is not printed as such; it selects the ten help lines.
TEST_F(ExitTest, HelpTextOnRowsFiveToFourteenInLightCyan) {
  SetUpScreen();
  EXPECT_TRUE(RunEnds([] { ExitWithMessage("?"); }));
  EXPECT_EQ(exitCode(), 0);
  const char* lines[10] = {
      "Format : ZNR [mask] {mask..mask} {/BASE=nnnnnnnn} {/DRIVE=d} {/TOOLD=mmyy}",
      "                                 {/NORESTART} {/MANUAL}                   ",
      "",
      "Where  : /BASE=nnnnnnnn      name of the ORBINAX <tm> database",
      "         /TOOLD=mmyy         select files when older than mmyy",
      "         /DRIVE=d            use [d] as drive containing files",
      "         /NORESTART          start new selection even if there",
      "                             are restartfiles left on disk    ",
      "         /MANUAL             using manual ORBINAX <tm> mode   ",
      "",
  };
  for (int i = 0; i < 10; ++i) {
    std::string want = lines[i];
    // Entry 0 belongs on row 5 and entry 9 on row 14. Only as many columns as the entry is long
    // are compared, so trailing blanks in the table are checked too, while an empty entry compares
    // nothing.
    EXPECT_EQ(Row(5 + i, 1, int(want.size())), want) << "help line " << i + 1;
    if (!want.empty()) {
      EXPECT_EQ(Attr(5 + i, 1), 0x0B) << "help line " << i + 1;
    }
  }
  // These lengths guard the table above, not the screen: a trailing blank lost from an entry would
  // shorten the comparison in the loop and go unnoticed there.
  EXPECT_EQ(std::string(lines[0]).size(), 74u);
  EXPECT_EQ(std::string(lines[1]).size(), 74u);
  for (int i = 3; i < 9; ++i) EXPECT_EQ(std::string(lines[i]).size(), 62u);
  // cursorRow counts from 0 and the rows of the layout from 1, so 15 is the row right after the
  // last help row, 14.
  EXPECT_EQ(screen().cursorRow + 1, 15);  // the shell continues below the text
  ASSERT_EQ(console().Tones().size(), 1u);
  EXPECT_EQ(console().Tones()[0], (platform::ToneRecord{1500, 300}));
}

// Only the foreground half of the attribute is replaced: from 0x17 the background 1 stays and the
// colour B comes in, which gives 0x1B. With a black background the same text has 0x0B.
TEST_F(ExitTest, HelpKeepsTheStartupBackground) {
  console().SetStartupAttribute(0x17);
  SetUpScreen();
  EXPECT_TRUE(RunEnds([] { ExitWithMessage("?"); }));
  EXPECT_EQ(Attr(5, 1), 0x1B);
}

// Two exit rows show that the row comes from the settings and is not fixed.
TEST_F(ExitTest, ErrorTextAtTheExitRowInLightRedThenLowBeep) {
  for (uint8_t exitRow : {5, 23}) {
    SetUpScreen();
    Settings().exitRow = exitRow;
    EXPECT_TRUE(RunEnds([] { ExitWithMessage("No masks supplied !"); }));
    EXPECT_EQ(Trimmed(exitRow), "No masks supplied !") << int(exitRow);
    EXPECT_EQ(Attr(exitRow, 1), 0x0C) << int(exitRow);
    // Only the newest tone is looked at, so one recorded in the first pass of the loop does not
    // matter.
    EXPECT_EQ(console().Tones().back(), (platform::ToneRecord{200, 300}));
    EXPECT_FALSE(screen().cursorHidden);
  }
}

// The flag alone decides whether the work files go, whatever the message. The warning needs three
// things at once: an empty message, a clear flag and work files on disk.
TEST_F(ExitTest, CleanUpTable) {
  struct Case {
    const char* name;
    const char* message;
    bool cleanUp;
    bool warning;
    bool erased;
    bool workFiles = true;  // false: the run ended before it made any
  } cases[] = {
      {"help, flag set", "?", true, false, true},
      {"help, flag clear", "?", false, false, false},
      {"error, flag set", "No files found !", true, false, true},
      {"error, flag clear", "Error on DTA-file", false, false, false},
      {"empty, flag set", "", true, false, true},
      {"empty, flag clear", "", false, true, false},
      {"empty, flag clear, no work files", "", false, false, false, false},
  };
  for (const auto& c : cases) {
    // A row with a clear flag leaves its files behind. Without this removal the last row, which
    // must start with none, would find those of the row before it and show the box.
    std::remove(c_.File(kSelectionFileName).c_str());
    std::remove(c_.File(kRestartFileName).c_str());
    if (c.workFiles) MakeWorkFiles();
    SetUpScreen();
    Settings().exitRow = 23;
    Settings().cleanUpWorkFiles = c.cleanUp;
    EXPECT_TRUE(RunEnds([&] { ExitWithMessage(c.message); })) << c.name;
    EXPECT_EQ(exitCode(), 0) << c.name;
    // In the last row nothing is erased, yet no files may exist, because none were made.
    if (c.erased || !c.workFiles) {
      EXPECT_TRUE(WorkFilesGone()) << c.name;
    } else {
      EXPECT_TRUE(WorkFilesLeft()) << c.name;
    }
    // The frame starts in column 2 with a star and eight blanks, so the text begins in column 11.
    // No message was put out in this test, so the text stands on row 8, one row higher than in the
    // next test.
    bool boxShown = Row(8, 11, 7) == "WARNING";
    EXPECT_EQ(boxShown, c.warning) << c.name;
  }
}

// Row 6 holds the message, row 7 stays blank and the box takes rows 8 to 10.
TEST_F(ExitTest, RestartWarningBoxOneRowBelowTheLastMessage) {
  MakeWorkFiles();
  SetUpScreen();
  Settings().exitRow = 23;
  NextOutputRow(1);  // a message on row 6
  EXPECT_TRUE(RunEnds([] { ExitWithMessage(""); }));
  std::string stars(78, '*');
  EXPECT_EQ(Row(7, 2, 78), std::string(78, ' '));
  EXPECT_EQ(Row(8, 2, 78), stars);
  EXPECT_EQ(Row(9, 2, 78), "* " + std::string(7, ' ') + "WARNING, ZNR$$FIL.DSK is left on disk, restart is possible !" +
                               std::string(7, ' ') + " *");
  EXPECT_EQ(Row(10, 2, 78), stars);
  for (int r = 8; r <= 10; ++r) {
    EXPECT_EQ(Attr(r, 2), 0x4F);
    EXPECT_EQ(Attr(r, 79), 0x4F);
  }
  // An empty message prints nothing on the exit row, but the cursor still goes to its first
  // column.
  EXPECT_EQ(Trimmed(23), "");
  EXPECT_EQ(screen().cursorRow + 1, 23);
  EXPECT_EQ(screen().cursorCol, 0);
  EXPECT_TRUE(WorkFilesLeft());
}

// Sixteen messages fill rows 6 to 21. The blank row and the three rows of the box need four more,
// so the area scrolls up by four: the last message moves from row 21 to 17 and the box ends on row
// 21.
TEST_F(ExitTest, RestartWarningScrollsAFullMessageArea) {
  MakeWorkFiles();
  SetUpScreen();
  Settings().exitRow = 23;
  for (int i = 0; i < 16; ++i) WriteAt("line" + std::to_string(i), NextOutputRow(1), 2, 0x07);
  EXPECT_TRUE(RunEnds([] { ExitWithMessage(""); }));
  EXPECT_EQ(Row(19, 2, 78), std::string(78, '*'));
  EXPECT_EQ(Row(20, 4, 7), "       ");
  EXPECT_EQ(Row(21, 2, 78), std::string(78, '*'));
  EXPECT_EQ(Row(18, 2, 78), std::string(78, ' '));
  EXPECT_EQ(Row(17, 2, 6), "line15");
}

TEST_F(ExitTest, ExitProceduresRunAtTheEnd) {
  static int ran;
  // The counter is static so that the lambda can reach it without a capture; it is set here
  // because a static is initialised only once, even when the test is repeated.
  ran = 0;
  rt::SetExitProc([] { ++ran; });
  SetUpScreen();
  EXPECT_TRUE(RunEnds([] { ExitWithMessage("x"); }));
  EXPECT_EQ(ran, 1);
}

class EraseFileTest : public ZnrTest {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it.
  void SetAttr(const std::string& name, uint8_t attr) { ASSERT_EQ(dos::SetAttributes(name, attr), dos::kOk); }
};

TEST_F(EraseFileTest, DeletesReadOnlyHiddenAndSystemFiles) {
  struct Case {
    const char* name;
    uint8_t attr;
  } cases[] = {{"PLAIN.TXT", 0x20}, {"RO.TXT", 0x01}, {"HID.TXT", 0x02}, {"SYS.TXT", 0x04}, {"ALL.TXT", 0x07}};
  for (const auto& c : cases) {
    c_.Write(c.name, "data");
    SetAttr(c.name, c.attr);
    uint8_t got = 0;
    ASSERT_EQ(dos::GetAttributes(c.name, got), dos::kOk);
    // Only the read-only, hidden and system bits are compared, so it does not matter whether the
    // layer reports the archive bit as well.
    EXPECT_EQ(got & 7, c.attr & 7) << c.name;
    EXPECT_TRUE(EraseFile(c.name)) << c.name;
    EXPECT_FALSE(c_.Exists(c.name)) << c.name;
    // The file mode is global state, and it must be 2 again after a deletion; the next test asks
    // the same after failed ones.
    EXPECT_EQ(rt::FileMode(), 2) << c.name;
  }
}

TEST_F(EraseFileTest, MissingNamesDirectoriesAndTwice) {
  EXPECT_FALSE(EraseFile("NOSUCH.TXT"));
  EXPECT_EQ(rt::FileMode(), 2);
  EXPECT_FALSE(EraseFile("NODIR\\X.TXT"));
  EXPECT_FALSE(EraseFile("Q:\\X.TXT"));
  c_.MakeDir("SUB");
  EXPECT_FALSE(EraseFile("SUB"));
  EXPECT_TRUE(c_.Exists("SUB"));
  EXPECT_EQ(rt::FileMode(), 2);
  c_.Write("ONCE.TXT", "x");
  // The lower-case name finds the file written in capitals; the second call fails because the file
  // is gone.
  EXPECT_TRUE(EraseFile("once.txt"));
  EXPECT_FALSE(EraseFile("ONCE.TXT"));
}

// The plain Erase refuses a read-only file, the same kind that EraseFile deletes above. The host
// lets root ignore permission bits, so the refusal has to come from the DOS layer.
TEST_F(EraseFileTest, ReadOnlyIsEnforcedByTheLayerEvenForRoot) {
  c_.Write("RO.TXT", "x");
  SetAttr("RO.TXT", dos::kAttrReadOnly);
  EXPECT_EQ(dos::Erase("RO.TXT"), dos::kAccessDenied);
  uint16_t h;
  EXPECT_EQ(dos::Open("RO.TXT", dos::kReadWrite, h), dos::kAccessDenied);
  EXPECT_EQ(dos::Open("RO.TXT", dos::kReadOnly, h), dos::kOk);
  dos::Close(h);
  EXPECT_TRUE(c_.Exists("RO.TXT"));
}

TEST_F(EraseFileTest, NameIsCutTo79Characters) {
  std::string dir = "D";
  c_.MakeDir(dir);
  // 2 + 77 characters: the erase sees only the first 79, which name the file.
  std::string name = "D\\" + std::string(8, 'A') + "." + std::string(3, 'B');
  c_.Write("D/AAAAAAAA.BBB", "x");
  // The name has 14 characters, so 65 backslashes bring it to 79 and ZZZ starts at the 80th. The
  // deletion succeeds only if ZZZ is dropped and the trailing backslashes do not change which file
  // is meant.
  std::string longName = name + std::string(79 - name.size(), '\\') + "ZZZ";
  ASSERT_GT(longName.size(), 79u);
  EXPECT_TRUE(EraseFile(longName));
  EXPECT_FALSE(c_.Exists("D/AAAAAAAA.BBB"));
}

}  // namespace
}  // namespace znr::test
