// The mount prompt and the volume-label check, on diskette images in drive A:
// (the changer key stands for the user putting in another diskette).
#include "removal/mount_check.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "app/core/console_layout.h"
#include "app/core/journal.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "fat_image.h"
#include "platform/dirdrive/host_dir_drive.h"
#include "platform/fat/mount_label.h"
#include "platform/setup/host_layers.h"
#include "selection/selection_record.h"
#include "test_env.h"

namespace znr::test {
namespace {

const std::string kTail = " and hit [ENTER] or [ESC] to terminate !";

// Each test puts one or more images in drive A:, scripts the keys, calls Mount with the label
// asked for, and then checks the prompt rows on the screen. Every prompt takes a new message row,
// the first at row 6, so the number of rows filled is the number of prompts given.
class MountCheckTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    SetUpScreen();
  }
  // The FatImage object is gone on return and only its path goes on, so the file has to live in
  // images_, which lasts as long as the test. An empty label makes a diskette without one.
  std::string Image(const std::string& name, const std::string& label) {
    FatImage img(images_.File(name), 360, label);
    return img.path();
  }
  // The value may be one image or several joined by commas. With several, the first is in the
  // drive at the start and the changer key moves on to the next.
  void UseA(const std::string& value) {
    Configure({{"ZNR_DRIVE_A", value}});
    Settings().diskDrive = "A:\\";
  }
  // The key comes as an extended key, a zero and then its scan code. Script it before the Enter
  // that is meant for the new diskette.
  void ChangeDiskette() {
    console().ScriptKey(0);
    console().ScriptKey(setup::kChangerScan);
  }
  // The prompt row as it must stand, character by character and attribute
  // by attribute; column 19 is not written.
  void ExpectPromptAt(int row, const std::string& label) {
    SCOPED_TRACE("prompt row " + std::to_string(row));
    EXPECT_EQ(Row(row, 2, 6), "Mount ");
    EXPECT_EQ(Row(row, 8, 11), label);
    // The tail is 40 characters long, so it fills columns 20 to 59, and the last check of this
    // method expects the remaining 20 columns, 60 to 79, to be blank.
    EXPECT_EQ(Row(row, 20, int(kTail.size())), kTail);
    for (int col = 2; col < 8; ++col) EXPECT_EQ(Attr(row, col), 0x03) << col;
    for (int col = 8; col < 19; ++col) EXPECT_EQ(Attr(row, col), 0x0F) << col;
    EXPECT_EQ(Row(row, 19, 1), " ");
    EXPECT_EQ(Attr(row, 19), 0x07);
    for (int col = 20; col < 20 + int(kTail.size()); ++col) EXPECT_EQ(Attr(row, col), 0x03) << col;
    EXPECT_EQ(Row(row, 20 + int(kTail.size()), 60 - int(kTail.size())), std::string(60 - kTail.size(), ' '));
  }
  // True means that the run was ended at the prompt, false that the check returned because the
  // diskette was accepted. Labels are given padded with blanks to 11 characters, as the prompt
  // shows them.
  bool Mount(const std::string& label) {
    return RunEnds([&] { MountAndCheckVolume(label); });
  }

  TempDir images_;
};

TEST_F(MountCheckTest, TheRightDisketteAnswersTheFirstPrompt) {
  UseA(Image("D1.IMG", "DISK1"));
  console().Script("\r");
  EXPECT_FALSE(Mount("DISK1      "));
  ExpectPromptAt(6, "DISK1      ");
  // An empty row 7 shows that the matching label was accepted at the first Enter, with no second
  // prompt.
  EXPECT_EQ(Trimmed(7), "");
  EXPECT_EQ(MessageRow(), 6);
  EXPECT_TRUE(console().Tones().empty());
}

