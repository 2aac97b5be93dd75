// The demo collection worked through in a real terminal (tmux), as a new
// user would: the offers answered, each diskette put in by the changer,
// Escape at the third diskette, then the restart that finishes the
// job, and "/NORESTART" that starts afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "scenario.h"
#include "selection/selection_record.h"
#include "test_env.h"
#include "tmux_session.h"

namespace znr::test {
namespace {
using std::chrono::milliseconds;

const std::string kCommand = ShellQuote(ZNR_BINARY_DIR "/znr") + " '*.BAK' '*.TMP' '=OLD' /DRIVE=A";
// The demo's diskettes in label order, and which image holds each.
const std::vector<std::pair<std::string, int>> kInLabelOrder = {
    {"ARCHIVE_92", 2}, {"MISC", 4}, {"OLD  STUFF", 3}, {"PROJECTS", 1}};

void Pause(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

// The message rows (6 to 21) of the screen, without the frame.
std::vector<std::string> MessageRows(const TmuxSession& t) {
  std::vector<std::string> rows;
  for (int r = 6; r <= 21; ++r) {
    std::string line = t.Line(r);
    // Drop the frame characters (three bytes each in UTF-8) at both ends.
    if (line.size() >= 6) line = line.substr(3, line.size() - 6);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    rows.push_back(line);
  }
  return rows;
}

std::string LastMessage(const TmuxSession& t) {
  auto rows = MessageRows(t);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (!it->empty()) return *it;
  return "";
}

// Answers every offer with "Y" until the overview appears.
bool AnswerAllOffers(TmuxSession& t) {
  for (int i = 0; i < 40; ++i) {
    if (t.Capture().find("Volumes to use") != std::string::npos) return true;
    if (LastMessage(t).find("[Y/N/Q]") != std::string::npos) {
      Pause(450);  // the attention beep discards keys typed during it
      t.SendKeys("y");
    }
    Pause(150);
  }
  return false;
}

// At the mount prompt for a label: the changer puts in the image that
// holds it by itself, and its status on row 26 says so; then Enter.
bool Mount(TmuxSession& t, const std::string& label, int wanted) {
  if (!t.WaitFor("Mount " + label, milliseconds(8000))) return false;
  std::string shown = label;
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  if (!t.WaitFor("(" + std::to_string(wanted) + " of 4, DISK" + std::to_string(wanted) + ".IMG) | ", milliseconds(3000)))
    return false;
  if (!t.WaitFor(shown + " put in", milliseconds(3000))) return false;
  t.SendKeys("Enter");
  return true;
}

class DemoRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  }
  // As a new user has it: the changer puts each diskette in.
  std::map<std::string, std::string> Env() const {
    auto env = s_.Environment();
    env.erase("ZNR_CHANGER_AUTO");
    return env;
  }
  std::string Work() const { return s_.dir() + "/work"; }
  Scenario s_;
};

TEST_F(DemoRunTest, EscapeAtTheThirdDisketteThenTheRestartFinishes) {
  {
    TmuxSession t(kCommand, 80, 26, Env(), Work());
    ASSERT_TRUE(t.WaitFor("[Y/N/Q]")) << t.Capture();
    ASSERT_TRUE(AnswerAllOffers(t)) << t.Capture();
    // The overview lists the diskettes once each, in label order.
    std::string overview;
    for (const auto& row : MessageRows(t))
      if (row.rfind("Volumes to use  : ", 0) == 0) overview = row;
    EXPECT_EQ(overview, "Volumes to use  : ARCHIVE_92  MISC        OLD  STUFF  PROJECTS") << t.Capture();
    ASSERT_TRUE(Mount(t, kInLabelOrder[0].first, kInLabelOrder[0].second)) << t.Capture();
    ASSERT_TRUE(Mount(t, kInLabelOrder[1].first, kInLabelOrder[1].second)) << t.Capture();
    ASSERT_TRUE(t.WaitFor("Mount OLD  STUFF", milliseconds(8000))) << t.Capture();
    t.SendKeys("Escape");
    ASSERT_TRUE(t.WaitForExit()) << t.Capture();
    EXPECT_TRUE(t.WaitFor("WARNING, ZNR$$FIL.DSK is left on disk, restart is possible !")) << t.Capture();
    EXPECT_TRUE(s_.Exists("work/ZNR$$FIL.DSK"));
    std::ifstream vol(Work() + "/ZNR$$VOL.DSK", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(vol)), std::istreambuf_iterator<char>());
    EXPECT_EQ(line, "MISC       \r\n");
  }
  {
    TmuxSession t(kCommand, 80, 26, Env(), Work());
    ASSERT_TRUE(t.WaitFor("WARNING this is a restart, otherwise restart with /NORESTART")) << t.Capture();
    EXPECT_TRUE(t.WaitFor("Last completed : MISC")) << t.Capture();
    // The first two diskettes are skipped: the first prompt is the third's.
    ASSERT_TRUE(t.WaitFor("Mount ", milliseconds(8000))) << t.Capture();
    EXPECT_EQ(t.Capture().find("Mount ARCHIVE_92"), std::string::npos) << t.Capture();
    ASSERT_TRUE(Mount(t, kInLabelOrder[2].first, kInLabelOrder[2].second)) << t.Capture();
    ASSERT_TRUE(Mount(t, kInLabelOrder[3].first, kInLabelOrder[3].second)) << t.Capture();
    ASSERT_TRUE(t.WaitForExit(std::chrono::seconds(30))) << t.Capture();
    EXPECT_EQ(t.ExitCode(), 0);
    EXPECT_EQ(t.Capture().find("WARNING, ZNR$$FIL.DSK"), std::string::npos) << t.Capture();
  }
  // Exactly the chosen files are gone, the images are sound, the catalog
  // tells the truth about every diskette, and no work file is left.
  Choice chosen = BakTmpOldChoice(s_);
  Checks c;
  CheckNothingWronglyDeleted(s_, chosen, "demo", c);
  CheckFinalState(s_, chosen, "demo", c, true);
  for (const auto& v : c.violations) ADD_FAILURE() << v;
}

TEST_F(DemoRunTest, NoRestartStartsAfresh) {
  {
    TmuxSession t(kCommand, 80, 26, Env(), Work());
    ASSERT_TRUE(t.WaitFor("[Y/N/Q]")) << t.Capture();
    ASSERT_TRUE(AnswerAllOffers(t)) << t.Capture();
    ASSERT_TRUE(t.WaitFor("Mount ARCHIVE_92", milliseconds(8000))) << t.Capture();
    t.SendKeys("Escape");
    ASSERT_TRUE(t.WaitForExit()) << t.Capture();
  }
  ASSERT_TRUE(s_.Exists("work/ZNR$$FIL.DSK"));
  TmuxSession t(kCommand + " /NORESTART", 80, 26, Env(), Work());
  ASSERT_TRUE(t.WaitFor("[Y/N/Q]")) << t.Capture();
  EXPECT_EQ(t.Capture().find("WARNING this is a restart"), std::string::npos) << t.Capture();
  Pause(450);  // past the attention beep
  t.SendKeys("q");
  ASSERT_TRUE(t.WaitForExit()) << t.Capture();
  EXPECT_TRUE(t.WaitFor("No files found !")) << t.Capture();
  EXPECT_TRUE(s_.WorkFilesGone());
}

}  // namespace
}  // namespace znr::test
