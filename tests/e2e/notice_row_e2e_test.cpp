// The row below the 80 x 25 screen in a real terminal (tmux, 26 rows): it
// says what the changer holds, which diskette of how many is asked for, what is in the drive when
// the mount check does not pass, that the catalog program failed, and sums
// the run up at its end. The 80 x 25 screen itself stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "scenario.h"
#include "test_env.h"
#include "tmux_session.h"

namespace znr::test {
namespace {
using std::chrono::milliseconds;

void Pause(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// Waits until row 26 reads the text.
bool NoticeReads(const TmuxSession& t, const std::string& text, milliseconds timeout = milliseconds(8000)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (t.Line(26) == text) return true;
    Pause(50);
  }
  return false;
}

TEST(NoticeRowEndToEnd, AWrongDisketteAndAFailedCatalogRun) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Scenario s;
  // The catalog program does its work, then exits with 3.
  std::string catalog = s.dir() + "/catalog";
  ASSERT_EQ(std::rename((catalog + "/ORBINAX.EXE").c_str(), (catalog + "/standin").c_str()), 0);
  {
    std::ofstream script(catalog + "/ORBINAX.EXE");
    script << "#!/bin/sh\n" << ShellQuote(catalog + "/standin") << " \"$@\" >/dev/null 2>&1\nexit 3\n";
  }
  chmod((catalog + "/ORBINAX.EXE").c_str(), 0755);

  const std::string command = ShellQuote(ZNR_BINARY_DIR "/znr") + " '*.TMP' /DRIVE=A";
  TmuxSession t(command, 80, 26, s.Environment(), s.dir() + "/work");
  for (int offers = 0; offers < 3; ++offers) {
    ASSERT_TRUE(t.WaitFor("[Y/N/Q]")) << t.Capture();
    Pause(450);  // the attention beep discards keys typed during it
    t.SendKeys("y");
    Pause(150);
  }
  // SCRATCH.TMP is on ARCHIVE_92 (the second image), asked for first.
  ASSERT_TRUE(t.WaitFor("Mount ARCHIVE_92")) << t.Capture();
  EXPECT_TRUE(NoticeReads(t, "A: PROJECTS (1 of 4, DISK1.IMG) | diskette 1 of 3: mount ARCHIVE_92")) << t.Capture();
  t.SendKeys("Enter");
  EXPECT_TRUE(NoticeReads(t, "A: PROJECTS (1 of 4, DISK1.IMG) | diskette 1 of 3: A: holds PROJECTS")) << t.Capture();
  // Inside the screen only the prompt comes again, on the next row, and the
  // rows below the message area stay empty.
  EXPECT_NE(t.Line(13).find("Mount ARCHIVE_92   and hit [ENTER] or [ESC] to terminate !"), std::string::npos)
      << t.Capture();
  for (int row : {23, 24, 25}) EXPECT_EQ(t.Line(row), "") << row << "\n" << t.Capture();

  t.SendKeys("F12");
  EXPECT_TRUE(NoticeReads(t, "A: ARCHIVE_92 (2 of 4, DISK2.IMG) | diskette 1 of 3: A: holds PROJECTS")) << t.Capture();
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("Mount MISC")) << t.Capture();
  // The row has 79 columns: the end of a long notice is what is cut, so
  // the failure comes before the progress (which the prompt shows too).
  EXPECT_TRUE(NoticeReads(t, "A: ARCHIVE_92 (2 of 4, DISK2.IMG) | catalog run for ARCHIVE_92 failed; diskette"))
      << t.Capture();
  t.SendKeys("Escape");
  ASSERT_TRUE(t.WaitForExit()) << t.Capture();
  EXPECT_TRUE(NoticeReads(t, "interrupted: 1 file deleted, 0 errors, 1 diskette, 1 catalog run failed"))
      << "the summary alone at the end:\n" << t.Capture();
  EXPECT_TRUE(t.WaitFor("WARNING, ZNR$$FIL.DSK is left on disk, restart is possible !")) << t.Capture();
}


// In a terminal of 25 rows the same status stands in the window's title:
// from the start, and again after a catalog program that set a title of
// its own.
TEST(NoticeRowEndToEnd, TheChangerStatusInTheTitleFromTheStartAndAfterTheCatalogProgram) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  Scenario s;
  std::string catalog = s.dir() + "/catalog";
  ASSERT_EQ(std::rename((catalog + "/ORBINAX.EXE").c_str(), (catalog + "/standin").c_str()), 0);
  {
    std::ofstream script(catalog + "/ORBINAX.EXE");
    script << "#!/bin/sh\nprintf '\\033]2;the catalog program\\033\\\\' >/dev/tty\n"
           << ShellQuote(catalog + "/standin") << " \"$@\"\n";
  }
  chmod((catalog + "/ORBINAX.EXE").c_str(), 0755);

  const std::string command = ShellQuote(ZNR_BINARY_DIR "/znr") + " '*.TMP' /DRIVE=A";
  TmuxSession t(command, 80, 25, s.Environment(), s.dir() + "/work");
  auto titleReads = [&](const std::string& text) {
    for (int i = 0; i < 160; ++i) {
      if (t.Title() == text) return true;
      Pause(50);
    }
    return false;
  };
  ASSERT_TRUE(t.WaitFor("[Y/N/Q]")) << t.Capture();
  EXPECT_EQ(t.Title(), "A: PROJECTS (1 of 4, DISK1.IMG)") << "before any change";
  for (int offers = 0; offers < 3; ++offers) {
    ASSERT_TRUE(t.WaitFor("[Y/N/Q]")) << t.Capture();
    Pause(450);
    t.SendKeys("y");
    Pause(150);
  }
  ASSERT_TRUE(t.WaitFor("Mount ARCHIVE_92")) << t.Capture();
  EXPECT_TRUE(titleReads("A: PROJECTS (1 of 4, DISK1.IMG) | diskette 1 of 3: mount ARCHIVE_92")) << t.Title();
  t.SendKeys("F12");
  EXPECT_TRUE(titleReads("A: ARCHIVE_92 (2 of 4, DISK2.IMG) | diskette 1 of 3: mount ARCHIVE_92")) << t.Title();
  t.SendKeys("Enter");
  ASSERT_TRUE(t.WaitFor("Mount MISC")) << t.Capture();
  EXPECT_TRUE(titleReads("A: ARCHIVE_92 (2 of 4, DISK2.IMG) | diskette 2 of 3: mount MISC")) << t.Title();
  t.SendKeys("Escape");
  ASSERT_TRUE(t.WaitForExit()) << t.Capture();
}

}  // namespace
}  // namespace znr::test
