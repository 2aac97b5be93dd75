// The database pick list in a real terminal (tmux), from the first screen to
// the selection: ORBBASE holds two databases, the arrow keys and Enter pick
// one, the drive prompt takes a letter, and the offers of that database are
// answered; Escape at the mount prompt then leaves the selection file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "catalog_fixture.h"
#include "test_env.h"
#include "tmux_session.h"

namespace znr::test {
namespace {
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kZnr = ZNR_BINARY_DIR "/znr";


// The row (1-based) of the first screen line holding the text, 0 if none.
int RowOf(const TmuxSession& tmux, const std::string& text) {
  for (int r = 1; r <= 25; ++r)
    if (tmux.Line(r).find(text) != std::string::npos) return r;
  return 0;
}

// Waits until the highlight marker stands on the row.
bool MarkerOn(const TmuxSession& tmux, int row) {
  for (int i = 0; i < 200; ++i) {
    if (tmux.Line(row).find("\u25BA") != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(25));
  }
  return false;
}

TEST(PickListEndToEnd, ChooseADatabaseThenAnswerItsOffers) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed: the terminal end-to-end tests need it";
  if (access(kZnr.c_str(), X_OK) != 0) GTEST_SKIP() << kZnr << " is not built";

  TempDir base, work;
  WriteCatalog(base.File("ALPHA.DTA"), {{"ALPHA.BAK", "DISKA", 100, 1992, 3, 5}});
  WriteCatalog(base.File("BETA.DTA"), {{"BETA1.BAK", "DISKB", 1234567, 1993, 4, 6},
                                       {"BETA2.BAK", "DISKB", 7, 1994, 5, 7},
                                       {"BETA3.TXT", "DISKB", 7, 1994, 5, 7}});
  // The run goes as far as the mount prompt: drive B: and a catalog program are there.
  TempDir diskB;
  WriteCatalogProgram(base.File("ORBINAX.EXE"));
  TmuxSession tmux(ShellQuote(kZnr) + " *.BAK", 80, 25, {{"ORBBASE", base.path()}, {"ZNR_DRIVE_B", diskB.path()}},
                   work.path());
  if (!tmux.WaitFor("ZNR  V  1.20", seconds(10)))
    GTEST_SKIP() << "the program does not draw on a terminal (no terminal support in this build):\n" << tmux.Capture();

  // The list: both databases, the highlight on the first entry.
  ASSERT_TRUE(tmux.WaitFor("BETA.DTA")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitFor("ALPHA.DTA")) << tmux.Capture();
  EXPECT_TRUE(tmux.WaitFor("*.DTA")) << tmux.Capture();  // the search path in the header
  EXPECT_TRUE(tmux.WaitFor(".. More")) << tmux.Capture();
  const int first = 6, beta = RowOf(tmux, "BETA.DTA");
  ASSERT_TRUE(MarkerOn(tmux, first)) << tmux.Capture();
  ASSERT_GT(beta, first) << tmux.Capture();  // ".." comes before the files
  EXPECT_NE(tmux.Line(beta).find("1K"), std::string::npos) << tmux.Capture();

  // Down to BETA.DTA, with a detour through End and Home.
  tmux.SendKeys("End");
  tmux.SendKeys("Home");
  ASSERT_TRUE(MarkerOn(tmux, first)) << tmux.Capture();
  for (int r = first; r < beta; ++r) tmux.SendKeys("Down");
  ASSERT_TRUE(MarkerOn(tmux, beta)) << tmux.Capture();
  tmux.SendKeys("Enter");

  ASSERT_TRUE(tmux.WaitFor("Enter the drive used for the diskettes")) << tmux.Capture();
  EXPECT_EQ(RowOf(tmux, "Enter the drive used for the diskettes"), 6) << tmux.Capture();
  EXPECT_EQ(RowOf(tmux, "ALPHA.DTA"), 0) << "the list is gone:\n" << tmux.Capture();
  tmux.SendKeys("b");

  // The offers of BETA.DTA: Y to the first, Q to the second. Keys typed
  // while the attention beep sounds are discarded, so each answer waits for it.
  auto answer = [&](const char* key) {
    std::this_thread::sleep_for(milliseconds(600));
    tmux.SendKeys(key);
  };
  ASSERT_TRUE(tmux.WaitFor("Delete : BETA1.BAK")) << tmux.Capture();
  EXPECT_EQ(RowOf(tmux, "Delete : BETA1.BAK"), 8) << tmux.Capture();
  EXPECT_NE(tmux.Line(8).find("1234567 04/06/93"), std::string::npos) << tmux.Capture();
  EXPECT_NE(tmux.Line(8).find("[Y/N/Q]"), std::string::npos) << tmux.Capture();
  answer("y");
  ASSERT_TRUE(tmux.WaitFor("Delete : BETA2.BAK")) << tmux.Capture();
  answer("q");

  // Sorted, the overview, then the mount prompt for the one diskette.
  ASSERT_TRUE(tmux.WaitFor("Volumes to use  : DISKB")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitFor("[ESC] to terminate")) << tmux.Capture();
  tmux.SendKeys("Escape");
  ASSERT_TRUE(tmux.WaitForExit(seconds(20))) << tmux.Capture();
  EXPECT_EQ(tmux.ExitCode(), 0);
  EXPECT_TRUE(tmux.WaitFor("restart is possible")) << tmux.Capture();
  EXPECT_EQ(RowOf(tmux, "BETA3.TXT"), 0) << tmux.Capture();

  const auto chosen = ReadSelectionFile(work.File("ZNR$$FIL.DSK"));
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].fileName, "BETA1.BAK");
  EXPECT_EQ(chosen[0].volumeLabel, "DISKB");
}

}  // namespace
}  // namespace znr::test