TEST_F(MountCheckTest, AWrongDisketteOrNoLabelGivesANewPromptRow) {
  UseA(Image("WRONG.IMG", "OTHER") + "," + Image("NOLABEL.IMG", "") + "," + Image("RIGHT.IMG", "RIGHT"));
  console().Script("\r");  // OTHER is in the drive
  ChangeDiskette();
  console().Script("\r");  // a diskette without a label
  ChangeDiskette();
  console().Script("\r");
  EXPECT_FALSE(Mount("RIGHT      "));
  // Three Enters give three rows: OTHER is refused at row 6, the diskette without a label at row
  // 7, and RIGHT is accepted at row 8. The changer key itself takes no row.
  for (int row : {6, 7, 8}) ExpectPromptAt(row, "RIGHT      ");
  EXPECT_EQ(Trimmed(9), "");
  EXPECT_TRUE(console().Tones().empty());  // no beep, and nothing on the screen names the label found
  // Outside the screen, each refusal says what the drive holds.
  EXPECT_EQ(console().Notices(), (std::vector<std::string>{"mount RIGHT", "A: holds OTHER", "A: has no label"}));
  // The changer's status, ahead of those notices, says what was put in.
  EXPECT_EQ(console().Statuses(), (std::vector<std::string>{"A: no label (2 of 3, NOLABEL.IMG)",
                                                            "A: RIGHT (3 of 3, RIGHT.IMG)"}));
}

TEST_F(MountCheckTest, ADriveThatCannotBeReadSaysWhyAndTheJournalHasEachTry) {
  // The file has the size of a 360K diskette, 360 * 1024 = 368640 bytes, but holds only zeros, so
  // the drive has a medium in which no FAT file system can be found.
  images_.Write("ZEROS.IMG", std::string(368640, '\0'));
  UseA(images_.File("ZEROS.IMG") + "," + Image("RIGHT.IMG", "RIGHT"));
  ASSERT_TRUE(OpenJournal(RunJournal(), c_.File("run.log")));
  // These two values put "diskette 2 of 5: " in front of each notice. The test before this one
  // leaves them alone and gets its notices without that text.
  Report().askNumber = 2;
  Report().askCount = 5;
  console().Script("\r");
  ChangeDiskette();
  console().Script("\r");
  EXPECT_FALSE(Mount("RIGHT      "));
  EXPECT_EQ(console().Notices(), (std::vector<std::string>{"diskette 2 of 5: mount RIGHT",
                                                           "diskette 2 of 5: A: cannot be read: not a FAT medium"}));
  EXPECT_EQ(console().Statuses(), (std::vector<std::string>{"A: RIGHT (2 of 2, RIGHT.IMG)"}));
  // Nothing here closes the journal first, so both lines must have reached the file by the time
  // the check returns.
  std::string log = c_.Read("run.log");
  EXPECT_NE(log.find("\tmount\tRIGHT\tcannot be read: not a FAT medium\trefused\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tmount\tRIGHT\tholds RIGHT\taccepted\n"), std::string::npos) << log;
  // Two tries were made, but only the accepted diskette is counted.
  EXPECT_EQ(Report().diskettes, 1u);
}

TEST_F(MountCheckTest, OnlyEnterAndEscapeAnswerAndKeysAreTestedCodeByCode) {
  UseA(Image("D1.IMG", "DISK1"));
  struct Case {
    const char* name;
    std::vector<int> keys;
    // Says whether the keys end the run. A case with false must finish with an Enter that the
    // check accepts, since DISK1 stays in the drive for all cases.
    bool ends;
  } cases[] = {
      {"letters, digits, blank and line feed are ignored", {'y', 'N', '7', ' ', '\n', '\r'}, false},
      {"F1 (0, 59) is ignored", {0, 59, '\r'}, false},
      {"Alt+Enter (0, 28) is ignored", {0, 28, '\r'}, false},
      {"a scan code 13 after the zero reads as Enter", {0, 13}, false},
      {"Alt+] (0, 27) reads as Escape", {0, 27}, true},
      {"Escape", {'q', 27}, true},
  };
  // The check does not treat a zero as the start of a two-byte key. In 0, 13 the zero is ignored
  // and the 13 then accepts the diskette, while in 0, 28 both codes are ignored and the prompt
  // waits for the Enter after them.
  for (const Case& c : cases) {
    Settings().cleanUpWorkFiles = true;  // no restart warning, keep the rows simple
    for (int k : c.keys) console().ScriptKey(uint8_t(k));
    EXPECT_EQ(Mount("DISK1      "), c.ends) << c.name;
    // Nothing left in the script means that the ignored keys were read and dropped, and that no
    // case hands a key on to the next one.
    EXPECT_EQ(console().ScriptRemaining(), 0u) << c.name;
  }
}

