// The removal pass: diskette by diskette, the restart file, the restart skip.
#include "removal/removal_pass.h"

#include "runner/swap_exec.h"

#include <sys/stat.h>

#include "app/core/console_layout.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/dirdrive/host_dir_drive.h"
#include "platform/hostio/host_io.h"
#include "platform/terminal/keyboard.h"
#include "selection/selection_record.h"
#include "test_env.h"
#include "watched_drive.h"

namespace znr::test {
namespace {

// Second byte of the two that make up the key: Change() sends a NUL and then this code, and
// SetUp() ties the change of diskette to the same code.
constexpr uint8_t kF12 = 134;

// A: is a directory drive whose label the test changes with F12, as if the
// user put the next diskette in; ORBINAX.EXE is a script that logs its
// command line.
class RemovalPassTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    c_.MakeDir("CAT");
    c_.MakeDir("DISK");
    // The script appends one line for each time it is started, so calls.log shows both how often
    // the catalogue program ran and with which parameters.
    c_.Write("CAT/ORBINAX.EXE", "#!/bin/sh\necho \"$@\" >> " + c_.File("calls.log") + "\n");
    chmod(c_.File("CAT/ORBINAX.EXE").c_str(), 0755);
    env_["ORBBASE"] = "C:\\CAT";
    Configure();
    InitRunner();
    SetUpScreen();
    Settings().diskDrive = "A:\\";
    Settings().databaseShortName = "DEMO";
    Settings().catalogParameters = "";
    Settings().exitRow = 23;
    Insert("DISK1");
    // The counter goes up before it is used, so the first F12 puts in labels_[1], DISK2, the
    // second DISK3, and the third wraps round to DISK1 (3 % 3 = 0). Tests that run several cases
    // set next_ back to 0 and insert DISK1 again.
    platform::RegisterHostKey(kF12, [this] { Insert(labels_.at(++next_ % labels_.size())); });
  }
  void Insert(const std::string& label) {
    // Every label is mounted over the same host directory. Changing the diskette changes only the
    // label, and the files meant for all diskettes lie in DISK together from the start.
    dos::MountDrive('A', std::make_unique<dos::HostDirectoryDrive>(c_.File("DISK"), label));
  }
  // Writes the records in the order given, one fixed-size block after another, without sorting or
  // grouping them. An empty list still writes a file, one of no bytes.
  void Selection(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string bytes;
    for (auto& [name, label] : records) {
      uint8_t b[kSelectionRecordSize];
      EncodeSelectionRecord({name, label}, b);
      bytes.append(reinterpret_cast<char*>(b), sizeof b);
    }
    c_.Write(kSelectionFileName, bytes);
  }
  void Files(std::initializer_list<const char*> names) {
    for (const char* n : names) c_.Write(std::string("DISK/") + n, "x");
  }
  // Cuts the log into one string per run of the script. Each line has to end in a newline, which
  // echo supplies, because the next search starts one past the newline found.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    std::string log = c_.Read("calls.log");
    size_t pos = 0;
    while (pos < log.size()) {
      size_t nl = log.find('\n', pos);
      out.push_back(log.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }
  // The NUL needs its explicit length of 1; built from the bare literal, the string would be empty
  // and only the code 134 would be typed.
  std::string Change() { return std::string("\0", 1) + char(kF12); }

  std::vector<std::string> labels_ = {"DISK1", "DISK2", "DISK3"};
  size_t next_ = 0;
};

TEST_F(RemovalPassTest, WorksThroughEachDisketteAndRecordsTheCompletedOnes) {
  // "disk1" belongs to the same group as "DISK1", so B.BAK follows A.BAK on row 8 with no second
  // request for the diskette.
  Selection({{"A.BAK", "DISK1"}, {"B.BAK", "disk1"}, {"C.BAK", "DISK2"}});
  Files({"A.BAK", "B.BAK", "C.BAK"});
  // The first Enter accepts DISK1, which SetUp() inserted; F12 then puts in DISK2 before the
  // second Enter.
  console().Script("\r" + Change() + "\r");
  EXPECT_FALSE(RunEnds([] { RemovalPass(); }));
  EXPECT_TRUE(Settings().cleanUpWorkFiles);
  EXPECT_EQ(Trimmed(6), " Mount DISK1        and hit [ENTER] or [ESC] to terminate !");
  EXPECT_EQ(Trimmed(7), " Delete : A.BAK        OK");
  EXPECT_EQ(Trimmed(8), " Delete : B.BAK        OK");
  EXPECT_EQ(Trimmed(9), "");
  EXPECT_EQ(Attr(9, 2), 0x07);
  EXPECT_EQ(Trimmed(10), " Mount DISK2        and hit [ENTER] or [ESC] to terminate !");
  EXPECT_EQ(Trimmed(11), " Delete : C.BAK        OK");
  // The label is padded to 11 characters and ended by CR LF. DISK2 was completed too but is the
  // last group, so DISK1 stays as the recorded one.
  EXPECT_EQ(c_.Read(kRestartFileName), "DISK1      \r\n");
  // One run per diskette, not per file: three deletions on two diskettes give two calls, and the
  // label is not among the parameters.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"/CATALOG /NW /NP /A: /FDEMO", "/CATALOG /NW /NP /A: /FDEMO"}));
  EXPECT_FALSE(c_.Exists("DISK/A.BAK") || c_.Exists("DISK/B.BAK") || c_.Exists("DISK/C.BAK"));
}

TEST_F(RemovalPassTest, FailedDeletionStillCountsAsCompletedAndCatalogued) {
  // The file is never put into DISK, so its deletion has to fail.
  Selection({{"GONE.BAK", "DISK1"}});
  console().Script("\r");
  EXPECT_FALSE(RunEnds([] { RemovalPass(); }));
  // The name starts in column 11 and the outcome in column 24, five characters wide.
  EXPECT_EQ(Row(7, 24, 5), "ERROR");
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_TRUE(Settings().cleanUpWorkFiles);
  EXPECT_FALSE(c_.Exists(kRestartFileName));  // the last diskette is never written
}

TEST_F(RemovalPassTest, RestartBannerAndSkip) {
  struct Case {
    const char* name;
    // A single NUL marks a restart before any diskette was completed; otherwise this is the last
    // completed label, padded to 11 characters.
    std::string restartVolume;
    const char* third;
    const char* firstMount;
  } cases[] = {
      {"first volume", std::string(1, '\0'), "Restart at FIRST volume", "DISK1"},
      {"after DISK1", "DISK1      ", "Last completed : DISK1      ", "DISK2"},
  };
  for (const auto& c : cases) {
    // A fresh screen for each case, so that the banner starts on row 6 again.
    SetUpScreen();
    Settings().diskDrive = "A:\\";
    Settings().exitRow = 23;
    Settings().restartVolume = c.restartVolume;
    Selection({{"A.BAK", "DISK1"}, {"C.BAK", "DISK2"}});
    Files({"A.BAK", "C.BAK"});
    next_ = 0;
    Insert("DISK1");
    // The same keys serve both cases. When DISK1 is skipped, the first Enter still finds DISK1 in
    // the drive, and F12 brings DISK2 before the second one.
    console().Script("\r" + Change() + "\r");
    EXPECT_FALSE(RunEnds([] { RemovalPass(); })) << c.name;
    std::string stars(78, '*');
    EXPECT_EQ(Row(6, 2, 78), stars) << c.name;
    // Two characters of frame on each side and 74 of centred text make up the 78 of the star rows.
    EXPECT_EQ(Row(7, 2, 78), "* " + CentreText("WARNING this is a restart, otherwise restart with /NORESTART", 74) + " *")
        << c.name;
    EXPECT_EQ(Row(8, 2, 78), "* " + CentreText(c.third, 74) + " *") << c.name;
    EXPECT_EQ(Row(9, 2, 78), stars) << c.name;
    for (int r = 6; r <= 9; ++r) EXPECT_EQ(Attr(r, 2), 0x4F) << c.name;
    EXPECT_EQ(Attr(10, 2), 0x03) << c.name;
    // The banner takes rows 6 to 9 and row 10 stays between, so the first request is on row 11,
    // with its label in columns 8 to 18.
    EXPECT_EQ(Row(11, 8, 11), PadRight(c.firstMount, 11)) << c.name;
    EXPECT_TRUE(Settings().cleanUpWorkFiles) << c.name;
    std::remove(c_.File("calls.log").c_str());
  }
}

// No keys are scripted, since no diskette may be asked for. Having nothing left to do still counts
// as a finished pass, so the work files may go.
TEST_F(RemovalPassTest, RestartAtTheLastLabelSkipsEverything) {
  Settings().restartVolume = "DISK2      ";
  Selection({{"A.BAK", "DISK1"}, {"C.BAK", "DISK2"}});
  EXPECT_FALSE(RunEnds([] { RemovalPass(); }));
  EXPECT_TRUE(Settings().cleanUpWorkFiles);
  EXPECT_FALSE(c_.Exists("calls.log"));
  EXPECT_EQ(Trimmed(11), "");
  for (const auto& n : console().Notices()) EXPECT_EQ(n.find("names no diskette"), std::string::npos) << n;
}

// The restart file's line is compared in the normalised form of the labels,
// and a line that names no diskette of the selection (a damaged or foreign
// restart file) skips nothing instead of skipping every diskette below it.
TEST_F(RemovalPassTest, RestartLabelIsNormalisedAndOneNamingNoDisketteSkipsNothing) {
  struct Case {
    const char* name;
    std::string restartVolume;  // as read from the file
    const char* firstMount;
    // Whether a notice must say that the label names no diskette. DISK15 sorts between DISK1 and
    // DISK2, so a comparison by order would skip DISK1; only an equal label may skip.
    bool notice;
  } cases[] = {
      {"lower case, trailing blanks cut", "disk1", "DISK2", false},
      {"NUL for blank", std::string("DISK1\0", 6), "DISK2", false},
      {"a byte FF", "\xFF", "DISK1", true},
      {"above every label", "DISK9", "DISK1", true},
      {"between two labels", "DISK15", "DISK1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpScreen();
    Settings().diskDrive = "A:\\";
    Settings().exitRow = 23;
    Settings().restartVolume = c.restartVolume;
    Selection({{"A.BAK", "disk1"}, {"C.BAK", "DISK2"}});
    Files({"A.BAK", "C.BAK"});
    next_ = 0;
    Insert("DISK1");
    // Notices pile up over the cases, so only those added from here on are searched.
    size_t noticesBefore = console().Notices().size();
    console().Script("\r" + Change() + "\r");
    EXPECT_FALSE(RunEnds([] { RemovalPass(); }));
    EXPECT_EQ(Row(11, 8, 11), PadRight(c.firstMount, 11));
    // A.BAK is still there exactly when DISK1 was skipped, while C.BAK on DISK2 goes in every
    // case.
    EXPECT_EQ(c_.Exists("DISK/A.BAK"), std::string(c.firstMount) != "DISK1");
    EXPECT_FALSE(c_.Exists("DISK/C.BAK"));
    bool noticed = false;
    for (size_t i = noticesBefore; i < console().Notices().size(); ++i)
      noticed = noticed || console().Notices()[i].find("names no diskette") != std::string::npos;
    EXPECT_EQ(noticed, c.notice);
    EXPECT_TRUE(Settings().cleanUpWorkFiles);
    std::remove(c_.File("calls.log").c_str());
  }
}

// The restart file is replaced in one step: a write or a close that fails
// (a full disk) leaves the previous label, never an empty or partial file.
TEST_F(RemovalPassTest, FailedRestartFileWriteKeepsThePreviousLabel) {
  // The close is the last word on the side file: one that fails is a line
  // that may not be on the disk, and the side file must not replace the
  // restart file then.
  for (const char* failing : {"create", "write", "close"}) {
    SCOPED_TRACE(failing);
    if (std::string(failing) == "close") FailCloseOf(kRestartSideFileName);
    SetUpScreen();
    Settings().diskDrive = "A:\\";
    Settings().exitRow = 23;
    Settings().restartVolume = std::string(1, '\0');
    WatchedDrive& c = MountWatched('C', c_.path());
    // Refuses just the chosen operation on the side file; 0 lets every other one through, so the
    // deletions themselves still work.
    c.refuse = [failing](const std::string& op, const std::string& name) -> uint16_t {
      return op == failing && name == kRestartSideFileName ? dos::kWriteFault : 0;
    };
    c_.Write(kRestartFileName, "DISK0      \r\n");
    Selection({{"A.BAK", "DISK1"}, {"B.BAK", "DISK2"}, {"C.BAK", "DISK3"}});
    Files({"A.BAK", "B.BAK", "C.BAK"});
    next_ = 0;
    Insert("DISK1");
    // DISK1 and DISK2 are worked through and Escape ends the run at DISK3. Without a failure these
    // keys leave DISK2 in the restart file, so the old DISK0 shows that nothing replaced it.
    console().Script("\r" + Change() + "\r\x1b");
    EXPECT_TRUE(RunEnds([] { RemovalPass(); }));
    hostio::ResetFileCalls();
    EXPECT_EQ(c_.Read(kRestartFileName), "DISK0      \r\n");
    EXPECT_FALSE(c_.Exists(kRestartSideFileName));
    c.refuse = nullptr;
    std::remove(c_.File("calls.log").c_str());
  }
}

// The selection file exists but holds no record, which ends the pass normally, unlike the missing
// file in MissingSelectionFile.
TEST_F(RemovalPassTest, EmptySelectionOnRestart) {
  Settings().restartVolume = std::string(1, '\0');
  Selection({});
  EXPECT_FALSE(RunEnds([] { RemovalPass(); }));
  EXPECT_TRUE(Settings().cleanUpWorkFiles);
  EXPECT_FALSE(c_.Exists("calls.log"));
  EXPECT_EQ(Settings().restartVolume.str(), "");
}

TEST_F(RemovalPassTest, EscapeAtTheThirdDisketteLeavesTheSecondAsCompleted) {
  Selection({{"A.BAK", "DISK1"}, {"B.BAK", "DISK2"}, {"C.BAK", "DISK3"}});
  Files({"A.BAK", "B.BAK", "C.BAK"});
  console().Script("\r" + Change() + "\r\x1b");
  EXPECT_TRUE(RunEnds([] { RemovalPass(); }));
  // Each completed diskette replaces the label before it, so DISK2 stands here alone. The
  // selection file must stay as well, because a restart reads it again.
  EXPECT_EQ(c_.Read(kRestartFileName), "DISK2      \r\n");
  EXPECT_TRUE(c_.Exists(kSelectionFileName));
  EXPECT_TRUE(c_.Exists("DISK/C.BAK"));
  EXPECT_EQ(Calls().size(), 2u);
}

// Groups are runs of neighbouring records with one label. DISK1 comes back after DISK2, so it is
// asked for and catalogued a second time, which makes three calls.
TEST_F(RemovalPassTest, UnsortedFileAsksForADisketteOncePerGroup) {
  Selection({{"A.BAK", "DISK1"}, {"C.BAK", "DISK2"}, {"B.BAK", "DISK1"}});
  Files({"A.BAK", "B.BAK", "C.BAK"});
  // DISK1, then F12 to DISK2, then F12 F12 around to DISK1 again.
  console().Script("\r" + Change() + "\r" + Change() + Change() + "\r");
  EXPECT_FALSE(RunEnds([] { RemovalPass(); }));
  EXPECT_EQ(Calls().size(), 3u);
  EXPECT_FALSE(c_.Exists("DISK/B.BAK"));
}

TEST_F(RemovalPassTest, MissingSelectionFile) {
  EXPECT_TRUE(RunEnds([] { RemovalPass(); }));
  // The message appears on row 23, the exit row set in SetUp().
  EXPECT_EQ(Trimmed(23), "Error on ZNR$$FIL.DSK file");
}

}  // namespace
}  // namespace znr::test