TEST_F(MountCheckTest, EscapeEndsTheRunWithTheRestartWarningAndKeepsTheWorkFiles) {
  // The contents of the two work files do not matter to this test, which only asks at the end
  // whether they still exist.
  c_.Write(kSelectionFileName, std::string(25, 'x'));
  c_.Write(kRestartFileName, "DISK0      \r\n");
  Settings().exitRow = 23;
  UseA(Image("D1.IMG", "DISK1"));
  console().Script("\x1b");
  ASSERT_TRUE(Mount("DISK2      "));
  EXPECT_EQ(exitCode(), 0);
  ExpectPromptAt(6, "DISK2      ");
  EXPECT_EQ(Trimmed(7), "");
  EXPECT_EQ(Row(8, 2, 78), std::string(78, '*'));
  // The box is 78 columns wide, from 2 to 79: "* " and seven blanks, the 60 characters of the
  // text, then seven blanks and " *", which is 9 + 60 + 9.
  EXPECT_EQ(Row(9, 2, 78), "* " + std::string(7, ' ') + "WARNING, ZNR$$FIL.DSK is left on disk, restart is possible !" +
                               std::string(7, ' ') + " *");
  EXPECT_EQ(Row(10, 2, 78), std::string(78, '*'));
  for (int row : {8, 9, 10}) {
    EXPECT_EQ(Attr(row, 2), 0x4F);
    EXPECT_EQ(Attr(row, 79), 0x4F);
  }
  EXPECT_TRUE(c_.Exists(kSelectionFileName));
  EXPECT_TRUE(c_.Exists(kRestartFileName));
}

TEST_F(MountCheckTest, KeysTypedBeforeThePromptAreDiscarded) {
  UseA(Image("D1.IMG", "DISK1"));
  console().TypeAhead("\x1b");  // would end the run if it answered the prompt
  console().Script("\r");
  EXPECT_FALSE(Mount("DISK1      "));
  EXPECT_EQ(MessageRow(), 6);

  // An Enter typed ahead does not make a wrong diskette prompt twice.
  Settings().cleanUpWorkFiles = true;
  console().TypeAhead("\r\r");
  console().Script("\x1b");
  EXPECT_TRUE(Mount("DISK9      "));
  ExpectPromptAt(7, "DISK9      ");
  // The drive holds DISK1, so an Enter taken from the type-ahead would be refused and bring up
  // another prompt at row 8. The row stays empty because only the scripted Escape answered.
  EXPECT_EQ(Trimmed(8), "");
}

TEST_F(MountCheckTest, TheChangerKeyTypedAheadChangesTheDisketteAndTheEnterAfterItAnswers) {
  UseA(Image("WRONG.IMG", "WRONG") + "," + Image("RIGHT.IMG", "RIGHT"));
  // The length has to be given because the text starts with a zero byte, at which a plain C string
  // would end.
  console().TypeAhead(std::string("\0\x86", 2));
  console().Script("\r");
  EXPECT_FALSE(Mount("RIGHT      "));
  EXPECT_EQ(MessageRow(), 6);
  // A single notice means that no diskette was refused: the change took effect before the Enter
  // was judged, though its key was typed before the prompt.
  EXPECT_EQ(console().Notices(), (std::vector<std::string>{"mount RIGHT"}));
  EXPECT_EQ(console().Statuses(), (std::vector<std::string>{"A: RIGHT (2 of 2, RIGHT.IMG)"}));
}

TEST_F(MountCheckTest, TenWrongTriesScrollTheMessageArea) {
  UseA(Image("WRONG.IMG", "WRONG") + "," + Image("RIGHT.IMG", "RIGHT"));
  // The frame stands on rows 5 and 22 and in columns 1 and 80, which leaves rows 6 to 21 for
  // messages. Scrolling must move only what is inside.
  DrawFrame(1, 5, 80, 22, 3, 3, "");
  for (int i = 1; i <= 10; ++i) WriteAt("line " + std::to_string(i), NextOutputRow(1), 2, 0x07);  // rows 6 to 15
  for (int i = 0; i < 10; ++i) console().Script("\r");
  ChangeDiskette();
  console().Script("\r");
  // The side columns and the bottom row are saved before the mount, so that scrolling which drags
  // the frame along shows up as a difference.
  std::vector<std::string> edges;
  for (int row = 5; row <= 22; ++row) edges.push_back(Row(row, 1, 1) + Row(row, 80, 1));
  const std::string bottom = Row(22);
  EXPECT_FALSE(Mount("RIGHT      "));
  // Eleven prompts from row 16 on: the area scrolled five rows.
  for (int row = 6; row <= 10; ++row) EXPECT_EQ(Row(row, 2, 10), PadRight("line " + std::to_string(row), 10)) << row;
  for (int row = 11; row <= 21; ++row) ExpectPromptAt(row, "RIGHT      ");
  EXPECT_EQ(MessageRow(), 21);
  for (int row = 5; row <= 22; ++row) EXPECT_EQ(Row(row, 1, 1) + Row(row, 80, 1), edges[size_t(row - 5)]) << row;
  EXPECT_EQ(Row(22), bottom);
}

// Labels of every split come back as catalogued (the round-trip test).
TEST_F(MountCheckTest, ALabelWrittenInLowerCaseMatches) {
  // Written in lower case by another tool: both sides are upper-cased.
  FatImage lower(images_.File("LOWER.IMG"), 360, "LOWER DISK");
  std::string bytes = lower.Bytes();
  // The label is patched in its root directory entry, with 11 bytes for 11, so that nothing else
  // in the image moves.
  bytes.replace(lower.RootEntryOffset("LOWER DISK "), 11, "lower disk ");
  lower.SetBytes(bytes);
  UseA(lower.path());
  console().Script("\r");
  EXPECT_FALSE(Mount("LOWER DISK "));
}

// A USB diskette drive: a loop device whose medium is changed between
// prompts (taken out, then another diskette put in).
class HookedConsole : public platform::VirtualConsole {
 public:
  std::vector<std::function<void()>> beforeKey;  // run before the n-th key is read
  int ReadKey() override {
    // A hook runs when the program asks for a key, with the prompt already on the screen. Hooks go
    // by the count of keys read and not of prompts, so a test must script one key for each prompt.
    // An empty entry, or a read past the end of the list, runs nothing.
    if (reads_ < beforeKey.size() && beforeKey[reads_]) beforeKey[reads_]();
    ++reads_;
    return VirtualConsole::ReadKey();
  }

 private:
  size_t reads_ = 0;
};

TEST_F(MountCheckTest, ABlockDeviceDriveSeesTheDisketteChangedAtThePrompt) {
  FatImage wrong(images_.File("WRONG.IMG"), 1440, "WRONG");
  FatImage right(images_.File("RIGHT.IMG"), 1440, "RIGHT");
  LoopDevice loop(wrong.path());
  if (loop.path().empty()) GTEST_SKIP() << "no loop devices: " << loop.why();
  auto hooked = std::make_unique<HookedConsole>();
  // SetConsole takes over the ownership, so a plain pointer is kept for scripting, and console_
  // has to be set to it or console() would not mean the console now in use.
  HookedConsole* console = hooked.get();
  platform::SetConsole(std::move(hooked));
  console_ = console;
  bool ejected = false, inserted = false;
  // The first Enter finds WRONG, the second an empty drive, and the third RIGHT, which gives the
  // three prompt rows checked below.
  console->beforeKey = {nullptr, [&] { ejected = loop.Eject(); }, [&] { inserted = loop.Insert(right.path()); }};
  console->Script("\r\r\r");
  UseA(loop.path());
  EXPECT_FALSE(Mount("RIGHT      "));
  EXPECT_TRUE(ejected);
  EXPECT_TRUE(inserted);
  for (int row : {6, 7, 8}) ExpectPromptAt(row, "RIGHT      ");
  EXPECT_EQ(Trimmed(9), "");
}

// A directory drive on the mount point of a diskette: the host's mount
// table (faked here) names the device, whose medium the user changes at the
// prompt.
TEST_F(MountCheckTest, AMountedDisketteIsReadAgainAtEveryPrompt) {
  FatImage right(images_.File("RIGHT.IMG"), 1440, "PROJECTS");
  FatImage wrong(images_.File("WRONG.IMG"), 1440, "OTHER");
  const std::string device = images_.File("FLOPPY");
  TempDir mnt;
  char real[PATH_MAX];
  // The mount table must name the directory by its resolved path, which can differ from the
  // temporary path where that goes through a symbolic link.
  ASSERT_NE(realpath(mnt.path().c_str(), real), nullptr);
  // The first line is another mount that the lookup has to pass over. The second ties the
  // directory to the device file.
  images_.Write("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 7:0 / " + std::string(real) +
                                 " rw,nosuid - vfat " + device + " rw\n");
  const std::string table = images_.File("mountinfo");
  auto put = [&](const FatImage& img) { images_.Write("FLOPPY", img.Bytes()); };
  put(right);
  auto hooked = std::make_unique<HookedConsole>();
  HookedConsole* console = hooked.get();
  platform::SetConsole(std::move(hooked));
  console_ = console;
  // The callback holds its own copy of the table's path, so it does not depend on a local variable
  // of this test.
  dos::MountDrive('A', std::make_unique<dos::HostDirectoryDrive>(mnt.path(), "", [table](const std::string& root) {
                    return fat::MountedMediumLabel(root, table);
                  }));
  Settings().diskDrive = "A:\\";
  dos::FindData d;
  // The label is read once before the prompt. If that answer were kept, the first Enter would pass
  // although OTHER is then in the drive.
  ASSERT_EQ(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);
  EXPECT_EQ(d.name, "PROJECTS");
  // The user takes the right diskette out for another one, then puts it back.
  console->beforeKey = {[&] { put(wrong); }, [&] { put(right); }};
  console->Script("\r\r");
  EXPECT_FALSE(Mount("PROJECTS   "));
  for (int row : {6, 7}) ExpectPromptAt(row, "PROJECTS   ");
  EXPECT_EQ(Trimmed(8), "");
}

TEST_F(MountCheckTest, AVanishedHostDirectoryHasNoLabelEvenWithALabelSet) {
  TempDir parent;
  parent.MakeDir("FLOPPY");
  Configure({{"ZNR_DRIVE_A", parent.File("FLOPPY")}, {"ZNR_LABEL_A", "PROJECTS"}});
  Settings().diskDrive = "A:\\";
  dos::FindData d;
  ASSERT_EQ(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);
  // The directory goes away while the drive stays configured. The label from the settings must not
  // answer for it any more.
  ASSERT_EQ(rmdir(parent.File("FLOPPY").c_str()), 0);
  EXPECT_NE(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kOk);
  console().Script("\r\x1b");
  EXPECT_TRUE(Mount("PROJECTS   ")) << "Escape ends the run; Enter did not pass the check";
  // The Enter was refused at row 6, and the Escape answered the second prompt at row 7.
  ExpectPromptAt(6, "PROJECTS   ");
  ExpectPromptAt(7, "PROJECTS   ");
}

}  // namespace
}  // namespace znr::test
